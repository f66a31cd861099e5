#pragma once
// The HTTP/1.1 server: a listener, one thread per connection, keep-alive, a 10 s limit for
// reading a request's header and no other time-out. Every request goes to one handler.
//
// The request is in http/poziadavka.h, the response writer in http/odpoved.h (both included
// here), the framing of a response on the wire in http/ramec.h.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "http/odpoved.h"
#include "http/poziadavka.h"

namespace http {

class Obsluha {
 public:
  virtual ~Obsluha() = default;
  virtual void ServeHTTP(Odpoved& o, const Poziadavka& p) = 0;
};

// A listening TCP socket.
class Posluchac {
 public:
  Posluchac(Posluchac&&) noexcept;
  Posluchac& operator=(Posluchac&&) noexcept;
  ~Posluchac();
  // Listens on "<adresa>:<port>"; port 0 lets the system choose. Errors read like
  // "listen tcp 127.0.0.1:8471: bind: address already in use".
  static Vysledok<Posluchac> Pocuvaj(const std::string& adresa, int port);
  int Port() const;
  const std::string& Adresa() const;

  struct Impl;

 private:
  explicit Posluchac(std::unique_ptr<Impl> i);
  std::unique_ptr<Impl> impl_;
  friend class Server;
};

// Tag of the error Obsluhuj returns after Zavri: "http: Server closed".
struct ServerZatvoreny {};

struct MoznostiServera {
  std::chrono::milliseconds limitHlavicky{10000};  // reading one request's header
  std::size_t maxHlavicka = 1 << 20;               // bytes of one request's header
  // Threads that take kept-alive connections as their next requests arrive, each for its own
  // share of the connections (a connection stays with one); 0: one per processor the program
  // may run on. More are started while handlers hold these up.
  int pracovnici = 0;
};

class Server {
 public:
  explicit Server(Obsluha& obsluha, MoznostiServera m = {});
  ~Server();  // closes
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves the listener until the server is closed (error tagged ServerZatvoreny) or accepting
  // fails (that error). Blocks the calling thread.
  Vysledok<void> Obsluhuj(Posluchac posluchac);
  // Closes the listener and drops every open connection at once, streams included, and shuts
  // down the connections handlers took over (Odpoved::Prevezmi; see Soket).
  void Zavri();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs a handler for a function (tests, small routers).
class ObsluhaFunkcie : public Obsluha {
 public:
  explicit ObsluhaFunkcie(std::function<void(Odpoved&, const Poziadavka&)> f) : f_(std::move(f)) {}
  void ServeHTTP(Odpoved& o, const Poziadavka& p) override { f_(o, p); }

 private:
  std::function<void(Odpoved&, const Poziadavka&)> f_;
};

}  // namespace http
