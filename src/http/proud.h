#pragma once
// A blocking stream over a connected socket, in the shape Beast's synchronous read and write
// functions take; the server's connections and the client's requests go through it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

namespace http::detail {

// Called on a thread just before it blocks waiting for a peer (a read with nothing at hand). On
// one of a server's pool workers this lets another worker take over the connections waiting in
// the meantime; elsewhere it does nothing.
void PredCakanim();

// Reads may have a deadline (the request header's time limit).
class Proud {
 public:
  using Hodiny = std::chrono::steady_clock;
  explicit Proud(int fd) : fd_(fd) {}

  void NastavTermin(std::optional<Hodiny::time_point> t) { termin_ = t; }
  int Fd() const { return fd_; }
  // Whether the last read found the socket empty afterwards (it gave fewer bytes than it had
  // room for); reads past the stream say so with NastavVycerpane.
  bool Vycerpane() const { return vycerpane_; }
  void NastavVycerpane(bool v) { vycerpane_ = v; }

  template <class MB>
  std::size_t read_some(const MB& buffers, boost::beast::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return citaj(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MB>
  std::size_t read_some(const MB& buffers) {
    boost::beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class CB>
  std::size_t write_some(const CB& buffers, boost::beast::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() > 0) return zapis(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class CB>
  std::size_t write_some(const CB& buffers) {
    boost::beast::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::size_t citaj(void* data, std::size_t n, boost::beast::error_code& ec);
  std::size_t zapis(const void* data, std::size_t n, boost::beast::error_code& ec);

  int fd_;
  std::optional<Hodiny::time_point> termin_;
  bool vycerpane_ = false;
};

// How far a chunked body may run on past its data: the line that opens a chunk (its size and
// extensions, without the line end), and the trailer fields after the last chunk (with their
// line ends). Beast's parser keeps either in the read buffer whole until it ends, however long.
struct LimityKuskov {
  std::size_t riadok = 4096;
  std::size_t privesky = 1 << 20;
};

// The errors past those limits: "http: chunk line too long", "http: chunked trailer too large".
enum class ChybaKuskov { riadok = 1, privesky };
boost::beast::error_code KodChyby(ChybaKuskov c);

// The check of each chunk's line as the parser reads it whole; give it to the parser's
// on_chunk_header before the body is read (it must live as long as the parser). PrekracujeKusky
// checks a line that has not ended yet.
struct KontrolaRiadkuKusu {
  std::size_t riadok = LimityKuskov{}.riadok;
  void operator()(std::uint64_t velkost, boost::beast::string_view rozsirenia, boost::beast::error_code& ec) const {
    std::size_t cifry = 1;
    while (velkost >>= 4) cifry++;
    if (cifry + rozsirenia.size() > riadok) ec = KodChyby(ChybaKuskov::riadok);
  }
};

// Whether the bytes a chunked body's parser still waits to complete (the start of its read
// buffer) already overstep the limits; the error is then set.
bool PrekracujeKusky(std::string_view cakajuce, const LimityKuskov& l, boost::beast::error_code& ec);

// Reads body bytes of the message a Beast parser (with a buffer_body) is reading: up to n into
// b; 0 only at the end of the body or with `ec` set. A chunked body whose chunk line or trailer
// runs past the limits fails (ChybaKuskov), and so does a trailer field too long for Beast to
// store.
template <class Parser>
std::size_t CitajTelo(Proud& proud, boost::beast::flat_buffer& buf, Parser& parser, char* b, std::size_t n,
                      boost::beast::error_code& ec, const LimityKuskov& limity = {}) {
  namespace bhttp = boost::beast::http;
  ec = {};
  auto& telo = parser.get().body();
  for (;;) {
    if (parser.is_done()) return 0;
    if (buf.size() > 0) {
      telo.data = b;
      telo.size = n;
      telo.more = true;
      std::size_t pouzite = 0;
      try {
        pouzite = parser.put(buf.data(), ec);
      } catch (const std::length_error&) {
        // A trailer field longer than a header field can be.
        ec = KodChyby(ChybaKuskov::privesky);
      }
      buf.consume(pouzite);
      const std::size_t dostal = n - telo.size;
      telo.data = nullptr;
      telo.size = 0;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec && ec != bhttp::error::need_more) return dostal;
      if (dostal > 0 || parser.is_done()) {
        ec = {};
        return dostal;
      }
      const bool caka = ec == bhttp::error::need_more || pouzite == 0;
      ec = {};
      if (!caka) continue;  // a chunk's line was taken: its data comes next
      if (parser.chunked()) {
        auto d = buf.data();
        if (PrekracujeKusky(std::string_view(static_cast<const char*>(d.data()), d.size()), limity, ec)) {
          return 0;
        }
      }
    }
    auto miesto = buf.prepare(65536);
    std::size_t k = proud.read_some(miesto, ec);
    buf.commit(k);
    if (ec == boost::asio::error::eof) {
      // The connection ended: a body not yet complete is a partial message.
      ec = {};
      parser.put_eof(ec);
      return 0;
    }
    if (ec) return 0;
  }
}

}  // namespace http::detail
