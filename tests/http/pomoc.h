#pragma once
// A server on 127.0.0.1 with a handler the test sets, and a plain client that speaks HTTP/1.1
// over one connection.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "http/server.h"

namespace testhttp {

using Funkcia = std::function<void(http::Odpoved&, const http::Poziadavka&)>;

class BeziaciServer {
 public:
  explicit BeziaciServer(Funkcia f, http::MoznostiServera m = {})
      : obsluha_([this](http::Odpoved& o, const http::Poziadavka& p) {
          Funkcia f;
          {
            std::lock_guard<std::mutex> z(mu_);
            f = f_;
          }
          f(o, p);
        }),
        f_(std::move(f)),
        server_(obsluha_, m) {
    auto p = http::Posluchac::Pocuvaj("127.0.0.1", 0);
    EXPECT_TRUE(p.has_value()) << p.error().Text();
    port_ = p->Port();
    vlakno_ = std::thread([this, p = std::move(*p)]() mutable { vysledok_ = server_.Obsluhuj(std::move(p)); });
  }
  ~BeziaciServer() {
    server_.Zavri();
    if (vlakno_.joinable()) vlakno_.join();
  }
  int Port() const { return port_; }
  http::Server& Server() { return server_; }
  // Closes the server and returns what Obsluhuj ended with.
  zaklad::Vysledok<void> Zavri() {
    server_.Zavri();
    if (vlakno_.joinable()) vlakno_.join();
    return vysledok_;
  }

 private:
  std::mutex mu_;
  http::ObsluhaFunkcie obsluha_;
  Funkcia f_;
  http::Server server_;
  int port_ = 0;
  zaklad::Vysledok<void> vysledok_;
  std::thread vlakno_;
};

struct Odpoved {
  int status = 0;
  std::map<std::string, std::string> hlavicky;  // names in lower case
  std::string telo;
  bool kuskovane = false;
  std::string Hlavicka(const std::string& meno) const {
    auto it = hlavicky.find(meno);
    return it == hlavicky.end() ? "" : it->second;
  }
  bool Ma(const std::string& meno) const { return hlavicky.count(meno) > 0; }
};

class Klient {
 public:
  explicit Klient(int port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  void PosliSurovo(std::string_view text) { boost::asio::write(socket_, boost::asio::buffer(text)); }

  // Sends a request and reads its reply. `hlavicky` are extra header lines ("Range: bytes=0-1").
  Odpoved Ziadaj(const std::string& metoda, const std::string& ciel,
                 const std::vector<std::string>& hlavicky = {}, const std::string& telo = "") {
    std::string r = metoda + " " + ciel + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : hlavicky) r += h + "\r\n";
    if (!telo.empty()) r += "Content-Length: " + std::to_string(telo.size()) + "\r\n";
    r += "\r\n" + telo;
    PosliSurovo(r);
    return Citaj(metoda == "HEAD");
  }

  Odpoved Citaj(bool head = false) {
    namespace bhttp = boost::beast::http;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head);
    bhttp::read(socket_, buf_, parser);
    Odpoved o;
    auto& m = parser.get();
    o.status = static_cast<int>(m.result_int());
    for (const auto& pole : m) {
      std::string meno(pole.name_string());
      for (char& c : meno) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      o.hlavicky[meno] = std::string(pole.value());
    }
    o.telo = m.body();
    o.kuskovane = parser.chunked();
    return o;
  }

  // Reads until the server closes the connection; what arrived meanwhile.
  std::string CitajDoKonca() {
    std::string out(static_cast<const char*>(buf_.data().data()), buf_.size());
    buf_.consume(buf_.size());
    char b[4096];
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = socket_.read_some(boost::asio::buffer(b), ec);
      if (ec) break;
      out.append(b, n);
    }
    return out;
  }

  boost::asio::ip::tcp::socket& Socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buf_;
};

}  // namespace testhttp
