#pragma once
// The plug-in host: the executables of one folder, each asked for its manifest once, started as
// a conversation process on demand, identified, pinged, restarted after a crash with a growing
// pause, and stopped gracefully or by force.
//
//   auto h = pluginy::Host::Otvor(dir, pluginy::Predvolene());   // nullptr: folder unreadable
//   pluginy::Plugin* p = h->Najdi("acad");
//   p->nastavZapnuty(true);
//   if (auto r = p->Spusti(); !r) ...;
//   auto v = p->Zavolaj("getActiveFile", "");                      // raw JSON or protokol::Chyba
//   h->Zavri();                                                     // also done by ~Host
//
// Locks: Host::mu_, Plugin::mu_ and the plug-in's write lock (inside platforma::ZapisRura) are
// never held together; subscribers are called with no lock of the host held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platforma/proces.h"
#include "http/server.h"
#include "platforma/rura.h"
#include "pluginy/konfig.h"
#include "pluginy/moznosti.h"
#include "pluginy/stav.h"
#include "pluginy/udalost.h"
#include "protokol/protokol.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace pluginy {

class Host;

// A one-shot signal: raised once, waited for by any number.
class Signal {
 public:
  void Zdvihni();
  // True when it was raised within `d`.
  bool Cakaj(Trvanie d);
  bool CakajDo(std::chrono::steady_clock::time_point t);
  void Cakaj();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hore_ = false;
};

class Plugin {
 public:
  Plugin(Host& h, protokol::Manifest manifest, std::string exe);
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // As printed by --info (also when validation failed); fixed after Otvor.
  protokol::Manifest Manifest;

  // The manifest error; empty for a usable plug-in.
  const std::string& Chyba() const { return chyba_; }
  const std::string& Exe() const { return exe_; }

  // ---- lifecycle ----
  // Starts the process and identifies it; success also when a process already runs.
  zaklad::Vysledok<void> Spusti();
  // What a switch-on runs in a background task: starts the plug-in only while it is switched on
  // (decided under the plug-in's lock, so a switch-off that came first wins), logging a failure.
  void spustiAlog();
  // Ends a start that failed after the process was launched.
  zaklad::Chyba zlyhalStart(zaklad::Chyba e);
  // Stops the process and starts it again after a pause, unless switched off or stopping.
  void Restartuj();
  // Closes standard input, waits up to Grace, then kills; with `stop` also suppresses restarts.
  void zastavProces(bool stop);

  bool Bezi();
  int Port();
  std::string StavPluginu();
  std::string Subor();
  int Restarty();
  bool Zapnuty();
  void nastavZapnuty(bool zapnuty);
  std::string ChybaStartu();
  // The moment of the last successful identify; nullopt until then.
  std::optional<std::chrono::system_clock::time_point> Od();
  // The plug-in as the API shows it; the effective settings are taken from the host first.
  pluginy::Stav Snimka();

  // ---- requests ----
  // A client's call: the reply's raw `vysledok` (may be empty) or a coded error.
  std::expected<std::string, protokol::Chyba> Zavolaj(std::string_view op, std::string_view args);
  // One request and its reply; every error is a protokol::Chyba (see protokol::NajdiChybu).
  zaklad::Vysledok<protokol::Sprava> zavolaj(std::string_view op, std::string_view args,
                                             Trvanie casovyLimit);
  // For the host's own operations: on success `dekoduj` gets a non-empty `vysledok`.
  zaklad::Vysledok<void> zavolajDo(
      std::string_view op, std::string_view args, Trvanie casovyLimit,
      const std::function<zaklad::Vysledok<void>(std::string_view)>& dekoduj = {});
  void zabudni(std::int64_t cislo);
  // One health check; updates the state and publishes a change.
  void Ping();
  void posliNastav(const zaklad::json& nastavenia);
  void posliZdroj(const std::string& cesta);

  // ---- background tasks of one process ----
  void citaj(std::shared_ptr<platforma::Deskriptor> vystup);
  // `precitane` is raised when the reader of this process has stopped.
  void cakajNaKoniec(std::shared_ptr<platforma::Proces> proces, std::shared_ptr<Signal> skoncil,
                     std::shared_ptr<Signal> precitane = nullptr);

  // The longest line read from a plug-in, its line feed included.
  static constexpr std::size_t kMaxRiadok = 4194304;

 private:
  struct Slot {  // holds at most one reply
    std::mutex mu;
    std::condition_variable cv;
    std::optional<protokol::Sprava> odpoved;
    bool zavrety = false;  // the process ended
  };

  std::string kodNedostupny() const;
  Udalost udalostStavu(std::string stav, std::string subor) const;
  zaklad::Vysledok<void> spusti(bool lenZapnuty);
  zaklad::Chyba nedostupny(std::string sprava) const;
  void spracujRiadok(std::string_view riadok);

  std::string exe_;
  Host& h_;
  std::string chyba_;

  std::mutex mu_;
  std::condition_variable zmena_;  // zastavuj or zapnuty changed (wakes a restart pause)
  std::shared_ptr<platforma::Proces> cmd_;
  std::shared_ptr<platforma::ZapisRura> stdin_;
  std::shared_ptr<platforma::Deskriptor> stdout_;
  std::unordered_map<std::int64_t, std::shared_ptr<Slot>> cakajuce_;
  std::int64_t dalsieID_ = 0;
  std::string stav_ = "nedostupny";
  std::string subor_;
  // Written under mu_, read without it as well: a service's port and whether it is switched on
  // are read for every request the proxy passes on, by several threads at once.
  std::atomic<int> port_{0};
  std::optional<std::chrono::system_clock::time_point> od_;
  int timeouty_ = 0;
  int restarty_ = 0;
  bool zastavuj_ = false;
  std::shared_ptr<Signal> skoncil_;
  std::atomic<bool> zapnuty_{false};  // written under mu_ (see port_)
  std::string chybaStartu_;
  // The process whose start (up to the end of identify) is under way. Its start decides what
  // follows an end in that time: a failed one stops it, a successful one restarts it.
  std::shared_ptr<platforma::Proces> startuje_;
  bool odlozenyRestart_ = false;

  friend class Host;
};

class Host {
 public:
  // Scans `dir` (the plug-in folder): every candidate is asked for its manifest; nullptr when
  // the folder cannot be listed. Starts the supervising loop.
  static std::unique_ptr<Host> Otvor(const std::string& dir, Moznosti m);
  // Zavri, then waits for every background task of the host.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Runs `--info` and validates; the manifest as far as it was read, and the error if any.
  std::pair<protokol::Manifest, std::optional<zaklad::Chyba>> manifest(const std::string& cesta);

  // All plug-ins, sorted by identifier; fixed after Otvor.
  const std::vector<std::unique_ptr<Plugin>>& ZoznamPluginov() const { return pluginy_; }
  // The first plug-in with this identifier, or nullptr.
  Plugin* Najdi(std::string_view id) const;
  const Moznosti& M() const { return m_; }
  zaklad::Loger& Log() const { return *m_.Log; }

  // The effective settings of a plug-in: its manifest's defaults overridden by the stored
  // values of the keys it declares; an empty object for an unknown identifier.
  zaklad::json Konfiguracia(std::string_view id);
  void NastavVerejnuURL(std::string url);
  std::string VerejnaURL();
  // Sets the project sidecar path and tells the running services.
  void NastavZdroj(std::string cesta);
  std::string Zdroj();

  // ---- switches and settings (pluginy.json) ----
  // Switches a plug-in on, saves the switch and starts it when its kind is active ("sluzba"
  // always, "cad" after SpustiZapnute("cad")); does not wait for the start.
  zaklad::Vysledok<void> Zapni(std::string_view id);
  // Switches a plug-in off, saves the switch and stops its process; returns once it has ended.
  zaklad::Vysledok<void> Vypni(std::string_view id);
  // Validates and stores setting values (a JSON object) and tells a running plug-in.
  zaklad::Vysledok<void> NastavKonfiguraciu(std::string_view id, const zaklad::json& zmeny);
  // Activates a kind and starts its switched-on plug-ins that do not run.
  void SpustiZapnute(const std::string& druh);

  // ---- snapshots and the HTTP API ----
  std::vector<pluginy::Stav> Pluginy();
  // Only plug-ins without a manifest error.
  std::vector<InfoPlugin> Info();
  // The API under /pluginy; `rest` is the path after "pluginy/" ("" for the list).
  void ServeHTTP(http::Odpoved& o, const http::Poziadavka& p, const std::string& rest);

  // Adds a subscriber; it gets every event, in the publishing task, with no host lock held.
  void Odoberaj(std::function<void(const Udalost&)> odberatel);
  void publikuj(const Udalost& u);

  // Stops the supervising loop and every plug-in (in parallel), then the watcher. Idempotent.
  void Zavri();
  bool Zavrety() const { return zavrety_; }

  // The supervising loop: pings every running plug-in each PingInterval.
  void dohlad();
  // Runs f in a background task that the host waits for before it goes.
  void uloha(std::function<void()> f);
  // Waits until no background task runs (readers and waiters of running processes included).
  void pockajNaUlohy();

 private:
  explicit Host(Moznosti m) : m_(std::move(m)) {}
  // Saves konfig_ (called under mu_); a failure is logged with `dovetok` after it.
  void ulozAlog(std::string_view dovetok);

  Moznosti m_;
  std::vector<std::unique_ptr<Plugin>> pluginy_;

  std::mutex mu_;
  Konfig konfig_;
  std::set<std::string> aktivne_;  // kinds activated by SpustiZapnute; never shrinks
  std::vector<std::function<void(const Udalost&)>> odberatelia_;
  std::string verejnaURL_;
  std::string zdroj_;
  Signal stop_;
  std::atomic<bool> zavrety_{false};
  std::thread dohladVlakno_;

  std::mutex ulohyMu_;
  std::condition_variable ulohyCv_;
  int ulohy_ = 0;
};

// Checks a manifest; the first failed check's error.
zaklad::Vysledok<void> OverManifest(const protokol::Manifest& m);

}  // namespace pluginy
