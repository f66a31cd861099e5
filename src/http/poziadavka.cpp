#include "http/poziadavka.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>

#include <boost/url/pct_string_view.hpp>

#include "zaklad/text.h"

namespace http {

namespace {

// One name or value of a query, with "+" as a space; nullopt for a malformed escape.
std::optional<std::string> dekodujDotaz(std::string_view s) {
  auto r = boost::urls::make_pct_string_view(s);
  if (!r) return std::nullopt;
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  return r->decode(opt);
}

}  // namespace

bool MaToken(std::string_view hodnota, std::string_view token) {
  return KazdyToken(hodnota, [&](std::string_view t) { return zaklad::RovnakeBezVelkosti(t, token); });
}

namespace {

// The characters a field name may hold (a token).
constexpr std::array<bool, 256> kZnakMena = [] {
  std::array<bool, 256> a{};
  for (int u = 0x21; u < 0x7F; u++) a[u] = true;
  for (unsigned char c : std::string_view(":(),/;<=>?@[\\]{}\"")) a[c] = false;
  return a;
}();

bool platneMeno(std::string_view meno) {
  if (meno.empty()) return false;
  for (char c : meno) {
    if (!kZnakMena[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

bool maZlomRiadku(std::string_view v) {
  return std::memchr(v.data(), '\n', v.size()) != nullptr || std::memchr(v.data(), '\r', v.size()) != nullptr;
}

// The field's line goes on the wire as it stands.
bool vhodne(std::string_view meno, std::string_view hodnota) {
  return platneMeno(meno) && !maZlomRiadku(hodnota);
}

}  // namespace

std::string_view Hlavicky::Pohlad(std::string_view meno) const {
  for (const Pole& p : polia_) {
    if (zaklad::RovnakeBezVelkosti(menoPola(p), meno)) return hodnotaPola(p);
  }
  return {};
}

std::vector<std::string> Hlavicky::Vsetky(std::string_view meno) const {
  std::vector<std::string> out;
  for (const Pole& p : polia_) {
    if (zaklad::RovnakeBezVelkosti(menoPola(p), meno)) out.emplace_back(hodnotaPola(p));
  }
  return out;
}

bool Hlavicky::MaToken(std::string_view meno, std::string_view token) const {
  for (const Pole& p : polia_) {
    if (zaklad::RovnakeBezVelkosti(menoPola(p), meno) && http::MaToken(hodnotaPola(p), token)) return true;
  }
  return false;
}

std::size_t Hlavicky::Pocet(std::string_view meno) const {
  std::size_t n = 0;
  for (const Pole& p : polia_) {
    if (zaklad::RovnakeBezVelkosti(menoPola(p), meno)) n++;
  }
  return n;
}

bool Hlavicky::Ma(std::string_view meno) const {
  for (const Pole& p : polia_) {
    if (zaklad::RovnakeBezVelkosti(menoPola(p), meno)) return true;
  }
  return false;
}

void Hlavicky::Nastav(std::string_view meno, std::string_view hodnota) {
  Zmaz(meno);
  Pridaj(meno, hodnota);
}

void Hlavicky::Pridaj(std::string_view meno, std::string_view hodnota) {
  pridaj(meno, hodnota);
  if (!vhodne(meno, hodnota)) nevhodne_++;
}

void Hlavicky::pridaj(std::string_view meno, std::string_view hodnota) {
  const std::size_t z = text_.size(), m = meno.size(), h = hodnota.size(), dlzka = z + m + h + 4;
  polia_.push_back(Pole{z, m, h});
  // The line is written in one go; the text's room grows as append would grow it. The length
  // is our own: this libstdc++ may pass the grown capacity instead of the size asked for.
  text_.resize_and_overwrite(dlzka, [&](char* d, std::size_t) {
    char* w = d + z;
    std::memcpy(w, meno.data(), m);
    w += m;
    *w++ = ':';
    *w++ = ' ';
    std::memcpy(w, hodnota.data(), h);
    w += h;
    *w++ = '\r';
    *w = '\n';
    return dlzka;
  });
}

void Hlavicky::PridajVsetky(const Hlavicky& h) {
  if (this == &h) {
    Hlavicky kopia = h;
    PridajVsetky(kopia);
    return;
  }
  const std::size_t posun = text_.size();
  polia_.reserve(polia_.size() + h.polia_.size());
  for (Pole p : h.polia_) {
    p.zaciatok += posun;
    polia_.push_back(p);
  }
  text_ += h.text_;
  nevhodne_ += h.nevhodne_;
}

void Hlavicky::Zmaz(std::string_view meno) {
  ZmazAk([meno](std::string_view m) { return zaklad::RovnakeBezVelkosti(m, meno); });
}

void Hlavicky::zmazAk(bool (*zmazat)(void*, std::string_view), void* f) {
  // The remaining lines move up over the removed ones.
  std::size_t w = 0, kam = 0;
  for (std::size_t i = 0; i < polia_.size(); i++) {
    Pole p = polia_[i];
    const std::string_view riadok = riadokPola(p);
    if (zmazat(f, menoPola(p))) {
      if (!vhodne(menoPola(p), hodnotaPola(p))) nevhodne_--;
      continue;
    }
    if (kam != p.zaciatok) std::memmove(text_.data() + kam, riadok.data(), riadok.size());
    p.zaciatok = kam;
    kam += riadok.size();
    polia_[w++] = p;
  }
  if (w == polia_.size()) return;
  polia_.resize(w);
  text_.resize(kam);
}

void Hlavicky::Vycisti() {
  text_.clear();
  polia_.clear();
  nevhodne_ = 0;
}

void Hlavicky::Rezervuj(std::size_t polia, std::size_t bajty) {
  polia_.reserve(polia);
  text_.reserve(bajty);
}

std::string_view Hlavicky::Riadky(std::string& pomocny) const {
  if (nevhodne_ == 0) return text_;
  pomocny.clear();
  pomocny.reserve(text_.size());
  for (const Pole& p : polia_) {
    const std::string_view k = menoPola(p), v = hodnotaPola(p);
    if (!platneMeno(k)) continue;
    pomocny += k;
    pomocny += ": ";
    const std::size_t zaciatok = pomocny.size();
    pomocny += v;
    for (std::size_t i = zaciatok; i < pomocny.size(); i++) {
      if (pomocny[i] == '\r' || pomocny[i] == '\n') pomocny[i] = ' ';
    }
    pomocny += "\r\n";
  }
  return pomocny;
}

namespace {

// Reads the body into one buffer, at most `najviac` bytes of it.
// `rezerva` more bytes of room are left after what is read, where a reader that looks past the
// end of its text (SIMD decoders) wants them; the text itself stays at most `najviac`.
Vysledok<std::string> citajNajviac(const Poziadavka& p, std::size_t najviac, std::size_t rezerva = 0) {
  std::string out;
  if (!p.telo) return out;  // a request made by hand without a body
  // The buffer grows with the bytes that arrive, twice its size at a time, never beyond what
  // Content-Length announces (and one byte more, so the read that finds the end needs no new
  // room). A client's word alone sets nothing aside: it may announce a length and send little.
  constexpr std::size_t kKus = 16384;
  std::size_t ohlasene = SIZE_MAX;
  if (auto d = zaklad::CisloBezZnamienka(p.hlavicky.Pohlad("Content-Length"))) {
    ohlasene = *d < SIZE_MAX - 1 - rezerva ? *d + 1 + rezerva : SIZE_MAX;
  }
  std::size_t precitane = 0;
  while (precitane < najviac) {
    if (std::min(out.size(), najviac) == precitane) {
      std::size_t nova = std::max(kKus, precitane * 2);
      // Up to the announced length first; a body longer than announced grows on.
      if (precitane < ohlasene) nova = std::min(nova, ohlasene);
      out.resize(std::min(nova, najviac + rezerva));
    }
    auto n = p.telo->Citaj(out.data() + precitane, std::min(out.size(), najviac) - precitane);
    if (!n) return zaklad::Zlyhanie(n.error());
    if (*n == 0) break;
    precitane += *n;
  }
  out.resize(precitane);
  return out;
}

}  // namespace

Vysledok<std::string> Poziadavka::CitajTelo(std::size_t limit) const {
  // One byte past the limit is enough to know.
  auto out = citajNajviac(*this, limit < SIZE_MAX ? limit + 1 : limit);
  if (out && out->size() > limit) {
    return zaklad::Zlyhanie(Chyba("http: request body too large").Oznac(TeloPrilisVelke{}));
  }
  return out;
}

Vysledok<std::string> Poziadavka::CitajZaciatokTela(std::size_t limit, std::size_t rezerva) const {
  return citajNajviac(*this, limit, rezerva);
}

std::string Poziadavka::Parameter(std::string_view meno) const {
  std::string_view d = dotaz;
  while (!d.empty()) {
    std::size_t amp = d.find('&');
    std::string_view par = d.substr(0, amp);
    d = amp == std::string_view::npos ? std::string_view{} : d.substr(amp + 1);
    // A pair with ";" is refused as a whole, as are pairs with malformed escapes.
    if (par.empty() || par.find(';') != std::string_view::npos) continue;
    std::size_t rov = par.find('=');
    auto k = dekodujDotaz(par.substr(0, rov));
    if (!k || *k != meno) continue;
    auto v = dekodujDotaz(rov == std::string_view::npos ? std::string_view{} : par.substr(rov + 1));
    if (!v) continue;
    return *v;
  }
  return {};
}

}  // namespace http
