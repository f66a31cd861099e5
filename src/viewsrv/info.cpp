// The information document: the base "info.json" beside the executable merged with what only
// the running program knows, computed anew for every request.
#include "viewsrv/info.h"

#include "http/obsah.h"
#include "zaklad/json.h"

namespace viewsrv {

void DokumentInfo::Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string&) {
  o.Hlavicky().Nastav("Content-Type", "application/json; charset=utf-8");
  o.Hlavicky().Nastav("Access-Control-Allow-Origin", "*");
  o.Hlavicky().Nastav("Cache-Control", "no-cache");

  const std::string baza = zaklad_.value_or("{}");
  bool maOdkazy = prod_ && !prod_->Info.empty();
  std::string dokument;
  if (!portNestaly_ && verziaExe_.empty() && !maOdkazy) {
    dokument = baza;
  } else {
    // A base that is not an object (an array, a number, null) is dropped: only the program's
    // keys remain.
    auto j = zaklad::DekodujJson(baza);
    zaklad::json mapa = j && j->is_object() ? std::move(*j) : zaklad::json::object();
    if (prod_) {
      // Product links never override the base.
      for (const auto& [kluc, hodnota] : prod_->Info) {
        if (!hodnota.empty() && !mapa.contains(kluc)) mapa[kluc] = hodnota;
      }
    }
    // The program's own keys replace base keys of the same name. (The plug-in keys "pluginy",
    // "cad", "sluzby" and "wms" join them here once a plug-in host is attached to the server.)
    if (portNestaly_) mapa["port_nestaly"] = true;
    if (!verziaExe_.empty()) mapa["exe"] = verziaExe_;
    dokument = zaklad::KodujJson(mapa);
  }
  http::ServujObsah(o, p, "info.json", http::ObsahBajtov(dokument));
}

}  // namespace viewsrv
