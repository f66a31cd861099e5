// zv-cad-ukazka: an example CAD adapter. It speaks the plug-in protocol as a plug-in of kind
// "cad" and stands in for a CAD program of its own: a drawing is open and changes every few
// seconds (a ping reports it, so the host's state events carry it to the viewer), objects are
// selected in it, and "flyTo" moves its view. Each change is also pushed as an event ("vykres",
// "vyber", "pohlad"), so a viewer following the CAD bridge's event stream sees them live.
//
//   zv-cad-ukazka --info     prints the manifest
//   zv-cad-ukazka            the conversation: one JSON request per line on standard input
//
// Settings (ZV_PLUGIN_KONFIG at start, "nastav" later): "interval" — seconds between drawing
// changes (1 to 3600, default 4).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protokol/protokol.h"
#include "zaklad/json.h"

namespace {

using zaklad::json;
using Hodiny = std::chrono::steady_clock;

const std::vector<std::string> kVykresy = {"Pôdorys 1.NP.dwg", "Rez A-A.dwg", "Situácia.dwg",
                                           "Pohľad východný.dwg"};

protokol::Manifest manifest() {
  protokol::Manifest m;
  m.Protokol = 1;
  m.Druh = "cad";
  m.ID = "ukazka-cad";
  m.Nazov = "Ukážkový CAD (simulácia)";
  m.CAD = "UkážkaCAD";
  m.Verzie = {"2026"};
  m.Jadro = {"ping", "identify", "getActiveFile", "flyTo", "getSelection"};
  protokol::Pole p;
  p.Kluc = "interval";
  p.Typ = "cislo";
  p.Nazov = "Zmena výkresu každých (s)";
  p.Default = 4;
  p.Min = 1;
  p.Max = 3600;
  m.Konfiguracia.push_back(p);
  return m;
}

// What the simulated CAD program holds.
class Cad {
 public:
  void NastavInterval(const json& nastavenia) {
    const json* i = zaklad::Kluc(nastavenia, "interval");
    if (i == nullptr || !i->is_number()) return;
    double s = i->get<double>();
    if (s < 1 || s > 3600) return;
    std::lock_guard<std::mutex> z(mu_);
    interval_ = std::chrono::milliseconds(static_cast<long long>(s * 1000));
    novyInterval_ = true;
    cv_.notify_all();
  }

  std::string Vykres() {
    std::lock_guard<std::mutex> z(mu_);
    return kVykresy[vykres_];
  }

  json Vyber() {
    std::lock_guard<std::mutex> z(mu_);
    return vyber();
  }

  json Pohlad(const json& ciel) {
    std::lock_guard<std::mutex> z(mu_);
    pohlad_ = ciel;
    return pohlad_;
  }

  // Opens the next drawing every interval, with a new selection in it; `zmena` gets each.
  template <class F>
  void Bez(F zmena) {
    std::unique_lock<std::mutex> z(mu_);
    auto dalsia = Hodiny::now() + interval_;
    while (true) {
      if (cv_.wait_until(z, dalsia, [&] { return novyInterval_; })) {
        novyInterval_ = false;
        dalsia = Hodiny::now() + interval_;  // a new interval counts from now
        continue;
      }
      vykres_ = (vykres_ + 1) % kVykresy.size();
      krok_++;
      std::string v = kVykresy[vykres_];
      json s = vyber();
      dalsia = Hodiny::now() + interval_;
      z.unlock();
      zmena(v, s);
      z.lock();
    }
  }

 private:
  json vyber() const {
    json objekty = json::array();
    for (int i = 0; i < 1 + static_cast<int>(krok_ % 3); ++i) {
      objekty.push_back({{"id", std::to_string(100 + krok_ * 3 + i)},
                         {"typ", i == 0 ? "LINE" : "POLYLINE"},
                         {"vrstva", "Zameranie"}});
    }
    return {{"vykres", kVykresy[vykres_]}, {"objekty", objekty}};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::milliseconds interval_{4000};
  bool novyInterval_ = false;
  std::size_t vykres_ = 0;
  std::size_t krok_ = 0;
  json pohlad_ = json::object();
};

std::mutex vystupMu;

void riadok(const protokol::Sprava& s) {
  std::lock_guard<std::mutex> z(vystupMu);
  std::cout << s.Koduj() << '\n' << std::flush;
}

void odpovedz(std::int64_t id, std::string vysledok) {
  protokol::Sprava s;
  s.ID = id;
  s.OK = true;
  s.Vysledok = std::move(vysledok);
  riadok(s);
}

void zlyhaj(std::int64_t id, std::string_view kod, std::string sprava) {
  protokol::Sprava s;
  s.ID = id;
  s.OK = false;
  s.Chyba = protokol::NovaChyba(kod, std::move(sprava));
  riadok(s);
}

void pushni(std::string udalost, const json& data) {
  protokol::Sprava s;
  s.Udalost = std::move(udalost);
  s.Data = zaklad::KodujJson(data);
  riadok(s);
}

json argumenty(const protokol::Ziadost& z) {
  if (z.Args.empty()) return json::object();
  auto j = zaklad::DekodujJson(z.Args);
  return j ? *j : json::object();
}

void vybav(Cad& cad, const protokol::Ziadost& z) {
  const std::string& op = z.Op;
  if (op == "identify") {
    protokol::Identify i;
    i.CAD = "UkážkaCAD";
    i.Verzia = "1.0";
    i.Protokol = 1;
    odpovedz(z.ID, i.Koduj());
  } else if (op == "ping") {
    protokol::Ping p;
    p.CAD = true;
    p.Subor = cad.Vykres();
    p.OK = true;
    odpovedz(z.ID, p.Koduj());
  } else if (op == "nastav") {
    cad.NastavInterval(argumenty(z));
    odpovedz(z.ID, "");
  } else if (op == "zdroj") {
    odpovedz(z.ID, "");
  } else if (op == "getActiveFile") {
    odpovedz(z.ID, zaklad::KodujJson(json{{"subor", cad.Vykres()}}));
  } else if (op == "getSelection") {
    odpovedz(z.ID, zaklad::KodujJson(cad.Vyber()));
  } else if (op == "flyTo") {
    json a = argumenty(z);
    for (const char* k : {"x", "y"}) {
      const json* v = zaklad::Kluc(a, k);
      if (v == nullptr || !v->is_number()) {
        zlyhaj(z.ID, protokol::kZleArgumenty, "flyTo čaká {x, y, z?} v metroch");
        return;
      }
    }
    json pohlad = cad.Pohlad(a);
    odpovedz(z.ID, zaklad::KodujJson(json{{"pohlad", pohlad}}));
    pushni("pohlad", pohlad);
  } else {
    zlyhaj(z.ID, protokol::kNepodporovanaOp, "operáciu " + op + " ukážkový CAD nepozná");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::string_view(argv[1]) == "--info") {
    std::cout << manifest().Koduj() << '\n';
    return 0;
  }
  Cad cad;
  if (const char* k = std::getenv("ZV_PLUGIN_KONFIG")) {
    if (auto j = zaklad::DekodujJson(k)) cad.NastavInterval(*j);
  }
  std::thread([&cad] {
    cad.Bez([](const std::string& vykres, const json& vyber) {
      pushni("vykres", json{{"subor", vykres}});
      pushni("vyber", vyber);
    });
  }).detach();

  // Requests are answered one after another; the end of the input is the host asking us to go.
  std::string r;
  while (std::getline(std::cin, r)) {
    if (r.empty()) continue;
    if (auto z = protokol::Ziadost::Dekoduj(r)) vybav(cad, *z);
  }
  std::_Exit(0);  // the drawing thread sleeps on; no need to wake it
}
