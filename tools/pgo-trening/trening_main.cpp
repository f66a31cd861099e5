// zv-pgo-trening: the training run of the profile-guided release build. It starts the program
// built with counters (-fprofile-generate) as a bare server with a service plug-in in front of a
// backend of its own, keeps it busy for a few seconds with what it does most in use — proxied
// small GETs on kept-alive connections from several clients at once, now and then a large
// streamed answer, a body sent up and the information document — and then stops it the way a
// user does (SIGINT), so that it writes its counters on the way out. Every answer is checked:
// a training run that went wrong fails instead of leaving a profile of error paths.
//
//   zv-pgo-trening PROGRAM TEST_PLUGIN WORKDIR [SECONDS]
//
// WORKDIR is emptied and holds the program's copy, its plug-in folder and settings. This
// process and the plug-in may be built with counters too; theirs go to WORKDIR/zahodene (through
// GCOV_PREFIX), so that only the program's own work shapes the profile.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/klient.h"
#include "http/server.h"
#include "platforma/proces.h"
#include "zaklad/chyba.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Hodiny = std::chrono::steady_clock;

constexpr std::size_t kMala = 1024;             // the small answer, as a map tile or a WMS reply
constexpr std::size_t kVelka = 8u << 20;        // the large one, streamed
constexpr std::size_t kKusVelkej = 64u << 10;   // written in pieces of this size
constexpr std::size_t kTeloHore = 64u << 10;    // the body sent up
constexpr int kKlientov = 8;

[[noreturn]] void zlyhaj(const std::string& text) {
  std::fprintf(stderr, "zv-pgo-trening: %s\n", text.c_str());
  std::exit(1);
}

// The backend the service plug-in reports: answers as a static file server does (its usual
// fields), an upload echoed back.
void sluzba(http::Odpoved& o, const http::Poziadavka& p) {
  http::Hlavicky& h = o.Hlavicky();
  if (p.cesta == "/wms/mal.bin" || p.cesta == "/wms/velky.bin") {
    const std::size_t n = p.cesta == "/wms/mal.bin" ? kMala : kVelka;
    h.Nastav("Server", "zv-pgo-trening");
    h.Nastav("Content-Type", "application/octet-stream");
    h.Nastav("Content-Length", std::to_string(n));
    h.Nastav("Last-Modified", "Sat, 19 Dec 2026 20:00:00 GMT");
    h.Nastav("ETag", "\"6765a3c0-" + std::to_string(n) + "\"");
    h.Nastav("Accept-Ranges", "bytes");
    o.ZapisHlavicku(200);
    const std::string kus(std::min(n, kKusVelkej), 'z');
    for (std::size_t poslane = 0; poslane < n; poslane += kus.size()) {
      if (!o.Zapis(kus)) return;
    }
    return;
  }
  if (p.cesta == "/wms/ozvena" && p.metoda == "POST") {
    auto telo = p.CitajTelo(1u << 20);
    if (!telo) {
      o.ZapisHlavicku(400);
      return;
    }
    h.Nastav("Content-Type", "application/octet-stream");
    h.Nastav("Content-Length", std::to_string(telo->size()));
    o.ZapisHlavicku(200);
    (void)o.Zapis(*telo);
    return;
  }
  o.ZapisHlavicku(404);
}

class TeloZoStringu : public http::ZdrojTela {
 public:
  explicit TeloZoStringu(std::string s) : s_(std::move(s)) {}
  http::Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    n = std::min(n, s_.size() - poz_);
    s_.copy(buf, n, poz_);
    poz_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t poz_ = 0;
};

// A port on 127.0.0.1 free a moment ago (the system's pick, released again).
int volnyPort() {
  auto p = http::Posluchac::Pocuvaj("127.0.0.1", 0);
  if (!p) zlyhaj(p.error().Text());
  return p->Port();
}

std::string vUvodzovkach(const std::string& s) {
  std::string v = "'";
  for (char c : s) v += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return v + "'";
}

void zapis(const fs::path& cesta, const std::string& obsah) {
  std::ofstream f(cesta, std::ios::binary);
  f << obsah;
  if (!f.flush()) zlyhaj("cannot write " + cesta.string());
}

// The first line the program prints (its address), read with a deadline.
std::string prvyRiadok(int fd, Hodiny::time_point koniec) {
  std::string riadok;
  for (;;) {
    const auto zostava = std::chrono::duration_cast<std::chrono::milliseconds>(koniec - Hodiny::now());
    if (zostava <= 0ms) zlyhaj("the program printed no address in time");
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, static_cast<int>(zostava.count())) <= 0) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) zlyhaj("the program ended before it printed its address");
    if (c == '\n') return riadok;
    riadok += c;
  }
}

// One client's share of the load until `koniec`; the number of requests, or the first failure.
struct Zataz {
  std::atomic<bool> zlyhala{false};
  std::mutex mu;
  std::string chyba;
  void zlyhanie(std::string text) {
    std::lock_guard<std::mutex> z(mu);
    if (!zlyhala.exchange(true)) chyba = std::move(text);
  }
};

long klient(int port, const http::Spojenia& spojenia, Hodiny::time_point koniec, Zataz& z) {
  const http::Klient k("127.0.0.1", port, spojenia);
  long n = 0;
  while (!z.zlyhala.load(std::memory_order_relaxed) && Hodiny::now() < koniec) {
    http::PoziadavkaKlienta r;
    std::size_t cakane = kMala;
    if (n % 1000 == 999) {
      r.ciel = "/wms/velky.bin";
      cakane = kVelka;
    } else if (n % 500 == 499) {
      r.metoda = "POST";
      r.ciel = "/wms/ozvena";
      r.telo = std::make_shared<TeloZoStringu>(std::string(kTeloHore, 'h'));
      r.dlzkaTela = kTeloHore;
      cakane = kTeloHore;
    } else if (n % 250 == 249) {
      r.ciel = "/info";
      cakane = 0;  // any length
    } else {
      r.ciel = "/wms/mal.bin";
    }
    const std::string ciel = r.ciel;
    auto o = k.Posli(std::move(r));
    if (!o) {
      z.zlyhanie(o.error().Text());
      break;
    }
    if (o->Status() != 200) {
      z.zlyhanie(ciel + " answered " + std::to_string(o->Status()));
      break;
    }
    std::size_t prijate = 0;
    char buf[64 << 10];
    for (;;) {
      auto c = o->Citaj(buf, sizeof buf);
      if (!c) {
        z.zlyhanie(ciel + ": " + c.error().Text());
        return n;
      }
      if (*c == 0) break;
      prijate += *c;
    }
    if (cakane != 0 && prijate != cakane) {
      z.zlyhanie(ciel + " gave " + std::to_string(prijate) + " bytes, not " + std::to_string(cakane));
      break;
    }
    n++;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: zv-pgo-trening PROGRAM TEST_PLUGIN WORKDIR [SECONDS]\n");
    return 2;
  }
  const fs::path program = fs::absolute(argv[1]);
  const fs::path plugin = fs::absolute(argv[2]);
  const fs::path dir = fs::absolute(argv[3]);
  const int sekundy = argc == 5 ? std::atoi(argv[4]) : 5;
  if (sekundy <= 0) zlyhaj("SECONDS must be a positive whole number");
  platforma::IgnorujSigpipe();

  std::error_code ec;
  fs::remove_all(dir, ec);
  const fs::path prog = dir / "prog";
  const fs::path nastavenia = dir / "lad" / "Zorvan" / "ZU_Rezero";
  for (const fs::path& d : {prog / "plugins", nastavenia, dir / "data", dir / "cache", dir / "zahodene"}) {
    fs::create_directories(d, ec);
    if (ec) zlyhaj("cannot create " + d.string() + ": " + ec.message());
  }
  // This process's own counters are not the program's.
  ::setenv("GCOV_PREFIX", (dir / "zahodene").c_str(), 1);

  // The program is copied, so that its plug-in folder beside it is this run's.
  fs::copy_file(program, prog / "zorvan3d", ec);
  if (ec) zlyhaj("cannot copy " + program.string() + ": " + ec.message());

  auto posluchac = http::Posluchac::Pocuvaj("127.0.0.1", 0);
  if (!posluchac) zlyhaj(posluchac.error().Text());
  const int portSluzby = posluchac->Port();
  http::ObsluhaFunkcie obsluha(sluzba);
  http::Server server(obsluha);
  std::thread vlaknoSluzby([&] { (void)server.Obsluhuj(std::move(*posluchac)); });

  zapis(prog / "plugins" / "wms",
        "#!/bin/sh\n"
        "export ZV_TP_ID=wms ZV_TP_DRUH=sluzba ZV_TP_CESTY=/wms ZV_TP_IDENTIFY=port=" +
            std::to_string(portSluzby) + "\nexport GCOV_PREFIX=" + vUvodzovkach((dir / "zahodene").string()) +
            "\nexec " + vUvodzovkach(plugin.string()) + " \"$@\"\n");
  fs::permissions(prog / "plugins" / "wms", fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
  zapis(nastavenia / "pluginy.json", "{\"zapnute\": {\"wms\": true}}\n");

  auto p = platforma::NovyProces((prog / "zorvan3d").string(),
                                 {"-server", "-port", std::to_string(volnyPort()), "-data",
                                  (dir / "data").string()});
  // An empty GCOV_PREFIX: the program's counters go where it was built to put them.
  p->PridajProstredie({"LOCALAPPDATA=" + (dir / "lad").string(),
                       "XDG_CACHE_HOME=" + (dir / "cache").string(), "GCOV_PREFIX="});
  std::mutex muChyb;
  std::string chyby;
  p->ChybyDo([&](std::string_view s) {
    std::lock_guard<std::mutex> z(muChyb);
    chyby.append(s);
  });
  auto vystup = p->RuraVystupu();
  if (!vystup) zlyhaj(vystup.error().Text());
  if (auto s = p->Spusti(); !s) zlyhaj(s.error().Text());
  auto ukonci = [&](const std::string& text) {
    p->Zabi();
    (void)p->Cakaj();
    std::lock_guard<std::mutex> z(muChyb);
    zlyhaj(text + (chyby.empty() ? "" : "\nthe program's error output:\n" + chyby));
  };

  const std::string adresa = prvyRiadok(*vystup, Hodiny::now() + 60s);
  const auto dvojbodka = adresa.find(':', adresa.find("//"));
  const int port = dvojbodka == std::string::npos ? 0 : std::atoi(adresa.c_str() + dvojbodka + 1);
  if (port <= 0) ukonci("no port in the program's address \"" + adresa + "\"");

  // The service starts once the program listens: its first proxied answer is waited for.
  http::Spojenia spojenia;
  const http::Klient k("127.0.0.1", port, spojenia);
  for (const auto koniec = Hodiny::now() + 60s;;) {
    http::PoziadavkaKlienta r;
    r.ciel = "/wms/mal.bin";
    auto o = k.Posli(std::move(r));
    if (o && o->Status() == 200 && o->CitajTelo(kMala)) break;
    if (Hodiny::now() > koniec) ukonci("the service plug-in did not answer through the program");
    std::this_thread::sleep_for(50ms);
  }

  Zataz z;
  std::atomic<long> spolu{0};
  const auto koniec = Hodiny::now() + std::chrono::seconds(sekundy);
  std::vector<std::thread> klienti;
  for (int i = 0; i < kKlientov; i++) {
    klienti.emplace_back([&] { spolu += klient(port, spojenia, koniec, z); });
  }
  for (auto& t : klienti) t.join();
  if (z.zlyhala) ukonci("a request through the program failed: " + z.chyba);

  // Stopped as a user stops it; a program that does not end in time is killed and fails the run
  // (it would write no counters).
  ::kill(p->Pid(), SIGINT);
  std::atomic<bool> skoncil{false};
  std::thread straz([&] {
    for (int i = 0; i < 600 && !skoncil; i++) std::this_thread::sleep_for(100ms);
    if (!skoncil) p->Zabi();
  });
  auto s = p->Cakaj();
  skoncil = true;
  straz.join();
  server.Zavri();
  vlaknoSluzby.join();
  ::close(*vystup);
  if (!s) {
    std::lock_guard<std::mutex> zm(muChyb);
    zlyhaj("the program did not end cleanly after SIGINT (" + s.error().Text() + ")" +
           (chyby.empty() ? "" : "\nits error output:\n" + chyby));
  }
  std::printf("zv-pgo-trening: %ld requests through the program in %d s, then it ended cleanly\n",
              spolu.load(), sekundy);
  return 0;
}
