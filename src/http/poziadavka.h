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
// The fields lie in one buffer as they go on the wire ("Name: value\r\n" each), so a copy is
// two allocations whatever their number, and the header's text needs no assembling.
class Hlavicky {
 public:
  // The fields in order as (name, value) pairs; views into the fields, valid until a change.
  class Zoznam;

  // The first value of the field, or "" when it is absent.
  std::string Hodnota(std::string_view meno) const { return std::string(Pohlad(meno)); }
  // The same as a view into the fields, valid until they change.
  std::string_view Pohlad(std::string_view meno) const;
  std::vector<std::string> Vsetky(std::string_view meno) const;
  // Whether a field of this name lists the token (see MaToken).
  bool MaToken(std::string_view meno, std::string_view token) const;
  // How many times the field is present.
  std::size_t Pocet(std::string_view meno) const;
  bool Ma(std::string_view meno) const;
  // Replaces every value of the field with this one (it moves to the end).
  void Nastav(std::string_view meno, std::string_view hodnota);
  void Pridaj(std::string_view meno, std::string_view hodnota);
  // The same for a field an HTTP parser has already checked: its name is a token and its value
  // holds no line break and no other control character.
  void PridajOverene(std::string_view meno, std::string_view hodnota) { pridaj(meno, hodnota); }
  // Appends every field of h, in its order.
  void PridajVsetky(const Hlavicky& h);
  void Zmaz(std::string_view meno);
  // Room for `polia` fields whose lines take `bajty` bytes in all, without a new allocation.
  void Rezervuj(std::size_t polia, std::size_t bajty = 0);
  // Removes every field whose name `zmazat` holds true for, in one pass.
  template <class F>
  void ZmazAk(F zmazat) {
    zmazAk([](void* f, std::string_view meno) { return static_cast<bool>((*static_cast<F*>(f))(meno)); },
           &zmazat);
  }
  // Removes every field; the memory stays for the next ones.
  void Vycisti();
  // The bytes the fields take in memory, kept ones included.
  std::size_t Pamat() const { return text_.capacity() + polia_.capacity() * sizeof(Pole); }
  bool Prazdne() const { return polia_.empty(); }
  // Every field's line goes on the wire as it stands: each name is a token, no value holds a
  // line break (a NUL byte is not looked for here).
  bool Vhodne() const { return nevhodne_ == 0; }
  // The bytes the field lines take.
  std::size_t DlzkaTextu() const { return text_.size(); }
  std::size_t Velkost() const { return polia_.size(); }
  Zoznam Polozky() const;

  // The header lines of the fields, each "Name: value\r\n": a field whose name is no token is
  // left out, and a line break inside a value becomes a space (it would start a field of its
  // own). The text is put together in `pomocny` only when a field needs that; else it is a view
  // into the fields.
  std::string_view Riadky(std::string& pomocny) const;

 private:
  struct Pole {
    std::size_t zaciatok;  // where "Name: value\r\n" starts in text_
    std::size_t meno;      // the name's length
    std::size_t hodnota;   // the value's length
  };
  std::string_view menoPola(const Pole& p) const { return {text_.data() + p.zaciatok, p.meno}; }
  std::string_view hodnotaPola(const Pole& p) const {
    return {text_.data() + p.zaciatok + p.meno + 2, p.hodnota};
  }
  void zmazAk(bool (*zmazat)(void*, std::string_view), void* f);
  void pridaj(std::string_view meno, std::string_view hodnota);
  std::string_view riadokPola(const Pole& p) const {
    return {text_.data() + p.zaciatok, p.meno + p.hodnota + 4};
  }

  std::string text_;
  std::vector<Pole> polia_;
  std::size_t nevhodne_ = 0;  // fields whose line needs Riadky to mend or leave it
};

class Hlavicky::Zoznam {
 public:
  class Iterator {
   public:
    using value_type = std::pair<std::string_view, std::string_view>;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const Hlavicky* h, std::size_t i) : h_(h), i_(i) {}
    value_type operator*() const { return {h_->menoPola(h_->polia_[i_]), h_->hodnotaPola(h_->polia_[i_])}; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++i_;
      return t;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const Hlavicky* h_ = nullptr;
    std::size_t i_ = 0;
  };
  explicit Zoznam(const Hlavicky& h) : h_(&h) {}
  Iterator begin() const { return {h_, 0}; }
  Iterator end() const { return {h_, h_->polia_.size()}; }
  std::size_t size() const { return h_->polia_.size(); }

 private:
  const Hlavicky* h_;
};

inline Hlavicky::Zoznam Hlavicky::Polozky() const { return Zoznam(*this); }

// Calls f with each entry of a comma-separated field value, without the blanks around it
// (empty entries too), until f returns true; whether it did.
template <class F>
bool KazdyToken(std::string_view hodnota, F&& f) {
  while (!hodnota.empty()) {
    const std::size_t c = hodnota.find(',');
    std::string_view t = hodnota.substr(0, c);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (f(t)) return true;
    if (c == std::string_view::npos) break;
    hodnota.remove_prefix(c + 1);
  }
  return false;
}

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
