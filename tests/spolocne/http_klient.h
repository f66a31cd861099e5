#pragma once
// The HTTP/1.1 client of the tests: one connection that sends requests (or raw bytes) and reads
// replies with Beast's parser, and one-shot requests to a URL.
//
//   spolocne::HttpKlient k(port);                         // 127.0.0.1:port
//   auto o = k.Ziadaj("GET", "/a", {"Range: bytes=0-1"});  // header lines as sent
//   EXPECT_EQ(o.status, 206);
//   k.PosliSurovo("GET / HTTP/1.1\r\n\r\n");
//   EXPECT_EQ(k.CitajDoKonca(), "HTTP/1.1 400 ...");      // nullopt: the server kept it open
//
//   auto o = spolocne::Ziadaj("http://127.0.0.1:8471/info", "POST", {{"Origin", "x"}}, "{}");
//
// Every network step has a time limit (10 s unless given): a server that does not answer
// fails the test instead of hanging it. Any test folder may link `zv_spolocne_http`.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace spolocne {

struct HttpOdpoved {
  int status = 0;  // 0 when the request failed (see chyba)
  std::vector<std::pair<std::string, std::string>> hlavicky;  // as received
  std::string telo;
  bool kuskovane = false;  // the body came chunked
  std::string chyba;       // why the request failed
  // The first value of a header field (names compared regardless of case); "" when absent.
  std::string Hlavicka(std::string_view meno) const;
  bool Ma(std::string_view meno) const;
};

class HttpKlient {
 public:
  using Limit = std::chrono::milliseconds;
  static constexpr Limit kLimit{10000};

  // Connects to host:port (a failure is in Chyba()). `host` also goes into the Host field of
  // requests that set none.
  explicit HttpKlient(int port, std::string host = "127.0.0.1", Limit limit = kLimit);
  HttpKlient(const HttpKlient&) = delete;
  HttpKlient& operator=(const HttpKlient&) = delete;

  // Why connecting failed; "" when connected.
  const std::string& Chyba() const { return chyba_; }
  // The socket, for options a test sets itself.
  int Fd();

  // Sends the bytes as they are; false when they could not be sent.
  bool PosliSurovo(std::string_view text);
  // Sends a request and reads its reply. `hlavicky` are header lines ("Range: bytes=0-1");
  // Host is added when absent, Content-Length with a body or for a method other than GET/HEAD.
  HttpOdpoved Ziadaj(const std::string& metoda, const std::string& ciel,
                     const std::vector<std::string>& hlavicky = {}, const std::string& telo = "");
  // Reads one reply (a HEAD reply has no body).
  HttpOdpoved Citaj(bool head = false);
  // Reads what arrives until the server closes the connection (also bytes a reply read left
  // over); nullopt when it was still open at the time limit.
  std::optional<std::string> CitajDoKonca();
  // What one read gives, at most n bytes; "" at the end of the connection, on failure or when
  // nothing came in time.
  std::string CitajKus(std::size_t n = 4096);

 private:
  template <class Zacni>
  boost::system::error_code vykonaj(Zacni zacni);

  std::string host_;
  Limit limit_;
  boost::asio::io_context io_;
  boost::beast::tcp_stream proud_;
  boost::beast::flat_buffer buf_;
  std::string chyba_;
};

// "http://host:port" of a URL (scheme and authority, without the path).
std::string Koren(const std::string& url);

// One HTTP/1.1 request on a new connection to an "http://host:port/path?query" URL. A HEAD
// request reads the header only.
HttpOdpoved Ziadaj(const std::string& url, std::string_view metoda = "GET",
                   const std::vector<std::pair<std::string, std::string>>& hlavicky = {},
                   const std::string& telo = "");

}  // namespace spolocne
