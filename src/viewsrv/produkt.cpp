// Telemetry consent and external links. Both refuse writes that do not come from the program's
// own pages: a foreign Origin, a body that is not JSON, or a Host that a foreign page could have
// rebound to this machine.
#include "viewsrv/produkt.h"

#include <boost/url/parse.hpp>

#include "http/odpovede.h"
#include "http/straz_hostitela.h"
#include "http/typ_media.h"
#include "platforma/nastavenia.h"
#include "zaklad/text.h"

namespace viewsrv {

namespace {

// One body for both JSON types; the overloads below pass their value on unconverted, so an
// ordered_json keeps its declared key order.
template <class J>
void jsonBezUlozenia(http::Odpoved& o, int status, const J& hodnota) {
  o.Hlavicky().Nastav("Content-Type", "application/json; charset=utf-8");
  o.Hlavicky().Nastav("Cache-Control", "no-store");
  o.ZapisHlavicku(status);
  (void)o.Zapis(zaklad::KodujJson(hodnota) + "\n");
}

}  // namespace

bool tenIstyPovod(const http::Poziadavka& p) {
  std::string_view povod;
  // A named copy, because povod only views this text and is read until the end of the function.
  const std::string h = p.hlavicky.Hodnota("Origin");
  povod = h;
  if (povod.empty()) return true;
  // The scheme is taken in any letter case, like the host.
  if (zaklad::RovnakeBezVelkosti(povod.substr(0, 7), "http://")) povod.remove_prefix(7);
  if (zaklad::RovnakeBezVelkosti(povod.substr(0, 8), "https://")) povod.remove_prefix(8);
  return zaklad::RovnakeBezVelkosti(povod, p.host);
}

bool jsonTelo(const http::Poziadavka& p) {
  // A plain HTML form cannot send this type, so a form posted from a foreign page fails here even
  // without an Origin header.
  auto t = http::ParsujTypMedia(p.hlavicky.Hodnota("Content-Type"));
  return t && t->typ == "application/json";
}

Vysledok<zaklad::json> citajObjekt(const http::Poziadavka& p, std::size_t limit) {
  // An object longer than the limit arrives cut off and then fails to decode, so it is refused
  // rather than half used.
  auto telo = p.CitajZaciatokTela(limit);
  if (!telo) return zaklad::Zlyhanie(std::move(telo.error()));
  auto j = zaklad::DekodujPrvuHodnotu(*telo);
  if (!j) return zaklad::Zlyhanie(j.error());
  if (j->is_null()) return zaklad::json::object();
  if (!j->is_object()) {
    return zaklad::Zlyhanie(zaklad::Chybaf("json: cannot unmarshal {} into a record", zaklad::TypJson(*j)));
  }
  return j;
}

void JsonBezUlozenia(http::Odpoved& o, int status, const zaklad::json& hodnota) {
  jsonBezUlozenia(o, status, hodnota);
}
void JsonBezUlozenia(http::Odpoved& o, int status, const zaklad::ordered_json& hodnota) {
  jsonBezUlozenia(o, status, hodnota);
}

bool povolenyWeb(std::string_view adresa, std::string_view host, const Produkt* prod) {
  auto u = boost::urls::parse_uri_reference(adresa);
  // The parser also accepts relative references such as "/index.html"; the authority and host
  // tests turn those away, and the empty text too.
  if (!u || u->has_userinfo() || !u->has_authority() || u->host().empty()) return false;
  const std::string schema = zaklad::MalePismena(u->scheme());
  // Host and port are compared as text, so the address must spell the port as the request's Host
  // does. This branch needs no product.
  if ((schema == "http" || schema == "https") &&
      zaklad::RovnakeBezVelkosti(u->encoded_host_and_port(), host)) {
    return true;
  }
  if (schema != "https" || prod == nullptr) return false;
  const std::string meno = zaklad::MalePismena(u->host_address());
  for (const auto& h : prod->Hostitelia) {
    const std::string produktu = zaklad::MalePismena(h);
    // An empty entry would reduce the suffix below to ".", which matches a name that ends in a
    // dot.
    if (produktu.empty()) continue;
    if (meno == produktu || meno.ends_with("." + produktu)) return true;
  }
  return false;
}

void servirujSuhlas(http::Odpoved& o, const http::Poziadavka& p, const Produkt* prod) {
  o.Hlavicky().Nastav("Cache-Control", "no-store");
  if (prod == nullptr || prod->Nastavenia.empty()) {
    http::Zamietni(o, "súhlas sa v programe nepamätá", 404);
    return;
  }
  if (p.metoda == "GET" || p.metoda == "HEAD") {
    const zaklad::json nastavenia = platforma::CitajNastavenia(prod->Nastavenia);
    // Null tells the page that no choice is stored; a stored value other than "ano" or "nie" is
    // reported the same way.
    zaklad::json suhlas = nullptr;
    if (auto it = nastavenia.find("telemetria");
        it != nastavenia.end() && it->is_string() && (*it == "ano" || *it == "nie")) {
      suhlas = *it;
    }
    JsonBezUlozenia(o, 200, zaklad::json{{"suhlas", suhlas}});
    return;
  }
  if (p.metoda == "PUT") {
    // All three tests come before the body is read, and one failure is enough for the 403.
    if (!tenIstyPovod(p) || !jsonTelo(p) || !http::JeMiestnyHost(p.host)) {
      http::Zamietni(o, "zápis len z okna programu (JSON)", 403);
      return;
    }
    auto telo = citajObjekt(p, 4096);
    // The pointer leads into telo, which must outlive it. An unreadable body, a missing key and a
    // wrong value all end in the same 400.
    const zaklad::json* suhlas = telo ? zaklad::Kluc(*telo, "suhlas") : nullptr;
    if (suhlas == nullptr || !suhlas->is_string() || (*suhlas != "ano" && *suhlas != "nie")) {
      http::Zamietni(o, "čakám {\"suhlas\": \"ano\" | \"nie\"}", 400);
      return;
    }
    // Only the two accepted words get this far, and the 204 is sent only once the write has
    // succeeded.
    if (auto ok = platforma::ZapisNastavenie(prod->Nastavenia, "telemetria", *suhlas); !ok) {
      http::Zamietni(o, "nastavenia sa nedajú zapísať: " + ok.error().Text(), 500);
      return;
    }
    o.ZapisHlavicku(204);
    return;
  }
  http::Zamietni(o, "GET alebo PUT", 405);
}

void otvorExterne(http::Odpoved& o, const http::Poziadavka& p, const Produkt* prod) {
  if (prod == nullptr || !prod->Otvor) {
    http::Zamietni(o, "program neotvára odkazy", 404);
    return;
  }
  if (p.metoda != "POST") {
    http::Zamietni(o, "POST", 405);
    return;
  }
  if (!tenIstyPovod(p) || !jsonTelo(p) || !http::JeMiestnyHost(p.host)) {
    http::Zamietni(o, "len z okna programu (JSON)", 403);
    return;
  }
  auto telo = citajObjekt(p, 4096);
  // The empty result merely fills the other branch when the body failed; the next test checks telo
  // first. A missing "url" becomes "", which povolenyWeb refuses.
  auto url = telo ? zaklad::PoleText(*telo, "url") : Vysledok<std::optional<std::string>>{};
  if (!telo || !url || !povolenyWeb(url->value_or(""), p.host, prod)) {
    http::Zamietni(o, "len https adresa webu produktu alebo stránka tohto programu", 400);
    return;
  }
  // Gets exactly the text that was checked above, not a rebuilt form of it.
  if (auto ok = prod->Otvor(url->value_or("")); !ok) {
    http::Zamietni(o, "prehliadač sa nedá otvoriť: " + ok.error().Text(), 500);
    return;
  }
  o.ZapisHlavicku(204);
}

void OdkazyProduktu::Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string& cesta) {
  // Worked out per request from the referenced optional; without a product the pointer is null and
  // both endpoints answer 404.
  const Produkt* prod = prod_ ? &*prod_ : nullptr;
  if (cesta == "nastavenia/telemetria") {
    servirujSuhlas(o, r, prod);
  } else {
    otvorExterne(o, r, prod);
  }
}

}  // namespace viewsrv
