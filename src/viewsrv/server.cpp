// The viewer server object: opening it over a data folder, the start-up setters, the start path
// and the window title. The routing is in smerovanie.cpp.
#include "viewsrv/server.h"

#include <filesystem>

#include <boost/url/parse.hpp>

#include "pluginy/host.h"
#include "viewsrv/api_pluginov.h"
#include "viewsrv/aplikacia.h"
#include "viewsrv/cad.h"
#include "viewsrv/info.h"
#include "viewsrv/kontajnery.h"
#include "viewsrv/proxy_sluzieb.h"
#include "viewsrv/servir.h"
#include "viewsrv/zvp.h"
#include "viewsrv/produkt.h"
#include "zaklad/json.h"
#include "zaklad/subor.h"
#include "zaklad/zostava.h"
#include "zvcread/reader.h"
#include "zvpsrv/sluzba.h"

namespace viewsrv {

namespace fs = std::filesystem;

// Builds the viewer server over a data folder and settles which viewer it starts with. New creates
// the sidecar service, scans the jobs and fills the route families; Otvor calls it, then tries an
// application container beside the program, then a viewer inside a job, and otherwise returns the
// server with an error text. The setters run after that and before serving, because they replace
// shared members without a lock. Families and callbacks refer to members of the server, so it has
// to outlive them. The first job in the list counts as the shown one for the address, the title
// and the plug-ins' sidecar.
std::vector<std::string> DalsieAdresare;

std::string MenoHostitela(std::string_view adresa) {
  auto u = boost::urls::parse_uri(adresa);
  // A bare "server" does not parse for want of a scheme, and "server:80" parses with "server" as
  // the scheme and no authority, so both give an empty string.
  if (!u || !u->has_authority()) return {};
  return std::string(u->host_address());
}

// A first job with a.zvc and b.zvc gives "/?zvc=a.zvc,b.zvc&api=zvp"; later jobs do not show up in
// the address.
std::string startURL(const std::vector<Projekt>& projekty) {
  if (projekty.empty()) return "/?api=zvp";
  std::string u = "/?zvc=";
  const auto& casti = projekty.front().Casti;
  for (std::size_t i = 0; i < casti.size(); ++i) {
    if (i > 0) u += ',';
    u += casti[i];
  }
  return u + "&api=zvp";
}

// With product "P", version "7" and a first container dom.zvc the title is "P 7 — dom"; an empty
// version or job list just leaves its part out.
std::string titulok(std::string_view produkt, std::string_view verzia,
                    const std::vector<Projekt>& projekty) {
  std::string t = produkt.empty() ? std::string(zaklad::zostava::Produkt) : std::string(produkt);
  if (!verzia.empty()) {
    t += ' ';
    t += verzia;
  }
  if (!projekty.empty() && !projekty.front().Casti.empty()) {
    std::string_view meno = projekty.front().Casti.front();
    if (meno.ends_with(".zvc")) meno.remove_suffix(4);
    t += " \u2014 ";
    t += meno;
  }
  return t;
}

Server::Server(std::string dataDir) : dataDir_(std::move(dataDir)) {}

Server::~Server() = default;

std::unique_ptr<Server> Server::New(const std::string& dataDir) {
  std::unique_ptr<Server> s(new Server(dataDir));
  s->zvp_ = zvpsrv::Sluzba::Nova(dataDir);
  s->skenujProjekty();
  // The families of this module; those of modules attached later come through Zapoj.
  s->rodiny_.zvp = std::make_unique<ZvpEndpointy>(*s->zvp_, s->projekty_, s->poVytvoreniZvp_);
  s->rodiny_.info =
      std::make_unique<DokumentInfo>(s->infoJSON_, s->portNestaly_, s->verziaExe_, s->prod_,
                                     s->pohladPluginov_);
  s->rodiny_.kontajnery = std::make_unique<SuboryKontajnerov>(s->dataDir_);
  // The family keeps a reference to the vitanie_ pointer itself, which is still null here, so a
  // welcome mode set later is seen without plugging the family in again.
  s->rodiny_.viewer = std::make_unique<SuboryViewera>(s->viewer_, s->vitanie_);
  s->rodiny_.odkazy = std::make_unique<OdkazyProduktu>(s->prod_);
  s->rodiny_.vitanie = std::make_unique<EndpointyVitania>(s->vitanie_);
  return s;
}

Server::VysledokOtvorenia Server::Otvor(const std::string& exeDir, const std::string& dataDir,
                                        const std::string& pustenaZakazka) {
  auto zlyhanie = [](Chyba c) {
    return VysledokOtvorenia{nullptr, Otvorenie::BezVieweru, std::move(c)};
  };
  auto s = New(dataDir);
  // The job is chosen before the viewer is looked for, because the steps below work from the first
  // job in the list.
  if (!pustenaZakazka.empty()) s->VyberZakazku(pustenaZakazka);

  if (auto info = zaklad::CitajSubor((fs::path(exeDir) / "info.json").string())) {
    s->NacitajInfo(*info);
  }

  // An application container beside the program (or in a further folder) wins over a viewer
  // carried by a job.
  if (std::string cesta = najdiViewerVedla(exeDir); !cesta.empty()) {
    // Once a container is found there is no fallback: if it fails to open or load, Otvor returns
    // the error without a server, even when a job carries a viewer.
    std::string meno = fs::path(cesta).filename().string();
    s->viewer_.NastavAplikaciu(meno);
    auto zdroj = zvcread::SuborovyZdroj::Otvor(cesta);
    if (!zdroj) {
      return zlyhanie(
          zaklad::Obalf(zdroj.error(), "{} sa nedá otvoriť: {}", meno, zdroj.error()));
    }
    auto velkost = (*zdroj)->Velkost();
    if (!velkost) return zlyhanie(velkost.error());
    if (auto ok = s->NacitajViewer(*zdroj, *velkost, meno); !ok) return zlyhanie(ok.error());
    return {std::move(s), Otvorenie::Aplikacia, std::nullopt};
  }

  auto zoZakazky = s->NacitajViewerZoZakazky();
  if (!zoZakazky) return zlyhanie(zoZakazky.error());
  if (*zoZakazky) return {std::move(s), Otvorenie::ZoZakazky, std::nullopt};

  // The text is built while s still owns the server; after the move below s is null.
  Chyba bez = s->chybaBezVieweru(exeDir);
  return {std::move(s), Otvorenie::BezVieweru, std::move(bez)};
}

Chyba Server::chybaBezVieweru(const std::string& exeDir) const {
  const std::string web = MenoHostitela(zaklad::zostava::WebProduktu);
  if (!projekty_.empty() && !projekty_.front().Casti.empty()) {
    return zaklad::Chybaf(
        "nemám čím zákazku zobraziť: vedľa programu chýba aplikácia (Zorvan3D_<Edícia>_<číslo>.zvc) "
        "a {} nemá viewer zapečený v sebe.\n\nAdresár: {}\n\nStiahni si aplikáciu z {} a polož ju "
        "vedľa programu.",
        projekty_.front().Casti.front(), exeDir, web);
  }
  return zaklad::Chybaf(
      "vedľa programu chýba aplikácia (Zorvan3D_<Edícia>_<číslo>.zvc) a nie je tu ani žiadna "
      "zákazka.\n\nAdresár: {}\n\nSkontroluj, či si rozbalil celý balík (stiahni ho z {}).",
      exeDir, web);
}

void Server::NastavVitanie(std::optional<Vitanie> v) {
  if (!v) {
    vitanie_.reset();
    return;
  }
  if (v->Kluc.empty()) v->Kluc = zaklad::zostava::KlucVydani;
  // The callbacks capture this, so the welcome object must go before the server does. Replacing an
  // earlier one runs its destructor, which cancels and joins its download.
  vitanie_ = std::make_unique<Uvitanie>(
      std::move(*v), PohladNaServer{[this] { return maAplikaciu(); },
                                    [this](const std::string& c) { return nacitajAplikaciu(c); },
                                    [this] { return StartURL(); }});
}

void Server::PovolZapisZvp(bool povol) { zvp_->PovolZapis = povol; }

void Server::NacitajInfo(const std::string& bajty) {
  if (!bajty.empty() && zaklad::JePlatnyJson(bajty)) infoJSON_ = bajty;
}

std::string Server::StartURL() const { return startURL(projekty_); }

std::string Server::Titulok() const {
  std::string produkt, verzia;
  viewer_.Popis(produkt, verzia);
  return titulok(produkt, verzia, projekty_);
}

void Server::Zapoj(SlotRodiny slot, std::unique_ptr<Rodina> rodina) {
  rodiny_.*slot = std::move(rodina);
}

void Server::NastavPluginy(pluginy::Host* h) {
  pluginy_ = h;
  if (h == nullptr) {
    // Families, view and callback are cleared together, since the view points into the CAD bridge
    // and the service proxy that the families own.
    Zapoj(&Rodiny::pluginy, nullptr);
    Zapoj(&Rodiny::cad, nullptr);
    Zapoj(&Rodiny::sluzby, nullptr);
    pohladPluginov_ = {};
    poVytvoreniZvp_ = nullptr;
    return;
  }
  Zapoj(&Rodiny::pluginy, std::make_unique<ApiPluginov>(*h));

  pohladPluginov_ = {};
  pohladPluginov_.host = h;

  // The CAD bridge subscribes to the host's events when it is made; it lives with its family.
  auto cad = std::make_unique<CadMost>(cadmost::Sluzba::Nova(h));
  // The pointer stays good when cad is moved into its slot below: only the unique_ptr moves, not
  // the family it owns.
  pohladPluginov_.cad = [most = &cad->Most()]() -> std::optional<zaklad::ordered_json> {
    if (!most->Zapnuty()) return std::nullopt;
    return cadmost::Json(most->Info());
  };
  Zapoj(&Rodiny::cad, std::move(cad));

  auto sluzby = std::make_unique<ProxySluzieb>(sluzby::Nova(*h, h->M().Log));
  pohladPluginov_.sluzby = &sluzby->Proxy();
  Zapoj(&Rodiny::sluzby, std::move(sluzby));

  h->NastavZdroj(zdrojZvp());
  // A sidecar created while serving can change which one is picked, so the choice is made afresh
  // each time.
  poVytvoreniZvp_ = [this] { pluginy_->NastavZdroj(zdrojZvp()); };
}

std::string Server::zdrojZvp() const {
  if (projekty_.empty()) return {};
  const std::vector<zvpsrv::Info> zoznam = zvp_->List();
  for (const auto& i : zoznam) {
    if (i.ProjektUUID && *i.ProjektUUID == projekty_.front().UUID) {
      return (fs::path(dataDir_) / i.Name).string();
    }
  }
  // With no match by project, a single sidecar is taken whatever its project; two unmatched ones
  // give "", as there is no ground for choosing.
  if (zoznam.size() == 1) return (fs::path(dataDir_) / zoznam.front().Name).string();
  return {};
}

}  // namespace viewsrv
