#include "zorvan3d/beh.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

#include <fmt/format.h>

#include "http/server.h"
#include "platforma/nastavenia.h"
#include "viewsrv/server.h"
#include "zaklad/zostava.h"
#include "zorvan3d/okno.h"
#include "zorvan3d/pluginy.h"
#include "zorvan3d/port.h"
#include "zorvan3d/priecinky.h"
#include "zorvan3d/produkt.h"
#include "zvpsrv/politika.h"

namespace zorvan3d {

namespace fs = std::filesystem;

namespace {

// One slot for what ends serving: the error of the server, or a stop asked for from outside
// (SIGINT, SIGTERM). It is filled at most once.
class KoniecServera {
 public:
  void Vloz(zaklad::Chyba c) { vloz(std::move(c)); }
  void Zastav() { vloz(std::nullopt); }
  // The error, or success for a stop.
  zaklad::Vysledok<void> Cakaj() {
    std::unique_lock z(mu_);
    cv_.wait(z, [this] { return hotovo_; });
    if (chyba_) return zaklad::Zlyhanie(*chyba_);
    return {};
  }

 private:
  void vloz(std::optional<zaklad::Chyba> c) {
    {
      std::lock_guard z(mu_);
      if (hotovo_) return;
      hotovo_ = true;
      chyba_ = std::move(c);
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool hotovo_ = false;
  std::optional<zaklad::Chyba> chyba_;
};

// SIGINT and SIGTERM held back from every thread made from here on (the host's, the server's),
// so that they can be waited for as a stop request instead of ending the process on the spot.
// Plug-in processes start with an empty signal mask of their own.
class ZadrzaneSignaly {
 public:
  ZadrzaneSignaly() {
    sigemptyset(&mnozina_);
    sigaddset(&mnozina_, SIGINT);
    sigaddset(&mnozina_, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &mnozina_, &predtym_);
  }
  ~ZadrzaneSignaly() { ::pthread_sigmask(SIG_SETMASK, &predtym_, nullptr); }
  const sigset_t& Mnozina() const { return mnozina_; }

 private:
  sigset_t mnozina_{};
  sigset_t predtym_{};
};

// Waits on a thread of its own for one of the held-back signals and then runs `stop`.
class CakanieNaSignal {
 public:
  CakanieNaSignal(const ZadrzaneSignaly& s, std::function<void()> stop)
      : mnozina_(s.Mnozina()), vlakno_([this, stop = std::move(stop)] {
          int signal = 0;
          while (::sigwait(&mnozina_, &signal) != 0) {
          }
          if (!koniec_) stop();
        }) {}
  ~CakanieNaSignal() {
    koniec_ = true;
    // Wakes the waiter when no signal came (it ends without a stop).
    ::pthread_kill(vlakno_.native_handle(), SIGTERM);
    vlakno_.join();
  }

 private:
  sigset_t mnozina_;
  std::atomic<bool> koniec_{false};
  std::thread vlakno_;
};

// Serves on a thread of its own from construction; on destruction closes the server (dropping
// open connections) and waits for the thread.
class Obsluhovanie {
 public:
  Obsluhovanie(http::Obsluha& obsluha, http::Posluchac posluchac) : server_(obsluha, moznosti()) {
    vlakno_ = std::thread([this, l = std::move(posluchac)]() mutable {
      auto r = server_.Obsluhuj(std::move(l));
      if (!r && !r.error().Je<http::ServerZatvoreny>()) koniec_.Vloz(r.error());
    });
  }
  ~Obsluhovanie() {
    server_.Zavri();
    vlakno_.join();
  }
  // Returns when serving failed (its error) or a stop was asked for (success).
  zaklad::Vysledok<void> CakajNaKoniec() { return koniec_.Cakaj(); }
  void Zastav() { koniec_.Zastav(); }

 private:
  // Reading a request's header is limited; nothing else is, so responses and event streams may
  // last as long as they need.
  static http::MoznostiServera moznosti() {
    http::MoznostiServera m;
    m.limitHlavicky = std::chrono::seconds(10);
    return m;
  }

  http::Server server_;
  KoniecServera koniec_;
  std::thread vlakno_;
};

}  // namespace

std::string pristupnyHost(const std::string& adresa) {
  return adresa == "0.0.0.0" ? std::string("localhost") : adresa;
}

zaklad::Vysledok<void> run(const Volby& volby, const std::string& zdrojVydani) {
  // In server mode Ctrl+C and SIGTERM end the run through the ordinary shutdown below (the HTTP
  // server closed, then the plug-ins stopped), with success. Held back before any thread exists.
  std::optional<ZadrzaneSignaly> signaly;
  if (volby.server) signaly.emplace();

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
  server.NastavProdukt(produkt());

  if (bezVieweru) {
    // Welcome mode: the welcome settings (release sources `zdrojVydani`, the built-in key, the
    // executable and download folders, the program version and the title callback
    // NastavTitulokOkna) are handed to the server here once it offers the welcome page.
    (void)zdrojVydani;
  }

  server.PovolZapisZvp(!volby.lenCitanie);

  // Declared after the server and before the HTTP server: on every way out the HTTP server is
  // closed first, then the host (its destructor closes it and waits for its tasks).
  std::unique_ptr<pluginy::Host> host = otvorPluginy(exeDir);
  if (host) server.NastavPluginy(host.get());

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

  if (host) {
    // Plug-ins reach the viewer on this machine, also when it listens on the network.
    host->NastavVerejnuURL(fmt::format("http://127.0.0.1:{}", port));
    host->SpustiZapnute("sluzba");
    if (pocuvanie->nahradny) {
      host->Log().Pisf(
          "port {} je náhradný (uložený je obsadený) — URL služieb v DGN nebudú sedieť", port);
    }
  }

  Obsluhovanie obsluhovanie(server, std::move(pocuvanie->posluchac));

  const std::string titulokOkna =
      !bezVieweru ? server.Titulok()
                    : fmt::format("{} {}", zaklad::zostava::Produkt, zaklad::zostava::Verzia);

  if (volby.server) {
    CakanieNaSignal stop(*signaly, [&obsluhovanie] { obsluhovanie.Zastav(); });
    std::fwrite(url.data(), 1, url.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return obsluhovanie.CakajNaKoniec();
  }
  // New-window requests of the page may open the product website's HTTPS pages.
  if (!volby.prehliadac && otvorOkno(url, titulokOkna, stranaWebuProduktu)) return {};
  if (auto ok = otvorPrehliadac(url); !ok) {
    return zaklad::Zlyhanie(zaklad::Obalf(
        ok.error(), "prehliadač sa nepodarilo otvoriť: {}\n\nOtvor ručne: {}", ok.error(), url));
  }
  return obsluhovanie.CakajNaKoniec();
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
