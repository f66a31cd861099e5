#pragma once
// A blocking stream over a connected socket, in the shape Beast's synchronous read and write
// functions take; the server's connections and the client's requests go through it.
#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

namespace http::detail {

// Reads may have a deadline (the request header's time limit).
class Proud {
 public:
  using Hodiny = std::chrono::steady_clock;
  explicit Proud(int fd) : fd_(fd) {}

  void NastavTermin(std::optional<Hodiny::time_point> t) { termin_ = t; }
  int Fd() const { return fd_; }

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
};

// Reads body bytes of the message a Beast parser (with a buffer_body) is reading: up to n into
// b; 0 only at the end of the body or with `ec` set.
template <class Parser>
std::size_t CitajTelo(Proud& proud, boost::beast::flat_buffer& buf, Parser& parser, char* b, std::size_t n,
                      boost::beast::error_code& ec) {
  for (;;) {
    auto& telo = parser.get().body();
    telo.data = b;
    telo.size = n;
    telo.more = true;
    boost::beast::http::read_some(proud, buf, parser, ec);
    std::size_t dostal = n - telo.size;
    telo.data = nullptr;
    telo.size = 0;
    if (ec == boost::beast::http::error::need_buffer) ec = {};
    if (ec || dostal > 0 || parser.is_done()) return dostal;
  }
}

}  // namespace http::detail
