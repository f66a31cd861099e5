#include "zorvan3d/beh.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "http/server.h"
#include "platforma/nastavenia.h"
#include "viewsrv/produkt.h"
#include "viewsrv/server.h"
#include "zaklad/zostava.h"
#include "zorvan3d/okno.h"
#include "zorvan3d/port.h"
#include "zorvan3d/priecinky.h"
#include "zorvan3d/produkt.h"
#include "zvpsrv/politika.h"

namespace zorvan3d {

namespace fs = std::filesystem;

namespace {

// One slot for the error that ends serving; it is filled at most once.
class ChybaServera {
 public:
  void Vloz(zaklad::Chyba c) {
    {
      std::lock_guard z(mu_);
      if (chyba_) return;
      chyba_ = std::move(c);
    }
    cv_.notify_all();
  }
  zaklad::Chyba Cakaj() {
    std::unique_lock z(mu_);
    cv_.wait(z, [this] { return chyba_.has_value(); });
    return *chyba_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<zaklad::Chyba> chyba_;
};

// Serves on a thread of its own from construction; on destruction closes the server (dropping
// open connections) and waits for the thread.
class Obsluhovanie {
 public:
  Obsluhovanie(http::Obsluha& obsluha, http::Posluchac posluchac) : server_(obsluha, moznosti()) {
    vlakno_ = std::thread([this, l = std::move(posluchac)]() mutable {
      auto r = server_.Obsluhuj(std::move(l));
      if (!r && !r.error().Je<http::ServerZatvoreny>()) chyba_.Vloz(r.error());
    });
  }
  ~Obsluhovanie() {
    server_.Zavri();
    vlakno_.join();
  }
  zaklad::Chyba CakajNaChybu() { return chyba_.Cakaj(); }

 private:
  // Reading a request's header is limited; nothing else is, so responses and event streams may
  // last as long as they need.
  static http::MoznostiServera moznosti() {
    http::MoznostiServera m;
    m.limitHlavicky = std::chrono::seconds(10);
    return m;
  }

  http::Server server_;
  ChybaServera chyba_;
  std::thread vlakno_;
};

}  // namespace

std::string pristupnyHost(const std::string& adresa) {
  return adresa == "0.0.0.0" ? std::string("localhost") : adresa;
}

zaklad::Vysledok<void> run(const Volby& volby, const std::string& zdrojVydani) {
  const std::string exeDir = adresarExe();
  const std::string zakazka = pustenaZakazka(volby.subory);
  const std::string dataDir = adresarDat(volby.data, zakazka, exeDir);
  const std::string stiahnute = adresarStiahnutych(exeDir);
  viewsrv::DalsieAdresare = {stiahnute};

  auto otvorenie = viewsrv::Server::Otvor(exeDir, dataDir, zakazka);
  if (!otvorenie.server) {
    return zaklad::Zlyhanie(otvorenie.chyba.value_or(zaklad::Chyba("server sa nedá otvoriť")));
  }
  viewsrv::Server& server = *otvorenie.server;
  // Without a viewer the accompanying error is not shown: the program enters welcome mode.
  const bool bezVieweru = otvorenie.vysledok == viewsrv::Server::Otvorenie::BezVieweru;

  server.NastavVerziuExe(std::string(zaklad::zostava::Verzia));
  const viewsrv::Produkt prod = produkt();
  server.NastavProdukt(prod);

  if (bezVieweru) {
    server.NastavVitanie(viewsrv::Vitanie{zdrojVydani, std::string(zaklad::zostava::KlucVydani),
                                          {exeDir, stiahnute}, std::string(zaklad::zostava::Verzia),
                                          NastavTitulokOkna});
  }

  server.PovolZapisZvp(!volby.lenCitanie);

  // The plug-in host is opened here over adresarPluginov(exeDir), with logPluginov() as its
  // logger, and attached to the server once the host exists; until then the program runs
  // without plug-ins, CAD bridge and service proxy.

  if (!zakazka.empty() && server.Projekty().empty()) {
    return zaklad::Zlyhanie(zaklad::Chybaf(
        "{} sa nedá otvoriť ako zákazka — nie je to platný ZVC kontajner alebo je poškodený.",
        fs::path(zakazka).filename().string()));
  }

  const std::string adresa = volby.lan ? "0.0.0.0" : "127.0.0.1";
  auto pocuvanie = pocuvaj(adresa, volby.port, platforma::cestaNastaveni());
  if (!pocuvanie) {
    return zaklad::Zlyhanie(zaklad::Obalf(pocuvanie.error(), "nedá sa otvoriť port: {}",
                                          pocuvanie.error()));
  }
  const int port = pocuvanie->posluchac.Port();
  const std::string url =
      fmt::format("http://{}:{}{}", pristupnyHost(adresa), port, server.StartURL());
  server.NastavPortNestaly(pocuvanie->nahradny);

  // With a plug-in host: its public address "http://127.0.0.1:<port>", the switched-on "sluzba"
  // plug-ins started, and a note in its log when the port is a substitute.

  Obsluhovanie obsluhovanie(server, std::move(pocuvanie->posluchac));

  const std::string titulokOkna =
      !bezVieweru ? server.Titulok()
                    : fmt::format("{} {}", zaklad::zostava::Produkt, zaklad::zostava::Verzia);

  if (volby.server) {
    std::fwrite(url.data(), 1, url.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return zaklad::Zlyhanie(obsluhovanie.CakajNaChybu());
  }
  // New-window requests of the page open in the browser what an external link may open.
  const std::string hostProgramu = fmt::format("{}:{}", pristupnyHost(adresa), port);
  auto povoleny = [&prod, &hostProgramu](const std::string& a) {
    return viewsrv::povolenyWeb(a, hostProgramu, &prod);
  };
  if (!volby.prehliadac && otvorOkno(url, titulokOkna, povoleny)) return {};
  if (auto ok = otvorPrehliadac(url); !ok) {
    return zaklad::Zlyhanie(zaklad::Obalf(
        ok.error(), "prehliadač sa nepodarilo otvoriť: {}\n\nOtvor ručne: {}", ok.error(), url));
  }
  return zaklad::Zlyhanie(obsluhovanie.CakajNaChybu());
}

int hlavny(std::span<const std::string> argumenty, const char* zdrojZPremennej) {
  if (!argumenty.empty() && (argumenty[0] == "--version" || argumenty[0] == "-version")) {
    std::fputs(fmt::format("{} {}\n", zaklad::zostava::Produkt, zaklad::zostava::Verzia).c_str(),
               stdout);
    return 0;
  }
  const std::string zdroj = zdrojVydani(zdrojZPremennej);
  const VysledokVolieb v = ParsujVolby(argumenty);
  if (v.stav == VysledokVolieb::Stav::Pomoc) {
    std::fputs(TextPouzitia().c_str(), stdout);
    return 0;
  }
  if (v.stav == VysledokVolieb::Stav::Chyba) {
    std::fputs(fmt::format("{}\n{}", v.problem, TextPouzitia()).c_str(), stderr);
    return 2;
  }
  // The sidecar write policy comes from the schema script built into the program; a script
  // that does not parse is a build fault, and nothing may be written under it.
  if (auto p = zvpsrv::InicializujPolitiku(); !p) {
    std::fputs(fmt::format("{}\n", p.error().Text()).c_str(), stderr);
    return 1;
  }
  auto r = run(v.volby, zdroj);
  if (r) return 0;
  if (v.volby.server) {
    std::fputs(fmt::format("{}\n", r.error().Text()).c_str(), stderr);
  } else {
    hlaskaChyby(r.error().Text());
  }
  return 1;
}

}  // namespace zorvan3d
