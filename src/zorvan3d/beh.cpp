#include "zorvan3d/beh.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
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

// The write end of the pipe through which the signal handler passes SIGINT and SIGTERM on.
int gSignalRura = -1;

extern "C" void priSignale(int) {
  const int e = errno;
  const char stop = 1;
  (void)!::write(gSignalRura, &stop, 1);
  errno = e;
}

// SIGINT and SIGTERM turned into a stop request instead of ending the process on the spot: from
// construction they are caught (a byte into a pipe, whichever thread the signal lands on) and
// Sleduj runs `stop` on a thread of its own when one came (also one that came before it was
// called). Plug-in processes get the default handling back when they exec.
class ZachytenieSignalov {
 public:
  ZachytenieSignalov() {
    if (::pipe2(rura_, O_CLOEXEC) != 0) return;
    gSignalRura = rura_[1];
    struct sigaction sa {};
    sa.sa_handler = priSignale;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &predtymInt_);
    ::sigaction(SIGTERM, &sa, &predtymTerm_);
  }
  ~ZachytenieSignalov() {
    if (rura_[0] < 0) return;
    Prestan();
    ::sigaction(SIGINT, &predtymInt_, nullptr);
    ::sigaction(SIGTERM, &predtymTerm_, nullptr);
    gSignalRura = -1;
    ::close(rura_[0]);
    ::close(rura_[1]);
  }
  ZachytenieSignalov(const ZachytenieSignalov&) = delete;
  ZachytenieSignalov& operator=(const ZachytenieSignalov&) = delete;

  // Ends the watching thread (before what `stop` touches goes away). Signals that come later
  // are still caught, and change nothing.
  void Prestan() {
    if (!vlakno_.joinable()) return;
    const char koniec = 0;  // wakes the watching thread without a stop
    (void)!::write(rura_[1], &koniec, 1);
    vlakno_.join();
  }

  void Sleduj(std::function<void()> stop) {
    if (rura_[0] < 0) return;
    vlakno_ = std::thread([this, stop = std::move(stop)] {
      char c = 0;
      ssize_t n;
      while ((n = ::read(rura_[0], &c, 1)) < 0 && errno == EINTR) {
      }
      if (n == 1 && c == 1) stop();
    });
  }

 private:
  int rura_[2] = {-1, -1};
  struct sigaction predtymInt_ {};
  struct sigaction predtymTerm_ {};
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
  // server closed, then the plug-ins stopped), with success.
  std::optional<ZachytenieSignalov> signaly;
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
    signaly->Sleduj([&obsluhovanie] { obsluhovanie.Zastav(); });
    std::fwrite(url.data(), 1, url.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    auto koniec = obsluhovanie.CakajNaKoniec();
    signaly->Prestan();
    return koniec;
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
