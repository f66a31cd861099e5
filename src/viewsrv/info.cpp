// The information document: the base "info.json" beside the executable merged with what only
// the running program knows, computed anew for every request.
#include "viewsrv/info.h"

#include <map>

#include "http/obsah.h"
#include "pluginy/host.h"
#include "sluzby/proxy.h"
#include "zaklad/json.h"

namespace viewsrv {

using zaklad::ordered_json;

namespace {

// The plug-in keys: "pluginy", "cad", "sluzby" and "wms".
void pridajPluginy(std::map<std::string, ordered_json>& mapa, const PohladPluginov& v) {
  ordered_json zoznam = ordered_json::array();
  for (const auto& i : v.host->Info()) zoznam.push_back(pluginy::Json(i));
  mapa["pluginy"] = std::move(zoznam);
  if (v.cad) {
    if (auto cad = v.cad()) mapa["cad"] = std::move(*cad);
  }
  if (v.sluzby == nullptr) return;
  const auto sluzby = v.sluzby->Info();
  if (sluzby.empty()) return;
  ordered_json zoznamSluzieb = ordered_json::array();
  for (const auto& s : sluzby) zoznamSluzieb.push_back(sluzby::Json(s));
  mapa["sluzby"] = std::move(zoznamSluzieb);
  // The map service under "/wms": when several declare it, the last one wins.
  const sluzby::InfoSluzba* wms = nullptr;
  for (const auto& s : sluzby) {
    for (const auto& c : s.Cesty) {
      if (c == "/wms") wms = &s;
    }
  }
  if (wms == nullptr) return;
  ordered_json w = ordered_json::object();
  w["stav"] = wms->Stav;
  w["url"] = v.host->VerejnaURL() + "/wms";
  if (wms->Vrstvy.empty()) {
    w["vrstvy"] = nullptr;
  } else {
    // The layers as the service entry lists them.
    w["vrstvy"] = sluzby::Json(*wms)["vrstvy"];
  }
  mapa["wms"] = std::move(w);
}

}  // namespace

void DokumentInfo::Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string&) {
  o.Hlavicky().Nastav("Content-Type", "application/json; charset=utf-8");
  o.Hlavicky().Nastav("Access-Control-Allow-Origin", "*");
  o.Hlavicky().Nastav("Cache-Control", "no-cache");

  const std::string baza = zaklad_.value_or("{}");
  const bool maOdkazy = prod_ && !prod_->Info.empty();
  std::string dokument;
  if (pluginy_.host == nullptr && !portNestaly_ && verziaExe_.empty() && !maOdkazy) {
    dokument = baza;
  } else {
    // Keys in ascending order at the top; the records under them keep their declared order,
    // the base's own values are re-encoded (their objects sorted) from the parsed form. A base
    // that is not an object (an array, a number, null) is dropped: only the program's keys
    // remain.
    std::map<std::string, ordered_json> mapa;
    if (auto j = zaklad::DekodujJson(baza); j && j->is_object()) {
      for (const auto& [kluc, hodnota] : j->items()) mapa[kluc] = ordered_json(hodnota);
    }
    if (prod_) {
      // Product links never override the base.
      for (const auto& [kluc, hodnota] : prod_->Info) {
        if (!hodnota.empty() && !mapa.contains(kluc)) mapa[kluc] = hodnota;
      }
    }
    // The program's own keys replace base keys of the same name.
    if (pluginy_.host != nullptr) pridajPluginy(mapa, pluginy_);
    if (portNestaly_) mapa["port_nestaly"] = true;
    if (!verziaExe_.empty()) mapa["exe"] = verziaExe_;
    ordered_json vystup = ordered_json::object();
    for (auto& [kluc, hodnota] : mapa) vystup[kluc] = std::move(hodnota);
    dokument = zaklad::KodujJson(vystup);
  }
  http::ServujObsah(o, p, "info.json", http::ObsahBajtov(dokument));
}

}  // namespace viewsrv
