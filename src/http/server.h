#pragma once
// The HTTP/1.1 server: a listener, one thread per connection, keep-alive, a 10 s limit for
// reading a request's header and no other time-out. Every request goes to one handler.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/kontext.h"

namespace http {

using zaklad::Chyba;
using zaklad::Vysledok;

// Header fields: names compared regardless of ASCII letter case, order and repeats kept.
class Hlavicky {
 public:
  // The first value of the field, or "" when it is absent.
  std::string Hodnota(std::string_view meno) const;
  std::vector<std::string> Vsetky(std::string_view meno) const;
  bool Ma(std::string_view meno) const;
  // Replaces every value of the field with this one.
  void Nastav(std::string_view meno, std::string_view hodnota);
  void Pridaj(std::string_view meno, std::string_view hodnota);
  void Zmaz(std::string_view meno);
  const std::vector<std::pair<std::string, std::string>>& Polozky() const { return polozky_; }

 private:
  std::vector<std::pair<std::string, std::string>> polozky_;
};

// Where a request's body comes from (the connection, or a test).
class ZdrojTela {
 public:
  virtual ~ZdrojTela() = default;
  // Up to n bytes into buf; 0 at the end of the body.
  virtual Vysledok<std::size_t> Citaj(char* buf, std::size_t n) = 0;
};

// Tag of the error a body read gives past its limit; the text is "http: request body too large".
struct TeloPrilisVelke {};

struct Poziadavka {
  std::string metoda;          // "GET", "POST", ...
  std::string ciel;            // the request target as sent ("/a%20b?x=1")
  std::string surovaCesta;     // the path part of the target as sent, not decoded
  std::string cesta;           // the path, percent-decoded
  std::string dotaz;           // the query after "?", as sent (without the "?")
  int verziaMajor = 1, verziaMinor = 1;
  Hlavicky hlavicky;
  std::string host;            // the Host header (or the target's authority)
  std::string vzdialenaAdresa; // the peer as "ip:port"
  // Ends when the server is closed or the connection is found gone.
  zaklad::Kontext kontext = zaklad::Kontext::Pozadie();
  std::shared_ptr<ZdrojTela> telo;  // never null; an empty body reads 0 at once

  // Reads the whole body. With more than `limit` bytes it fails with the TeloPrilisVelke tag
  // (after reading limit + 1 bytes at most).
  Vysledok<std::string> CitajTelo(std::size_t limit) const;
  // The decoded value of a query parameter ("" when absent).
  std::string Parameter(std::string_view meno) const;
};

// A raw connection handed over by the response writer: the socket's file descriptor (now owned
// by the taker) and the bytes the server had already read past the request's header.
struct Spojenie {
  int fd = -1;
  std::string precitane;
};

// The response writer a handler gets.
class Odpoved {
 public:
  virtual ~Odpoved() = default;
  // Header fields to send; changes after the header was written have no effect.
  virtual http::Hlavicky& Hlavicky() = 0;
  // Sends the status line and the header (once; later calls are ignored).
  virtual void ZapisHlavicku(int status) = 0;
  // Writes body bytes (the header with status 200 goes first when not yet written). Without a
  // Content-Length set by the handler, a body that is flushed or outgrows the buffer goes out
  // chunked; a small body finished by the handler gets a Content-Length.
  virtual Vysledok<void> Zapis(std::string_view data) = 0;
  // Sends what is buffered now (event streams).
  virtual Vysledok<void> Vyprazdni() = 0;
  // Hands the connection over (protocol upgrades); the server forgets it. Fails once anything
  // was written.
  virtual Vysledok<Spojenie> Prevezmi() = 0;
  virtual int Status() const = 0;  // 0 until the header is written
};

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
  // Closes the listener and drops every open connection at once, streams included.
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
