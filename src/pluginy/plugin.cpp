/*
 * Runs one plug-in process at a time and matches its replies to the callers waiting for them.
 * spusti launches the process under mu_, hands its output to a reader task and its end to a waiter
 * task, then identifies and pings it. Requests go out as numbered lines; the reader looks the
 * number up in cakajuce_ and fills the caller's slot, while the waiter closes the slots left when
 * the process ends. cmd_ stands for the current process until the waiter clears it, and a stop
 * waits for that waiter's signal. An unasked end or two time-outs in a row lead to Restartuj.
 */
#include "pluginy/host.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "pluginy/jobobjekt.h"
#include "pluginy/zapisovac_logu.h"
#include "zaklad/cas.h"
#include "zaklad/citovanie.h"
#include "zaklad/text.h"
#include "zaklad/utf8.h"

namespace pluginy {

using zaklad::Chybaf;
using zaklad::Vysledok;
using zaklad::Zlyhanie;
using Hodiny = std::chrono::steady_clock;

namespace {

constexpr std::string_view kNedostupny = "nedostupny";

// The host's own operations, which Zavolaj lets through even when the manifest does not declare
// them.
bool hostitelovaOp(std::string_view op) {
  return op == "ping" || op == "identify" || op == "nastav" || op == "zdroj";
}

// The first n characters (UTF-8 runes; a stray byte counts as one) of the text.
std::string_view prvychZnakov(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t r;
    std::size_t d = zaklad::DekodujUtf8(s.substr(i), r);
    // Moving by at least one byte keeps the loop going where the decoder reports 0. For "aáb" and
    // n = 2 the result is 1 + 2 = 3 bytes.
    i += d > 0 ? d : 1;
  }
  return s.substr(0, i);
}

// Go's bytes.TrimSpace for the ASCII white space a process prints.
std::string_view orez(std::string_view s) { return zaklad::Orez(s); }

std::string textChyby(const Vysledok<void>& r) { return r ? "<nil>" : r.error().Text(); }

}  // namespace

Plugin::Plugin(Host& h, protokol::Manifest manifest, std::string exe)
    : Manifest(std::move(manifest)), exe_(std::move(exe)), h_(h) {}

// ---- simple reads ----

bool Plugin::Bezi() {
  std::lock_guard<std::mutex> z(mu_);
  return cmd_ != nullptr;
}
int Plugin::Port() { return port_.load(); }
std::string Plugin::StavPluginu() {
  std::lock_guard<std::mutex> z(mu_);
  return stav_;
}
std::string Plugin::Subor() {
  std::lock_guard<std::mutex> z(mu_);
  return subor_;
}
int Plugin::Restarty() {
  std::lock_guard<std::mutex> z(mu_);
  return restarty_;
}
bool Plugin::Zapnuty() { return zapnuty_.load(); }
void Plugin::nastavZapnuty(bool zapnuty) {
  std::lock_guard<std::mutex> z(mu_);
  zapnuty_ = zapnuty;
  // The value changes under the lock that the pause in Restartuj tests it with, so a switch-off
  // cannot slip between that test and the wait.
  zmena_.notify_all();
}
std::string Plugin::ChybaStartu() {
  std::lock_guard<std::mutex> z(mu_);
  return chybaStartu_;
}
std::optional<std::chrono::system_clock::time_point> Plugin::Od() {
  std::lock_guard<std::mutex> z(mu_);
  return od_;
}

Stav Plugin::Snimka() {
  Stav s;
  // The host's lock first, then ours: they are never held together.
  s.Konfiguracia = h_.Konfiguracia(Manifest.ID);
  std::lock_guard<std::mutex> z(mu_);
  s.ID = Manifest.ID;
  s.Druh = Manifest.Druh;
  s.Nazov = Manifest.Nazov.empty() ? Manifest.ID : Manifest.Nazov;
  s.Zapnuty = zapnuty_;
  s.Stav = stav_;
  s.Subor = subor_;
  s.Port = port_;
  if (od_) s.Od = zaklad::CasUTC(*od_);
  s.Restarty = restarty_;
  // A manifest error comes first; the last start error shows only while no process is there.
  s.Chyba = !chyba_.empty() ? chyba_ : (cmd_ ? std::string() : chybaStartu_);
  s.Manifest = Manifest;
  return s;
}

// ---- lifecycle ----

Vysledok<void> Plugin::Spusti() { return spusti(false); }

// Returns success without starting when a process is there already, or when lenZapnuty is set and
// the switch is off. Otherwise it blocks until identify and the first ping are done, so it must
// not be called with a lock held.
Vysledok<void> Plugin::spusti(bool lenZapnuty) {
  const std::string& id = Manifest.ID;
  if (!chyba_.empty()) return Zlyhanie(Chybaf("{}: {}", id, chyba_));
  // The host's values first: its lock and ours are never held together.
  const std::string konfig = zaklad::KodujJson(h_.Konfiguracia(id));
  const std::string url = h_.VerejnaURL();
  const std::string zdroj = h_.Zdroj();

  std::shared_ptr<platforma::Proces> proces;
  std::shared_ptr<platforma::Deskriptor> vystup;
  std::shared_ptr<Signal> skoncil;
  {
    std::lock_guard<std::mutex> z(mu_);
    // Held until cmd_ is set, the lock lets only one of several concurrent starts launch a
    // process; the others succeed here, possibly before identify is finished.
    if (cmd_) return {};
    if (lenZapnuty && !zapnuty_) return {};
    // Once the host is closing nothing new starts: Zavri stops what it finds under this lock.
    if (h_.Zavrety()) return Zlyhanie(Chybaf("{}: hostiteľ je zatvorený", id));
    // A new start cancels an earlier stop; left set, the flag would suppress restarts of this
    // process too.
    zastavuj_ = false;
    proces = h_.M().Prikaz(exe_, {});
    proces->PridajProstredie({"ZV_PLUGIN_ID=" + id, "ZV_PLUGIN_KONFIG=" + konfig,
                              "ZU_REZERO_URL=" + url, "ZV_PLUGIN_ZDROJ=" + zdroj});
    auto vstupFd = proces->RuraVstupu();
    if (!vstupFd) return Zlyhanie(vstupFd.error());
    auto vstup = std::make_shared<platforma::ZapisRura>(*vstupFd);
    auto vystupFd = proces->RuraVystupu();
    if (!vystupFd) return Zlyhanie(vystupFd.error());
    vystup = std::make_shared<platforma::Deskriptor>(*vystupFd);
    auto zapisovac = std::make_shared<zapisovacLogu>(id, h_.M().Log);
    proces->ChybyDo([zapisovac](std::string_view k) { zapisovac->Write(k); });
    if (auto r = proces->Spusti(); !r) {
      chybaStartu_ = r.error().Text();
      return Zlyhanie(zaklad::Obalf(r.error(), "{}: {}", id, r.error()));
    }
    // Being without the watcher does not fail the start; it is only logged.
    if (auto r = priradDoJobu(h_.M().job, *proces); !r) {
      h_.Log().Pisf("[{}] Job Object: {} — plugin prežije tvrdý pád servera", id, r.error());
    }
    cmd_ = proces;
    startuje_ = proces;
    odlozenyRestart_ = false;
    stdin_ = std::move(vstup);
    stdout_ = vystup;
    // Each process gets its own signal, so whoever waits for an old process to end is not misled
    // by a newer one.
    skoncil = skoncil_ = std::make_shared<Signal>();
    timeouty_ = 0;
    port_ = 0;
  }
  h_.Log().Pisf("[{}] spustený (pid {})", id, proces->Pid());
  auto precitane = std::make_shared<Signal>();
  // The task holds its own reference to the output, which therefore stays open for reading even
  // after the waiter has dropped stdout_.
  h_.uloha([this, vystup, precitane] {
    citaj(vystup);
    precitane->Zdvihni();
  });
  h_.uloha([this, proces, skoncil, precitane] {
    cakajNaKoniec(proces, skoncil, precitane);
  });

  protokol::Identify ident;
  // The reader must be running by now, because the reply to identify arrives through it.
  auto r = zavolajDo("identify", "", h_.M().Identify, [&](std::string_view v) -> Vysledok<void> {
    auto d = protokol::Identify::Dekoduj(v);
    if (!d) return Zlyhanie(d.error());
    ident = std::move(*d);
    return {};
  });
  if (!r) return Zlyhanie(zlyhalStart(zaklad::Obalf(r.error(), "identify zlyhal: {}", r.error())));
  // at() throws for a kind missing from the table, so the manifest's kind must be a known one. The
  // version must match exactly; a newer one is refused as well.
  const int verzia = protokol::Protokoly().at(Manifest.Druh);
  if (ident.Protokol != verzia) {
    return Zlyhanie(zlyhalStart(Chybaf("identify hlási protokol {}, hostiteľ má {}/{}",
                                       ident.Protokol, Manifest.Druh, verzia)));
  }
  if (Manifest.Druh == "sluzba" && ident.Port < 1) {
    return Zlyhanie(zlyhalStart(zaklad::Chyba("služba v identify nehlási port")));
  }
  bool restart;
  {
    std::lock_guard<std::mutex> z(mu_);
    od_ = std::chrono::system_clock::now();
    port_ = ident.Port;
    chybaStartu_.clear();
    startuje_.reset();
    // The process may have ended after answering identify but before this point. The waiter then
    // left its decision in odlozenyRestart_, and it is taken once, here.
    restart = std::exchange(odlozenyRestart_, false);
  }
  if (restart) h_.uloha([this] { Restartuj(); });
  h_.Log().Pisf("[{}] identify: {}{} {} (port {})", id, ident.CAD, ident.Sluzba, ident.Verzia,
                ident.Port);
  // Sets the state at once instead of leaving it to the supervising loop; a failed ping does not
  // fail the start.
  Ping();
  return {};
}

void Plugin::spustiAlog() {
  if (auto r = spusti(true); !r) h_.Log().Pisf("[{}] štart zlyhal: {}", Manifest.ID, r.error());
}

// Keeps the error for ChybaStartu, drops a deferred restart and stops with zastavuj_ set, which
// Restartuj and cakajNaKoniec take as a reason not to start again. It returns only after the
// process has ended.
zaklad::Chyba Plugin::zlyhalStart(zaklad::Chyba e) {
  {
    std::lock_guard<std::mutex> z(mu_);
    chybaStartu_ = e.Text();
    startuje_.reset();
    odlozenyRestart_ = false;
  }
  h_.Log().Pisf("[{}] {}", Manifest.ID, e);
  zastavProces(true);
  return zaklad::Obalf(e, "{}: {}", Manifest.ID, e);
}

void Plugin::Restartuj() {
  int n;
  {
    std::lock_guard<std::mutex> z(mu_);
    // Checked before counting, so a restart that is not wanted leaves restarty_ as it was.
    if (zastavuj_ || !zapnuty_) return;
    n = ++restarty_;
  }
  // With false, zastavuj_ stays clear; otherwise the checks around the pause would take this stop
  // for a request to stay down.
  zastavProces(false);
  // The pause grows with the count up to a cap: with a unit of 1 s the third restart waits 3 s,
  // and the thirtieth and later ones 30 s.
  const Trvanie pauza = std::min<Trvanie>(n * h_.M().PauzaRestartu, std::chrono::seconds(30));
  {
    // The pause ends early only when its outcome is known: a switch-off or a stop.
    std::unique_lock<std::mutex> z(mu_);
    zmena_.wait_for(z, pauza, [&] { return zastavuj_ || !zapnuty_; });
    if (zastavuj_ || !zapnuty_) return;
  }
  if (auto r = Spusti(); !r) h_.Log().Pisf("[{}] reštart zlyhal: {}", Manifest.ID, r.error());
}

// Blocks until the waiter has seen the end, so the caller must not hold mu_ and must not be the
// waiter task itself.
void Plugin::zastavProces(bool stop) {
  std::shared_ptr<platforma::Proces> proces;
  std::shared_ptr<platforma::ZapisRura> vstup;
  std::shared_ptr<Signal> skoncil;
  {
    std::lock_guard<std::mutex> z(mu_);
    if (stop) {
      zastavuj_ = true;
      zmena_.notify_all();
    }
    // Copied under the lock and used without it: the waits below may be long, and the waiter needs
    // mu_ to clear cmd_ before it raises the signal.
    proces = cmd_;
    vstup = stdin_;
    skoncil = skoncil_;
  }
  // With no process, stop has still set the flag and woken a restart pause, which then ends
  // without a start.
  if (!proces) return;
  // Closing its standard input is how the plug-in is asked to end on its own; the kill comes only
  // after Grace.
  if (vstup) vstup->Zavri();
  if (skoncil->Cakaj(h_.M().Grace)) return;
  h_.Log().Pisf("[{}] neskončil do {} → kill", Manifest.ID, zaklad::Trvanie(h_.M().Grace));
  proces->Zabi();
  // Has no time limit; it relies on cakajNaKoniec running for this process.
  skoncil->Cakaj();
}

void Plugin::cakajNaKoniec(std::shared_ptr<platforma::Proces> proces,
                           std::shared_ptr<Signal> skoncil, std::shared_ptr<Signal> precitane) {
  auto koniec = proces->Cakaj();
  // Replies the plug-in wrote before it ended still reach their callers: the reader gets to the
  // end of the output first (the process's group is gone, so that end comes at once).
  if (precitane) precitane->Cakaj(h_.M().Grace);
  std::string predtym;
  bool restart = false;
  {
    std::lock_guard<std::mutex> z(mu_);
    // The fields belong to another process or to none, so only the signal for this one is raised.
    if (cmd_ != proces) {
      skoncil->Zdvihni();
      return;
    }
    cmd_.reset();
    stdin_.reset();
    stdout_.reset();
    port_ = 0;
    for (auto& [cislo, slot] : cakajuce_) {
      // Here slot->mu is taken inside mu_. The other methods never take mu_ while holding a slot's
      // lock, and that must stay so or the two orders could deadlock.
      std::lock_guard<std::mutex> zs(slot->mu);
      slot->zavrety = true;
      slot->cv.notify_all();
    }
    cakajuce_.clear();
    predtym = stav_;
    stav_ = kNedostupny;
    subor_.clear();
    // Read under the same lock that clears cmd_: a switch-off or stop made before this moment
    // prevents the restart.
    restart = zapnuty_ && !zastavuj_;
    if (startuje_ == proces) {
      // Ended during its start: the start sequence sees the failure and decides.
      odlozenyRestart_ = restart;
      restart = false;
    }
  }
  // Raised after cmd_ is cleared, so whoever it wakes, such as Vypni, no longer finds this process
  // running.
  skoncil->Zdvihni();
  h_.Log().Pisf("[{}] skončil: {}", Manifest.ID, textChyby(koniec));
  if (predtym != kNedostupny) {
    h_.publikuj(udalostStavu(std::string(kNedostupny), ""));
  }
  // A separate task, because Restartuj sleeps through its pause and the waiter should finish.
  if (restart) h_.uloha([this] { Restartuj(); });
}

// ---- requests ----

Udalost Plugin::udalostStavu(std::string stav, std::string subor) const {
  Udalost u;
  u.Typ = "stav";
  u.Plugin = Manifest.ID;
  u.Druh = Manifest.Druh;
  u.Stav = std::move(stav);
  u.Subor = std::move(subor);
  return u;
}

std::string Plugin::kodNedostupny() const {
  return std::string(Manifest.Druh == "sluzba" ? protokol::kSluzbaNedostupna
                                               : protokol::kCadNedostupny);
}

zaklad::Chyba Plugin::nedostupny(std::string sprava) const {
  return protokol::AkoChyba(protokol::NovaChyba(kodNedostupny(), std::move(sprava)));
}

void Plugin::zabudni(std::int64_t cislo) {
  std::lock_guard<std::mutex> z(mu_);
  cakajuce_.erase(cislo);
}

// Registers a slot under a new number, writes the request line and waits on the slot for a reply,
// the end of the process or the deadline. A reply with ok=false counts as success here; the
// callers judge it.
Vysledok<protokol::Sprava> Plugin::zavolaj(std::string_view op, std::string_view args,
                                           Trvanie casovyLimit) {
  const std::string& id = Manifest.ID;
  // The deadline covers the write as well: a plug-in that stops reading fills its pipe, and
  // then the write is what waits.
  const auto termin =
      Hodiny::now() + std::chrono::duration_cast<Hodiny::duration>(casovyLimit);
  std::int64_t cislo;
  auto slot = std::make_shared<Slot>();
  std::shared_ptr<platforma::ZapisRura> vstup;
  {
    std::lock_guard<std::mutex> z(mu_);
    if (!cmd_) {
      if (zapnuty_) return Zlyhanie(nedostupny(fmt::format("plugin {} nebeží", id)));
      return Zlyhanie(nedostupny(fmt::format(
          "plugin {} je vypnutý — zapni ho v okne CAD alebo v Nastaveniach › Pluginy", id)));
    }
    cislo = ++dalsieID_;
    // Registered under the lock that has just found cmd_ set, so the end of the process will find
    // the slot and close it. It also precedes the write, as a quick reply would otherwise meet no
    // slot and be dropped.
    cakajuce_[cislo] = slot;
    vstup = stdin_;
  }
  auto riadok = protokol::Ziadost{.ID = cislo, .Op = std::string(op), .Args = std::string(args)}
                    .Riadok();
  // A request that cannot be put into a line is the caller's error: nothing is sent and the
  // process is not blamed.
  if (!riadok) {
    zabudni(cislo);
    return Zlyhanie(protokol::AkoChyba(protokol::NovaChyba(
        protokol::kZleArgumenty, fmt::format("plugin {}: {}: {}", id, op, riadok.error()))));
  }
  auto zapis = vstup->Pis(*riadok, termin);
  // A write that ran out of time goes on to the time-out handling below; another write error means
  // the plug-in takes no input and is reported at once.
  if (!zapis && !zapis.error().Je<platforma::ZapisVyprsal>()) {
    zabudni(cislo);
    return Zlyhanie(nedostupny(fmt::format("plugin {} neprijíma: {}", id, zapis.error())));
  }
  if (zapis) {
    std::unique_lock<std::mutex> z(slot->mu);
    slot->cv.wait_until(z, termin, [&] { return slot->odpoved.has_value() || slot->zavrety; });
    // Tested before zavrety, so a reply that came just before the process ended is still
    // delivered.
    if (slot->odpoved) {
      protokol::Sprava s = std::move(*slot->odpoved);
      z.unlock();
      std::lock_guard<std::mutex> zm(mu_);
      // One reply, even ok=false, shows the plug-in is alive and breaks the row of time-outs. The
      // slot's lock is released first, to keep the lock order.
      timeouty_ = 0;
      return s;
    }
    if (slot->zavrety) {
      return Zlyhanie(nedostupny(fmt::format("plugin {} skončil počas operácie {}", id, op)));
    }
  }
  // Time-out (of the reply, or of a write the plug-in did not take in time).
  zabudni(cislo);
  int c;
  {
    std::lock_guard<std::mutex> z(mu_);
    c = ++timeouty_;
  }
  const std::string limit = zaklad::Trvanie(casovyLimit);
  h_.Log().Pisf("[{}] {}: timeout {} ({}. za sebou)", id, op, limit, c);
  // The first time-out gives c = 1 and is only logged; a second with no reply between gives c = 2
  // and orders a restart. It runs as a task so that this caller gets its error without waiting for
  // the stop and the pause.
  if (c >= 2) {
    h_.Log().Pisf("[{}] druhý timeout za sebou → reštart", id);
    h_.uloha([this] { Restartuj(); });
  }
  return Zlyhanie(protokol::AkoChyba(protokol::NovaChyba(
      protokol::kTimeout, fmt::format("plugin {} neodpovedal na {} do {}", id, op, limit))));
}

Vysledok<void> Plugin::zavolajDo(std::string_view op, std::string_view args, Trvanie casovyLimit,
                                 const std::function<Vysledok<void>(std::string_view)>& dekoduj) {
  auto s = zavolaj(op, args, casovyLimit);
  if (!s) return Zlyhanie(s.error());
  if (s->OK.value_or(false)) {
    // An empty result is a success that skips dekoduj, so the caller's variable keeps its initial
    // value.
    if (dekoduj && !s->Vysledok.empty()) return dekoduj(s->Vysledok);
    return {};
  }
  if (s->Chyba) return Zlyhanie(protokol::AkoChyba(*s->Chyba));
  return Zlyhanie(Chybaf("{}: ok=false", op));
}

std::expected<std::string, protokol::Chyba> Plugin::Zavolaj(std::string_view op,
                                                            std::string_view args) {
  if (!Manifest.Vie(op) && !hostitelovaOp(op)) {
    return std::unexpected(protokol::NovaChyba(
        protokol::kNepodporovanaOp,
        fmt::format("plugin {} operáciu {} nedeklaruje", Manifest.ID, zaklad::Q(op))));
  }
  auto s = zavolaj(op, args, h_.M().Op);
  if (!s) {
    // A coded error keeps its code for the client; one without a code becomes kChybaCad.
    if (const protokol::Chyba* c = protokol::NajdiChybu(s.error())) return std::unexpected(*c);
    return std::unexpected(protokol::NovaChyba(protokol::kChybaCad, s.error().Text()));
  }
  if (s->OK.value_or(false)) return std::move(s->Vysledok);
  if (s->Chyba) return std::unexpected(std::move(*s->Chyba));
  return std::unexpected(
      protokol::NovaChyba(protokol::kChybaCad, "plugin vrátil ok=false bez chyby"));
}

void Plugin::Ping() {
  protokol::Ping ping;
  auto r = zavolajDo("ping", "", h_.M().Ping, [&](std::string_view v) -> Vysledok<void> {
    auto d = protokol::Ping::Dekoduj(v);
    if (!d) return Zlyhanie(d.error());
    ping = std::move(*d);
    return {};
  });
  std::string stary, staryS, novy, novyS;
  {
    std::lock_guard<std::mutex> z(mu_);
    stary = stav_;
    staryS = subor_;
    // A failed ping changes the state only when the process is gone. While it runs, the last known
    // state stays, and time-outs are counted in zavolaj.
    if (!r) {
      if (!cmd_) {
        stav_ = kNedostupny;
        subor_.clear();
      }
    } else if (Manifest.Druh == "sluzba") {
      stav_ = "bezi";
      subor_.clear();
    } else if (ping.CAD) {
      stav_ = "pripojeny";
      subor_ = ping.Subor;
    } else {
      stav_ = "bezi_bez_cadu";
      subor_.clear();
    }
    novy = stav_;
    novyS = subor_;
  }
  // Only a change of state or file is published, so the regular pings stay silent for subscribers.
  if (novy == stary && novyS == staryS) return;
  h_.Log().Pisf("[{}] stav {} → {} {}", Manifest.ID, stary, novy, novyS);
  h_.publikuj(udalostStavu(novy, novyS));
}

void Plugin::posliNastav(const zaklad::json& nastavenia) {
  auto r = zavolajDo("nastav", zaklad::KodujJson(nastavenia), h_.M().Op);
  if (r) return;
  const protokol::Chyba* c = protokol::NajdiChybu(r.error());
  // A plug-in may lack this operation; that answer is expected and not logged.
  if (c != nullptr && c->Kod == protokol::kNepodporovanaOp) return;
  h_.Log().Pisf("[{}] nastav: {}", Manifest.ID, r.error());
}

void Plugin::posliZdroj(const std::string& cesta) {
  zaklad::json args = {{"cesta", cesta}};
  auto r = zavolajDo("zdroj", zaklad::KodujJson(args), h_.M().Op);
  if (r) return;
  const protokol::Chyba* c = protokol::NajdiChybu(r.error());
  // As in posliNastav, a plug-in without this operation is passed over silently.
  if (c != nullptr && c->Kod == protokol::kNepodporovanaOp) return;
  h_.Log().Pisf("[{}] zdroj: {}", Manifest.ID, r.error());
}

// ---- reading ----

void Plugin::spracujRiadok(std::string_view riadok) {
  riadok = orez(riadok);
  if (riadok.empty()) return;
  auto s = protokol::Sprava::Dekoduj(riadok);
  if (!s) {
    h_.Log().Pisf("[{}] nečitateľný riadok: {}", Manifest.ID, prvychZnakov(riadok, 120));
    return;
  }
  // A line with a number is treated as a reply even if it names an event too; one with neither is
  // ignored.
  if (s->ID) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard<std::mutex> z(mu_);
      auto it = cakajuce_.find(*s->ID);
      if (it == cakajuce_.end()) return;  // its caller has given up: dropped
      slot = std::move(it->second);
      // Taken out under mu_, a slot gets at most one reply; a second line with the same number is
      // dropped above.
      cakajuce_.erase(it);
    }
    std::lock_guard<std::mutex> z(slot->mu);
    slot->odpoved = std::move(*s);
    slot->cv.notify_all();
    return;
  }
  if (!s->Udalost.empty()) {
    Udalost u;
    u.Typ = "push";
    u.Plugin = Manifest.ID;
    u.Druh = Manifest.Druh;
    u.Udalost = std::move(s->Udalost);
    u.Data = std::move(s->Data);
    h_.publikuj(u);
  }
}

void Plugin::citaj(std::shared_ptr<platforma::Deskriptor> vystup) {
  std::string buf(65536, '\0');
  std::string riadok;  // the start of a line whose end has not come yet
  auto prilis = [&] {
    h_.Log().Pisf("[{}] riadok nad {} B — pokazený protokol", Manifest.ID, kMaxRiadok);
  };
  while (true) {
    ssize_t n = ::read(vystup->fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the output; a read error ends the loop in the same way.
    if (n <= 0) break;
    std::string_view kus(buf.data(), static_cast<std::size_t>(n));
    // Each pass takes one complete line from the chunk. With 4194000 bytes kept from before, a
    // line feed at lf = 303 makes exactly 4194304 and passes, while lf = 304 ends the reading.
    for (std::size_t lf; (lf = kus.find('\n')) != std::string_view::npos; kus.remove_prefix(lf + 1)) {
      // A line with its line feed may take kMaxRiadok bytes.
      if (riadok.size() + lf + 1 > kMaxRiadok) return prilis();
      // A line lying wholly within the chunk is handled without a copy; only one split between
      // reads goes through riadok.
      if (riadok.empty()) {
        spracujRiadok(kus.substr(0, lf));
      } else {
        riadok.append(kus.substr(0, lf));
        spracujRiadok(riadok);
        riadok.clear();
      }
    }
    // The line feed is still to come, so 4194303 bytes may be kept but 4194304 may not. After this
    // return replies no longer arrive, and calls run into their time-outs.
    if (riadok.size() + kus.size() >= kMaxRiadok) return prilis();
    riadok.append(kus);
  }
  // The last line counts even if the plug-in ended without a line feed.
  if (!riadok.empty()) spracujRiadok(riadok);
}

}  // namespace pluginy
