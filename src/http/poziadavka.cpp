#include "http/poziadavka.h"

#include <algorithm>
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
  while (!hodnota.empty()) {
    std::size_t c = hodnota.find(',');
    std::string_view t = hodnota.substr(0, c);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (zaklad::RovnakeBezVelkosti(t, token)) return true;
    if (c == std::string_view::npos) break;
    hodnota.remove_prefix(c + 1);
  }
  return false;
}

std::string Hlavicky::Hodnota(std::string_view meno) const {
  for (const auto& [k, v] : polozky_) {
    if (zaklad::RovnakeBezVelkosti(k, meno)) return v;
  }
  return {};
}

std::vector<std::string> Hlavicky::Vsetky(std::string_view meno) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : polozky_) {
    if (zaklad::RovnakeBezVelkosti(k, meno)) out.push_back(v);
  }
  return out;
}

bool Hlavicky::Ma(std::string_view meno) const {
  for (const auto& [k, v] : polozky_) {
    if (zaklad::RovnakeBezVelkosti(k, meno)) return true;
  }
  return false;
}

void Hlavicky::Nastav(std::string_view meno, std::string_view hodnota) {
  Zmaz(meno);
  Pridaj(meno, hodnota);
}

void Hlavicky::Pridaj(std::string_view meno, std::string_view hodnota) {
  polozky_.emplace_back(std::string(meno), std::string(hodnota));
}

void Hlavicky::Zmaz(std::string_view meno) {
  std::erase_if(polozky_, [&](const auto& p) { return zaklad::RovnakeBezVelkosti(p.first, meno); });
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
  if (auto d = zaklad::CisloBezZnamienka(p.hlavicky.Hodnota("Content-Length"))) {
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
