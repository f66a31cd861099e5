/*
 * A blocking HTTP/1.1 client for tests, built from asynchronous steps so that connecting, writing
 * and reading can time out. The constructor connects and stores a failure as text, which the
 * request method hands back in its answer. Requests are put together as plain text and sent raw,
 * and responses are parsed through buf_. Bytes read past a response stay in that buffer, so the
 * raw reading methods empty it before touching the socket. The free Ziadaj wraps this for one URL
 * and opens a new connection for each call.
 */
#include "spolocne/http_klient.h"

#include <cctype>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace spolocne {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

HttpOdpoved zlyhala(std::string chyba) {
  HttpOdpoved o;
  o.chyba = std::move(chyba);
  return o;
}

bool rovnakeBezVelkosti(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The first field of that name wins. An absent field and an empty one both give "", and Ma tells
// them apart.
std::string HttpOdpoved::Hlavicka(std::string_view meno) const {
  for (const auto& [k, v] : hlavicky) {
    if (rovnakeBezVelkosti(k, meno)) return v;
  }
  return {};
}

bool HttpOdpoved::Ma(std::string_view meno) const {
  for (const auto& [k, v] : hlavicky) {
    if (rovnakeBezVelkosti(k, meno)) return true;
  }
  return false;
}

// Runs one asynchronous step under the time limit and gives its result.
template <class Zacni>
boost::system::error_code HttpKlient::vykonaj(Zacni zacni) {
  // Stays in place if the handler is not called, so an unfinished step cannot pass for success.
  boost::system::error_code vysledok = asio::error::would_block;
  // The limit starts anew with each step, so a long exchange may take longer than limit_ in total.
  proud_.expires_after(limit_);
  // The handler takes any further arguments, because a connect also passes an endpoint and a write
  // a byte count.
  zacni([&vysledok](boost::system::error_code ec, auto&&...) { vysledok = ec; });
  // A context that ran out of work stays stopped, and without the restart the next run would
  // return at once.
  io_.restart();
  // Returns when the step is done, which is why steps may capture local variables by reference.
  io_.run();
  return vysledok;
}

HttpKlient::HttpKlient(int port, std::string host, Limit limit)
    : host_(std::move(host)), limit_(limit), proud_(io_) {
  boost::system::error_code ec;
  asio::ip::tcp::resolver r(io_);
  // Name resolution is synchronous and falls outside the time limit.
  auto adresy = r.resolve(host_, std::to_string(port), ec);
  if (!ec) ec = vykonaj([&](auto h) { proud_.async_connect(adresy, h); });
  if (ec) chyba_ = "connect " + host_ + ":" + std::to_string(port) + ": " + ec.message();
}

int HttpKlient::Fd() { return proud_.socket().native_handle(); }

bool HttpKlient::PosliSurovo(std::string_view text) {
  return !vykonaj([&](auto h) { asio::async_write(proud_, asio::buffer(text.data(), text.size()), h); });
}

HttpOdpoved HttpKlient::Ziadaj(const std::string& metoda, const std::string& ciel,
                               const std::vector<std::string>& hlavicky, const std::string& telo) {
  std::string r = metoda + " " + ciel + " HTTP/1.1\r\n";
  bool maHost = false;
  // The name is the part before the colon: "host: a" gives "host" and holds back the default Host
  // line.
  for (const auto& h : hlavicky) maHost = maHost || rovnakeBezVelkosti(h.substr(0, h.find(':')), "Host");
  if (!maHost) r += "Host: " + host_ + "\r\n";
  for (const auto& h : hlavicky) r += h + "\r\n";
  // A POST with an empty body still announces length 0, so the server does not have to guess; a
  // GET without a body sends no length.
  if (!telo.empty() || (metoda != "GET" && metoda != "HEAD")) {
    r += "Content-Length: " + std::to_string(telo.size()) + "\r\n";
  }
  r += "\r\n" + telo;
  if (!chyba_.empty()) return zlyhala(chyba_);
  if (!PosliSurovo(r)) return zlyhala("write failed");
  // An answer to HEAD may announce a length but carries no body, so the parser must not wait for
  // one.
  return Citaj(metoda == "HEAD");
}

HttpOdpoved HttpKlient::Citaj(bool head) {
  HttpOdpoved o;
  bhttp::response_parser<bhttp::string_body> parser;
  // Lifts Beast's default size limit for response bodies.
  parser.body_limit(boost::none);
  parser.skip(head);
  if (auto ec = vykonaj([&](auto h) { bhttp::async_read(proud_, buf_, parser, h); })) {
    o.chyba = ec.message();
    return o;
  }
  auto& m = parser.get();
  o.status = static_cast<int>(m.result_int());
  // Repeated fields stay separate entries in the order the parser gives them.
  for (const auto& pole : m) o.hlavicky.emplace_back(std::string(pole.name_string()), std::string(pole.value()));
  o.telo = std::move(m.body());
  // The body is already joined from its chunks; this flag alone tells how it was sent.
  o.kuskovane = parser.chunked();
  return o;
}

// Reads until the peer closes. A timeout gives nullopt and drops what was collected, while any
// other error counts as the end and returns the bytes so far.
std::optional<std::string> HttpKlient::CitajDoKonca() {
  std::string out(static_cast<const char*>(buf_.data().data()), buf_.size());
  buf_.consume(buf_.size());
  char b[16384];
  for (;;) {
    std::size_t n = 0;
    auto ec = vykonaj([&](auto h) {
      proud_.async_read_some(asio::buffer(b), [&n, h](boost::system::error_code e, std::size_t k) mutable {
        n = k;
        h(e);
      });
    });
    out.append(b, n);
    if (ec == beast::error::timeout) return std::nullopt;
    if (ec) return out;
  }
}

std::string HttpKlient::CitajKus(std::size_t n) {
  // Buffered bytes are returned alone, even if fewer than n: with 10 waiting and n = 4, calls give
  // 4, 4 and 2 before the socket is read.
  if (buf_.size() > 0) {
    std::size_t k = std::min(n, buf_.size());
    std::string out(static_cast<const char*>(buf_.data().data()), k);
    buf_.consume(k);
    return out;
  }
  std::string out(n, '\0');
  std::size_t k = 0;
  vykonaj([&](auto h) {
    proud_.async_read_some(asio::buffer(out), [&k, h](boost::system::error_code e, std::size_t m) mutable {
      k = m;
      h(e);
    });
  });
  // Cuts the string to what arrived; an error, a timeout or a closed connection leaves it empty.
  out.resize(k);
  return out;
}

std::string Koren(const std::string& url) {
  auto od = url.find("://");
  if (od == std::string::npos) return url;
  auto lomka = url.find('/', od + 3);
  return lomka == std::string::npos ? url : url.substr(0, lomka);
}

HttpOdpoved Ziadaj(const std::string& url, std::string_view metoda,
                   const std::vector<std::pair<std::string, std::string>>& hlavicky,
                   const std::string& telo) {
  constexpr std::string_view kSchema = "http://";
  if (!url.starts_with(kSchema)) return zlyhala("iba http:// adresy");
  std::string zvysok = url.substr(kSchema.size());
  auto lomka = zvysok.find('/');
  std::string autorita = zvysok.substr(0, lomka);
  std::string ciel = lomka == std::string::npos ? "/" : zvysok.substr(lomka);
  auto dvojbodka = autorita.rfind(':');
  std::string host = autorita.substr(0, dvojbodka);
  int port = dvojbodka == std::string::npos ? 80 : std::stoi(autorita.substr(dvojbodka + 1));

  HttpKlient k(port, host);
  if (!k.Chyba().empty()) return zlyhala(k.Chyba());
  std::vector<std::string> riadky;
  bool maHost = false;
  for (const auto& [m, v] : hlavicky) {
    maHost = maHost || rovnakeBezVelkosti(m, "Host");
    riadky.push_back(m + ": " + v);
  }
  // The port belongs in the Host field, but the client's own default holds just the host name, so
  // the line is supplied here.
  if (!maHost) riadky.insert(riadky.begin(), "Host: " + autorita);
  return k.Ziadaj(std::string(metoda), ciel, riadky, telo);
}

}  // namespace spolocne
