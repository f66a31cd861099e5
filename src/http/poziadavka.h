#pragma once
// A request as a handler gets it: method, target, header fields, the peer, a cancellation token
// and a body read as it arrives.
#include <cstddef>
#include <memory>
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
  // Room for n fields without growing.
  void Rezervuj(std::size_t n) { polozky_.reserve(n); }
  // Removes every field whose name `zmazat` holds true for, in one pass.
  template <class F>
  void ZmazAk(F zmazat) {
    std::erase_if(polozky_, [&](const auto& p) { return zmazat(std::string_view(p.first)); });
  }
  const std::vector<std::pair<std::string, std::string>>& Polozky() const { return polozky_; }

 private:
  std::vector<std::pair<std::string, std::string>> polozky_;
};

// True when a comma-separated field value holds the token (ASCII letter case ignored), as
// "close" in "Connection: keep-alive, close".
bool MaToken(std::string_view hodnota, std::string_view token);

// Where a body comes from: the connection of a request, a response the client reads, a test.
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
  // Ends when the server is closed, when the connection is found gone, and when the handler
  // has returned.
  zaklad::Kontext kontext = zaklad::Kontext::Pozadie();
  std::shared_ptr<ZdrojTela> telo;  // never null; an empty body reads 0 at once

  // Reads the whole body. With more than `limit` bytes it fails with the TeloPrilisVelke tag
  // (after reading limit + 1 bytes at most). Memory is taken as the bytes arrive, whatever
  // Content-Length announces.
  Vysledok<std::string> CitajTelo(std::size_t limit) const;
  // Reads the body's first `limit` bytes (all of it when shorter); the rest stays unread.
  // `rezerva` bytes of room are left after the text in the string's capacity.
  Vysledok<std::string> CitajZaciatokTela(std::size_t limit, std::size_t rezerva = 0) const;
  // The decoded value of a query parameter ("" when absent).
  std::string Parameter(std::string_view meno) const;
};

}  // namespace http
