// The host's HTTP API under /pluginy: the list, and the actions zapni, vypni and konfiguracia.
#include <string>

#include "http/odpovede.h"
#include "pluginy/host.h"
#include "pluginy/straz.h"

namespace pluginy {

namespace {

// The largest settings body taken.
constexpr std::size_t kMaxTeloKonfiguracie = 65536;

// Refuses in the shape of an action's answer, with the code kZleArgumenty whatever the HTTP status
// is.
void zlyhanie(http::Odpoved& o, int status, std::string sprava) {
  OdpovedAkcie a;
  a.Chyba = protokol::NovaChyba(protokol::kZleArgumenty, std::move(sprava));
  http::Json(o, status, Json(a));
}

}  // namespace

// Plug-ins that failed discovery are listed too. Snapshots are taken one after another, so the
// list need not show a single moment.
std::vector<Stav> Host::Pluginy() {
  std::vector<Stav> out;
  out.reserve(pluginy_.size());
  for (const auto& p : pluginy_) out.push_back(p->Snimka());
  return out;
}

// Unlike Pluginy, leaves out plug-ins that carry an error.
std::vector<InfoPlugin> Host::Info() {
  std::vector<InfoPlugin> out;
  for (const auto& p : pluginy_) {
    if (!p->Chyba().empty()) continue;
    Stav s = p->Snimka();
    out.push_back({s.ID, s.Druh, s.Nazov, s.Stav, s.Zapnuty});
  }
  return out;
}

void Host::ServeHTTP(http::Odpoved& o, const http::Poziadavka& p, const std::string& rest) {
  if (!Straz(o, p, "pluginy")) return;
  o.Hlavicky().Nastav("Cache-Control", "no-cache");
  if (rest.empty()) {
    if (p.metoda != "GET") {
      http::JsonChyba(o, 405, "GET /pluginy");
      return;
    }
    Zoznam z;
    for (const auto& [druh, verzia] : protokol::Protokoly()) z.Protokol[druh] = verzia;
    z.Pluginy = Pluginy();
    http::Json(o, 200, Json(z));
    return;
  }
  // "abc/zapni" gives id "abc" and action "zapni". Without a slash the whole rest is the id and
  // the action stays empty, which ends in the 404 below, as does any method but POST.
  const std::size_t lomka = rest.find('/');
  const std::string id = rest.substr(0, lomka);
  const std::string akcia = lomka == std::string::npos ? std::string() : rest.substr(lomka + 1);
  if (p.metoda != "POST" || id.empty() || akcia.empty()) {
    http::JsonChyba(o, 404, "neznámy endpoint: " + p.metoda + " …/pluginy/" + rest);
    return;
  }
  // Looked up before the action is examined, so an unknown plug-in is reported even when the
  // action is unknown as well.
  Plugin* plugin = Najdi(id);
  if (plugin == nullptr) {
    zlyhanie(o, 404, "neznámy plugin " + id);
    return;
  }
  zaklad::Vysledok<void> r;
  if (akcia == "zapni") {
    r = Zapni(id);
  } else if (akcia == "vypni") {
    r = Vypni(id);
  } else if (akcia == "konfiguracia") {
    // A prefix test, so "application/json; charset=utf-8" passes too.
    if (!p.hlavicky.Hodnota("Content-Type").starts_with("application/json")) {
      http::JsonChyba(o, 415, "POST konfiguracia čaká application/json");
      return;
    }
    auto telo = p.CitajTelo(kMaxTeloKonfiguracie);
    // Stays empty when the body can't be read, isn't JSON or is JSON other than an object, such as
    // [1]; all three get the same 400. An empty object goes through.
    std::optional<zaklad::json> zmeny;
    if (telo) {
      if (auto j = zaklad::DekodujJson(*telo); j && j->is_object()) zmeny = std::move(*j);
    }
    if (!zmeny) {
      zlyhanie(o, 400, "čakám JSON objekt {kluc: hodnota}");
      return;
    }
    r = NastavKonfiguraciu(id, *zmeny);
  } else {
    http::JsonChyba(o, 404, "neznáma akcia " + akcia + " (zapni | vypni | konfiguracia)");
    return;
  }
  if (!r) {
    zlyhanie(o, 400, r.error().Text());
    return;
  }
  OdpovedAkcie a;
  a.OK = true;
  // Taken after the action, so the answer carries the state it left behind.
  a.Plugin = plugin->Snimka();
  http::Json(o, 200, Json(a));
}

}  // namespace pluginy
