// The sidecar endpoints under /zvp/: list, file, create, config and write.
#include "viewsrv/zvp.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "http/odpovede.h"
#include "http/straz_hostitela.h"
#include "zaklad/json.h"
#include "zaklad/text.h"
#include "zvpsrv/sluzba.h"

namespace viewsrv {

using zaklad::json;
using zaklad::ordered_json;

namespace {

// Request bodies are read up to this many bytes; a longer one is cut and so fails as
// incomplete JSON.
constexpr std::size_t kLimitTela = 64u << 20;

const char* const kLenCitanie =
    "tento viewer beží len na čítanie (-len-citanie) — zápis do projektu je vypnutý; spusti ho "
    "bez toho prepínača alebo použi projektový server";

const char* const kCudziaStranka = "zápis len zo stránok tohto programu";

// The body, at most kLimitTela bytes of it, with the spare room the write-batch decoder wants
// after it. Memory grows with the bytes that arrive.
zaklad::Vysledok<std::string> citajSurove(const http::Poziadavka& p) {
  return p.CitajZaciatokTela(kLimitTela, zvpsrv::kRezervaTela);
}

// The first JSON value of the body; what follows is ignored.
zaklad::Vysledok<json> citajTelo(const http::Poziadavka& p) {
  ZV_PRIRAD(const std::string telo, citajSurove(p));
  return zaklad::DekodujPrvuHodnotu(telo);
}

// Reads the body into a record; false when the reply (400) was already written. `citaj` turns
// the body into what `naZaznam` takes.
template <class Citaj, class F>
bool dekoduj(http::Odpoved& o, const http::Poziadavka& p, Citaj&& citaj, F&& naZaznam) {
  auto v = citaj(p);
  zaklad::Vysledok<void> r;
  if (v) r = naZaznam(std::move(*v));
  const zaklad::Chyba* c = !v ? &v.error() : !r ? &r.error() : nullptr;
  if (c != nullptr) {
    http::JsonChyba(o, 400, "telo nie je platný JSON: " + c->Text());
    return false;
  }
  return true;
}

// The create request; ProjektUUID never comes from the body, the endpoint fills it.
struct PoziadavkaVytvor {
  std::string Name, Nazov, ProjektUUID;
};

// The configuration request; an absent value is null.
struct PoziadavkaConfig {
  std::string Name, K;
  json V;
};

}  // namespace

void zvpChyba(http::Odpoved& o, const zaklad::Chyba& c) {
  const auto* k = c.Najdi<zvpsrv::ChybaKlienta>();
  http::JsonChyba(o, zvpsrv::StatusChyby(c), k != nullptr ? k->Sprava : c.Text());
}

void ZvpEndpointy::Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string& rest) {
  const std::string& m = p.metoda;
  if (m == "GET" || m == "HEAD") o.Hlavicky().Nastav("Access-Control-Allow-Origin", "*");
  if (m == "GET" && rest == "list") {
    ordered_json zoznam = ordered_json::array();
    for (const auto& i : zvp_.List()) zoznam.push_back(zvpsrv::NaJson(i));
    http::Json(o, 200, zoznam);
    return;
  }
  if ((m == "GET" || m == "HEAD") && rest == "file") {
    o.NastavLimitOdoslania(limitStiahnutia_);
    zvp_.ServujSubor(o, p, p.Parameter("name"));
    return;
  }
  if (m == "POST" && (rest == "write" || rest == "create" || rest == "config")) {
    // Refused before the body is read. Any page the user has open can post here (a form or a
    // text/plain body needs no preflight), and under a rebound name even with a matching Origin.
    if (!http::ZoStranokProgramu(p)) {
      http::JsonChyba(o, 403, kCudziaStranka);
      return;
    }
    if (!zvp_.PovolZapis) {
      http::JsonChyba(o, 405, kLenCitanie);
      return;
    }
    if (rest == "write") {
      zapis(o, p);
    } else if (rest == "create") {
      vytvor(o, p);
    } else {
      config(o, p);
    }
    return;
  }
  http::JsonChyba(o, 404, "neznámy zvp endpoint: " + m + " …/zvp/" + rest);
}

void ZvpEndpointy::zapis(http::Odpoved& o, const http::Poziadavka& p) {
  zvpsrv::PoziadavkaZapis z;
  const bool ok = dekoduj(o, p, citajSurove, [&](std::string&& telo) -> zaklad::Vysledok<void> {
    ZV_PRIRAD(z, zvpsrv::DekodujTeloZapisu(std::move(telo)));
    return {};
  });
  if (!ok) return;
  auto ids = zvp_.Zapis(z.Name, z.Ops);
  if (!ids) {
    zvpChyba(o, ids.error());
    return;
  }
  ordered_json odp = ordered_json::object();
  odp["ids"] = ordered_json::array();
  for (const auto& k : *ids) odp["ids"].push_back(k ? ordered_json(*k) : ordered_json(nullptr));
  odp["ok"] = true;
  http::Json(o, 200, odp);
}

void ZvpEndpointy::vytvor(http::Odpoved& o, const http::Poziadavka& p) {
  PoziadavkaVytvor z;
  const bool ok = dekoduj(o, p, citajTelo, [&](json&& v) -> zaklad::Vysledok<void> {
    ZV_SKUS(zaklad::MusiBytObjekt(v, "viewsrv.PoziadavkaVytvor"));
    ZV_SKUS(zaklad::CitajText(v, "name", z.Name));
    return zaklad::CitajText(v, "nazov", z.Nazov);
  });
  if (!ok) return;
  if (projekty_.empty()) {
    http::JsonChyba(o, 400, "projekt sa nedá založiť: server nemá otvorenú žiadnu zákazku");
    return;
  }
  z.ProjektUUID = projekty_.front().UUID;
  auto r = zvp_.Vytvor(z.Name, z.Nazov, z.ProjektUUID);
  if (!r) {
    zvpChyba(o, r.error());
    return;
  }
  if (poVytvoreni_) poVytvoreni_();
  http::Json(o, 200, zvpsrv::NaJson(*r));
}

void ZvpEndpointy::config(http::Odpoved& o, const http::Poziadavka& p) {
  PoziadavkaConfig z;
  const bool ok = dekoduj(o, p, citajTelo, [&](json&& v) -> zaklad::Vysledok<void> {
    ZV_SKUS(zaklad::MusiBytObjekt(v, "viewsrv.PoziadavkaConfig"));
    ZV_SKUS(zaklad::CitajText(v, "name", z.Name));
    ZV_SKUS(zaklad::CitajText(v, "k", z.K));
    if (const json* h = zaklad::Kluc(v, "v")) z.V = std::move(*const_cast<json*>(h));
    return {};
  });
  if (!ok) return;
  if (auto r = zvp_.Config(z.Name, z.K, z.V); !r) {
    zvpChyba(o, r.error());
    return;
  }
  http::Json(o, 200, json{{"ok", true}});
}

}  // namespace viewsrv
