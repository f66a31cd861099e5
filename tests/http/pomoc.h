/*
 * Runs an HTTP server on a background thread for as long as the object lives. The constructor
 * takes a free loopback port and then starts the serving loop, where each request calls a copy of
 * the test's function. Closing, explicitly or by destruction, stops the server and joins the
 * thread; only after the join is the loop's result read.
 */
#pragma once
// A server on 127.0.0.1 with a handler the test sets (the client is spolocne::HttpKlient).
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "http/server.h"
#include "spolocne/http_klient.h"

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
  // Declared before server_, which is constructed from it. It reads f_ only when a request comes,
  // after all members are set.
  http::ObsluhaFunkcie obsluha_;
  Funkcia f_;
  http::Server server_;
  int port_ = 0;
  zaklad::Vysledok<void> vysledok_;
  std::thread vlakno_;
};

}  // namespace testhttp
