/*
 * Finds plug-ins by running each candidate file in a folder with --info, checks the manifests they
 * print, and then supervises them until shutdown. Otvor fills and sorts the plug-in list before it
 * starts the supervision thread; after that the list is read without a lock, so it must not
 * change. The lock mu_ guards the settings, the public URL, the source path, the subscribers and
 * the closing flag. Shutdown stops supervision first, then the plug-ins, and the destructor
 * finally waits for background tasks that still use the object.
 */
#include "pluginy/host.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "pluginy/jobobjekt.h"
#include "zaklad/citovanie.h"
#include "zaklad/text.h"

namespace pluginy {

namespace fs = std::filesystem;
using zaklad::Chybaf;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

// ---- Signal ----

void Signal::Zdvihni() {
  // Nothing lowers hore_ again: a wait that begins after this returns at once, so a signal raised
  // early is not lost.
  std::lock_guard<std::mutex> z(mu_);
  hore_ = true;
  cv_.notify_all();
}

bool Signal::Cakaj(Trvanie d) {
  return CakajDo(std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
}

// True when the signal was raised, false when the time ran out first. The predicate also absorbs
// spurious wake-ups.
bool Signal::CakajDo(std::chrono::steady_clock::time_point t) {
  std::unique_lock<std::mutex> z(mu_);
  return cv_.wait_until(z, t, [&] { return hore_; });
}

void Signal::Cakaj() {
  std::unique_lock<std::mutex> z(mu_);
  cv_.wait(z, [&] { return hore_; });
}

// ---- options ----

Moznosti Predvolene() {
  // Sets only the process factory and a log that discards; the other options keep the defaults of
  // Moznosti.
  Moznosti m;
  m.Prikaz = [](const std::string& program, const std::vector<std::string>& argumenty) {
    return platforma::NovyProces(program, argumenty);
  };
  m.Log = zaklad::Loger::Zahod();
  return m;
}

// ---- validation ----

namespace {

constexpr std::string_view kVyhradene[] = {"/", "/cad", "/zvp", "/pluginy", "/info", "/info.json",
                                           "/assets"};
constexpr std::string_view kJadroCad[] = {"ping", "identify", "getActiveFile", "flyTo",
                                          "getSelection"};

// Cuts at the last dot: "a.b.exe" becomes "a.b", and a name without a dot stays whole.
std::string bezPripony(const std::string& meno) {
  auto b = meno.rfind('.');
  return b == std::string::npos ? meno : meno.substr(0, b);
}

// Go's bytes.TrimSpace for the ASCII white space a process prints.
std::string_view orez(std::string_view s) { return zaklad::Orez(s); }

// Collects a stream up to a bound; what comes after is read and dropped.
struct Zberac {
  explicit Zberac(std::size_t max) : max(max) {}
  void operator()(std::string_view kus) {
    // The size test keeps the subtraction from wrapping below zero. With max 10 and 8 bytes held,
    // a piece of 5 adds 2.
    if (text.size() < max) text.append(kus.substr(0, max - text.size()));
  }
  std::size_t max;
  std::string text;
};

}  // namespace

// Returns the first rule broken. The kind is looked up before the version, because the version to
// compare with comes from that entry; it must match exactly.
Vysledok<void> OverManifest(const protokol::Manifest& m) {
  if (m.ID.empty()) return Zlyhanie(zaklad::Chyba("manifest bez id"));
  if (m.ID.find_first_of("/\\ ") != std::string::npos) {
    return Zlyhanie(Chybaf("id {} nesmie mať lomky ani medzery", zaklad::Q(m.ID)));
  }
  if (m.Druh.empty()) return Zlyhanie(zaklad::Chyba("manifest bez druh (cad | sluzba)"));
  auto verzia = protokol::Protokoly().find(m.Druh);
  if (verzia == protokol::Protokoly().end()) {
    return Zlyhanie(Chybaf("neznámy druh {} (cad | sluzba)", zaklad::Q(m.Druh)));
  }
  if (m.Protokol != verzia->second) {
    return Zlyhanie(Chybaf("protokol {}/{}, hostiteľ má {}/{} — plugin sa nespustí", m.Druh,
                           m.Protokol, m.Druh, verzia->second));
  }
  if (m.Druh == "cad") {
    // A cad plug-in must declare all the core operations; one missing is enough to refuse it.
    for (auto op : kJadroCad) {
      if (!m.Vie(op)) return Zlyhanie(Chybaf("manifest nedeklaruje jadro {}", zaklad::Q(op)));
    }
  }
  if (m.Druh == "sluzba") {
    if (m.Cesty.empty()) return Zlyhanie(zaklad::Chyba("služba bez cesty (cesty: [\"/wms\"])"));
    for (const auto& c : m.Cesty) {
      if (!c.starts_with("/") || c.ends_with("/") || c.find("..") != std::string::npos) {
        return Zlyhanie(Chybaf("cesta {}: čakám tvar /meno", zaklad::Q(c)));
      }
      for (auto v : kVyhradene) {
        // Matches whole path segments: "/cad" and "/cad/x" are reserved, "/cadastre" is not. The
        // entry "/" also catches "//x".
        if (c == v || (c.starts_with(v) && c.size() > v.size() && c[v.size()] == '/')) {
          return Zlyhanie(Chybaf("cesta {} je vyhradená vieweru", zaklad::Q(c)));
        }
      }
    }
  }
  for (const auto& p : m.Konfiguracia) {
    if (p.Kluc.empty()) return Zlyhanie(zaklad::Chyba("pole konfigurácie bez kľúča"));
    if (p.Typ != "bool" && p.Typ != "cislo" && p.Typ != "text" && p.Typ != "vyber") {
      return Zlyhanie(Chybaf("pole {}: neznámy typ {} (bool | cislo | text | vyber)", p.Kluc,
                             zaklad::Q(p.Typ)));
    }
  }
  return {};
}

// ---- discovery ----

std::pair<protokol::Manifest, std::optional<zaklad::Chyba>> Host::manifest(
    const std::string& cesta) {
  // On failure the error is set; the manifest beside it is filled only when it was decoded but
  // broke a rule, so that the caller can still list the plug-in under its own id.
  auto p = m_.Prikaz(cesta, {"--info"});
  // Bounds on what is kept: a manifest is small, and standard error only goes into a message.
  auto vystup = std::make_shared<Zberac>(16u << 20);
  auto chyby = std::make_shared<Zberac>(64u << 10);
  // The collector is shared through a pointer because std::function copies its callable; a
  // collector held by value would fill a copy and leave this one empty.
  p->VystupDo([vystup](std::string_view k) { (*vystup)(k); });
  p->ChybyDo([chyby](std::string_view k) { (*chyby)(k); });
  if (auto r = p->Spusti(); !r) return {{}, zaklad::Obalf(r.error(), "--info: {}", r.error())};

  Signal hotovo;
  Vysledok<void> koniec;
  // Cakaj has no time limit of its own, so it runs on a thread while this one waits on the signal
  // with a limit.
  std::thread cakanie([&] {
    koniec = p->Cakaj();
    hotovo.Zdvihni();
  });
  if (!hotovo.Cakaj(m_.Info)) {
    // Killing makes Cakaj return, which lets the join end. The join can't be skipped: the thread
    // writes to koniec and hotovo on this stack.
    p->Zabi();
    cakanie.join();
    return {{}, Chybaf("--info neodpovedal do {}", zaklad::Trvanie(m_.Info))};
  }
  cakanie.join();
  if (!koniec) {
    return {{}, Chybaf("--info skončil: {} ({})", koniec.error(), orez(chyby->text))};
  }
  // Read only after Cakaj has returned, when the last piece of output has been handed over.
  auto man = protokol::Manifest::Dekoduj(orez(vystup->text));
  if (!man) return {{}, zaklad::Obalf(man.error(), "--info nie je JSON manifest: {}", man.error())};
  if (auto r = OverManifest(*man); !r) return {std::move(*man), r.error()};
  return {std::move(*man), std::nullopt};
}

// Returns null when the folder can't be read. A single bad plug-in doesn't fail the call; it is
// kept in the list with its error.
std::unique_ptr<Host> Host::Otvor(const std::string& dir, Moznosti m) {
  if (!m.Prikaz) m = Predvolene();
  if (!m.Log) m.Log = zaklad::Loger::Zahod();

  std::vector<std::string> mena;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return nullptr;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return nullptr;
    mena.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end one, so the loop stops without reaching its
  // own check; the error is caught here.
  if (ec) return nullptr;
  // Directory order is unspecified. Sorting makes the same file win each time when two plug-ins
  // share an id.
  std::sort(mena.begin(), mena.end());

  std::unique_ptr<Host> h(new Host(std::move(m)));
  h->m_.job = novyJobObjekt(*h->m_.Log);
  h->konfig_ = nacitajKonfig(h->m_.KonfigCesta);

  std::set<std::string> idcka;
  for (const auto& meno : mena) {
    const std::string cesta = (fs::path(dir) / meno).string();
    // Symbolic links are followed; an entry whose target cannot be read is no folder.
    struct stat st {};
    const bool citatelny = ::stat(cesta.c_str(), &st) == 0;
    if (citatelny && S_ISDIR(st.st_mode)) continue;
    // A name ending in .exe, in any letter case, is enough even without an execute bit; other
    // names need a regular file with at least one execute bit.
    const bool kandidat = zaklad::MalePismena(meno).ends_with(".exe") ||
                          (citatelny && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0);
    if (!kandidat) continue;

    auto [man, chyba] = h->manifest(cesta);
    if (!chyba && idcka.contains(man.ID)) {
      chyba = Chybaf("duplicitné id {} (už ho má iný plugin)", zaklad::Q(man.ID));
    }
    auto p = std::make_unique<Plugin>(*h, std::move(man), cesta);
    if (chyba) {
      if (p->Manifest.ID.empty()) p->Manifest.ID = bezPripony(meno);
      p->chyba_ = chyba->Text();
      h->Log().Pisf("[{}] nespustí sa: {}", meno, *chyba);
    } else {
      // Only accepted plug-ins claim their id, so one with a broken manifest doesn't turn a later
      // good one into a duplicate.
      idcka.insert(p->Manifest.ID);
      auto z = h->konfig_.Zapnute.find(p->Manifest.ID);
      // A plug-in that the saved settings don't mention starts switched off.
      p->zapnuty_ = z != h->konfig_.Zapnute.end() && z->second;
      h->Log().Pisf("[{}] plugin {} ({}: {}) zapnutý={}", meno, p->Manifest.ID, p->Manifest.Druh,
                    p->Manifest.Nazov, p->zapnuty_.load());
    }
    h->pluginy_.push_back(std::move(p));
  }
  if (h->pluginy_.empty()) h->Log().Pisf("plugins/ bez pluginu ({} položiek)", mena.size());
  // Rejected plug-ins stay in the list, so ids can repeat; the stable sort keeps those in
  // file-name order, and Najdi returns the first.
  std::stable_sort(h->pluginy_.begin(), h->pluginy_.end(),
                   [](const auto& a, const auto& b) { return a->Manifest.ID < b->Manifest.ID; });
  h->dohladVlakno_ = std::thread([hp = h.get()] { hp->dohlad(); });
  return h;
}

Host::~Host() {
  Zavri();
  // Needed even after an earlier Zavri: the detached tasks hold pointers to this host and its
  // plug-ins.
  pockajNaUlohy();
}

void Host::pockajNaUlohy() {
  std::unique_lock<std::mutex> z(ulohyMu_);
  ulohyCv_.wait(z, [&] { return ulohy_ == 0; });
}

Plugin* Host::Najdi(std::string_view id) const {
  for (const auto& p : pluginy_) {
    if (p->Manifest.ID == id) return p.get();
  }
  return nullptr;
}

// ---- values passed to plug-ins ----

zaklad::json Host::Konfiguracia(std::string_view id) {
  zaklad::json out = zaklad::json::object();
  Plugin* p = Najdi(id);
  if (p == nullptr) return out;
  std::lock_guard<std::mutex> z(mu_);
  auto ulozene = konfig_.Konfiguracia.find(std::string(id));
  // Walks the declared fields, so a stored key that the manifest no longer declares is left out. A
  // stored value replaces the default: default 80 and stored 90 give 90. A field with neither is
  // absent.
  for (const auto& pole : p->Manifest.Konfiguracia) {
    if (pole.Default) out[pole.Kluc] = *pole.Default;
    if (ulozene != konfig_.Konfiguracia.end() && ulozene->second.is_object()) {
      auto v = ulozene->second.find(pole.Kluc);
      if (v != ulozene->second.end()) out[pole.Kluc] = *v;
    }
  }
  return out;
}

void Host::NastavVerejnuURL(std::string url) {
  std::lock_guard<std::mutex> z(mu_);
  verejnaURL_ = std::move(url);
}

std::string Host::VerejnaURL() {
  std::lock_guard<std::mutex> z(mu_);
  return verejnaURL_;
}

void Host::NastavZdroj(std::string cesta) {
  {
    std::lock_guard<std::mutex> z(mu_);
    zdroj_ = cesta;
  }
  for (const auto& p : pluginy_) {
    if (p->Chyba().empty() && p->Manifest.Druh == "sluzba" && p->Bezi()) {
      // The path is captured by value, as this call may return before the task runs.
      uloha([pp = p.get(), cesta] { pp->posliZdroj(cesta); });
    }
  }
}

std::string Host::Zdroj() {
  std::lock_guard<std::mutex> z(mu_);
  return zdroj_;
}

// ---- events ----

void Host::Odoberaj(std::function<void(const Udalost&)> odberatel) {
  std::lock_guard<std::mutex> z(mu_);
  odberatelia_.push_back(std::move(odberatel));
}

void Host::publikuj(const Udalost& u) {
  std::vector<std::function<void(const Udalost&)>> kopia;
  {
    std::lock_guard<std::mutex> z(mu_);
    // Subscribers are called on a copy, outside the lock, so one of them may call back into
    // methods that take mu_, such as Odoberaj.
    kopia = odberatelia_;
  }
  for (const auto& f : kopia) f(u);
}

// ---- supervision and shutdown ----

void Host::dohlad() {
  using Hodiny = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<Hodiny::duration>(m_.PingInterval);
  auto tik = Hodiny::now() + interval;
  while (!stop_.CakajDo(tik)) {
    for (const auto& p : pluginy_) {
      if (p->Bezi()) p->Ping();
    }
    // Ticks that fell due during the pass: one waits and is served at once, the rest are
    // dropped; the period keeps its phase.
    tik += interval;
    const auto teraz = Hodiny::now();
    // With a 10 s interval, a tick due at 10 and a pass ending at 37, tik is 20 and moves on by 17
    // / 10 = 1 whole interval to 30. That one is served at once and the next falls at 40. The
    // check for a positive interval avoids dividing by zero.
    if (tik <= teraz && interval.count() > 0) tik += (teraz - tik) / interval * interval;
  }
}

void Host::uloha(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> z(ulohyMu_);
    // Counted before the thread exists, so pockajNaUlohy can't see zero while a task is about to
    // start.
    ++ulohy_;
  }
  std::thread([this, f = std::move(f)] {
    f();
    std::lock_guard<std::mutex> z(ulohyMu_);
    --ulohy_;
    // Notified with the lock held: the waiting destructor can't go on and destroy the condition
    // variable during this call.
    ulohyCv_.notify_all();
  }).detach();
}

void Host::Zavri() {
  {
    std::lock_guard<std::mutex> z(mu_);
    // A second call returns at once, without waiting for the first to finish.
    if (zavrety_) return;
    zavrety_ = true;
  }
  stop_.Zdvihni();
  if (dohladVlakno_.joinable()) {
    // A thread can't join itself, so a close that comes from the supervision thread lets it go
    // instead.
    if (dohladVlakno_.get_id() == std::this_thread::get_id()) {
      dohladVlakno_.detach();
    } else {
      dohladVlakno_.join();
    }
  }
  std::vector<std::thread> zastavenia;
  for (const auto& p : pluginy_) {
    // Stopped in parallel, so closing takes about as long as the slowest plug-in, not the sum of
    // them all.
    zastavenia.emplace_back([pp = p.get()] { pp->zastavProces(true); });
  }
  for (auto& t : zastavenia) t.join();
  // Every plug-in has ended: the watcher has nothing left to kill and goes too (once the last
  // process object that knows it is gone).
  m_.job.reset();
}

}  // namespace pluginy
