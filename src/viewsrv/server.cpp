// The viewer server object: opening it over a data folder, the start-up setters, the start path
// and window title, and the routing of every request to one handler.
#include "viewsrv/server.h"

#include <filesystem>
#include <mutex>

#include <boost/url/parse.hpp>

#include "http/odpovede.h"
#include "viewsrv/aplikacia.h"
#include "viewsrv/produkt.h"
#include "zaklad/json.h"
#include "zaklad/subor.h"
#include "zaklad/zostava.h"
#include "zvcread/reader.h"
#include "zvpsrv/sluzba.h"
#include "zaklad/text.h"

namespace viewsrv {

namespace fs = std::filesystem;

std::vector<std::string> DalsieAdresare;

namespace {

// True when p is the route's name itself or lies below it ("cad", "cad/...").
bool podCestou(std::string_view p, std::string_view meno) {
  return p == meno || (p.size() > meno.size() && p.starts_with(meno) && p[meno.size()] == '/');
}

}  // namespace

std::string MenoHostitela(std::string_view adresa) {
  auto u = boost::urls::parse_uri(adresa);
  if (!u || !u->has_authority()) return {};
  return std::string(u->host_address());
}

std::string NormalizujCestu(std::string_view cesta) {
  std::vector<std::string_view> casti;
  std::size_t i = 0;
  while (i <= cesta.size()) {
    std::size_t j = cesta.find('/', i);
    if (j == std::string_view::npos) j = cesta.size();
    std::string_view cast = cesta.substr(i, j - i);
    if (cast.empty() || cast == ".") {
      // repeated slash or a "." segment: nothing to keep
    } else if (cast == "..") {
      // Above the root there is nothing to go back to: ".." there is dropped.
      if (!casti.empty()) casti.pop_back();
    } else {
      casti.push_back(cast);
    }
    i = j + 1;
  }
  std::string p;
  for (auto c : casti) {
    if (!p.empty()) p += '/';
    p += c;
  }
  return p;
}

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
  return s;
}

Server::VysledokOtvorenia Server::Otvor(const std::string& exeDir, const std::string& dataDir,
                                        const std::string& pustenaZakazka) {
  auto s = New(dataDir);
  if (!pustenaZakazka.empty()) s->VyberZakazku(pustenaZakazka);

  if (auto info = zaklad::CitajSubor((fs::path(exeDir) / "info.json").string())) {
    s->NacitajInfo(*info);
  }

  // An application container beside the program (or in a further folder) wins over a viewer
  // carried by a job.
  if (std::string cesta = najdiViewerVedla(exeDir); !cesta.empty()) {
    std::string meno = fs::path(cesta).filename().string();
    {
      std::unique_lock zamok(s->mu_);
      s->aplikacia_ = meno;
    }
    auto zdroj = zvcread::SuborovyZdroj::Otvor(cesta);
    if (!zdroj) {
      return {nullptr, 0, zaklad::Obalf(zdroj.error(), "{} sa nedá otvoriť: {}", meno, zdroj.error())};
    }
    auto velkost = (*zdroj)->Velkost();
    if (!velkost) return {nullptr, 0, velkost.error()};
    if (auto ok = s->NacitajViewer(*zdroj, *velkost, meno); !ok) return {nullptr, 0, ok.error()};
    return {std::move(s), 1, std::nullopt};
  }

  auto zoZakazky = s->NacitajViewerZoZakazky();
  if (!zoZakazky) return {nullptr, 0, zoZakazky.error()};
  if (*zoZakazky) return {std::move(s), 2, std::nullopt};

  Chyba bez = s->chybaBezVieweru(exeDir);
  return {std::move(s), 0, std::move(bez)};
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
  {
    std::shared_lock zamok(mu_);
    produkt = produkt_;
    verzia = verzia_;
  }
  return titulok(produkt, verzia, projekty_);
}

bool Server::maAplikaciu() const {
  std::shared_lock zamok(mu_);
  return viewerFiles_ != nullptr;
}

void Server::ServeHTTP(http::Odpoved& o, const http::Poziadavka& r) {
  std::string p = NormalizujCestu(r.cesta);

  // The plug-in API and the CAD bridge exist only with a plug-in host, which is attached by
  // start-up when a "plugins" folder lies beside the program; this server runs without one.
  if (podCestou(p, "pluginy")) {
    http::Json(o, 404, zaklad::json{{"error", "pluginy nie sú zapnuté (bez plugins/ vedľa exe)"}});
    return;
  }
  if (podCestou(p, "cad")) {
    http::Json(o, 404, zaklad::json{{"error", "CAD most nie je zapnutý (bez plugins/ vedľa exe)"}});
    return;
  }
  if (podCestou(p, "zvp")) {
    routeZvp(o, r, p == "zvp" ? p : p.substr(4));
    return;
  }
  // Service paths of "sluzba" plug-ins are proxied only with a plug-in host (see above), so no
  // request is taken for a service here.

  if (p == "nastavenia/telemetria") {
    servirujSuhlas(o, r, prod_ ? &*prod_ : nullptr);
    return;
  }
  if (p == "externe") {
    otvorExterne(o, r, prod_ ? &*prod_ : nullptr);
    return;
  }
  if (p.starts_with("_vitaj/")) {
    servirujVitaj(vitanie_.get(), o, r, p);
    return;
  }

  if (r.metoda != "GET" && r.metoda != "HEAD") {
    http::Zamietni(o, "podporované je len GET/HEAD", 405);
    return;
  }
  if (p.empty() || p == ".") p = "index.html";
  if (p == "info" || p == "info.json") {
    servirujInfo(o, r);
    return;
  }
  std::string male = zaklad::MalePismena(p);
  if (male.ends_with(".zvc") || male.ends_with(".zvp")) {
    servirujZvc(o, r, p);
    return;
  }
  servirujViewer(o, r, p);
}

}  // namespace viewsrv
