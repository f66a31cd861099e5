/*
 * Links the host's plug-ins of the kind "cad" with the clients of the event stream and of the
 * operation call. An event from the host becomes one text frame, which is copied into the queue of
 * each connected client; the client's stream takes it from there. Queues, counters and the stop
 * flag sit in a Jadro shared with the host's subscription and the open streams, under one mutex.
 * Calls to the host and its plug-ins are made without that mutex, because delivering an event
 * takes it too.
 */
#include "cadmost/sluzba.h"

#include <utility>

#include "pluginy/host.h"
#include "pluginy/stav.h"
#include "zaklad/citovanie.h"

namespace cadmost {

namespace {

using zaklad::ordered_json;

// A list of texts, or null for an empty one.
ordered_json zoznamAleboNull(const std::vector<std::string>& v) {
  return v.empty() ? ordered_json(nullptr) : ordered_json(v);
}

// The compact object text with a raw JSON member appended (left out when `surove` is empty).
std::string sSurovym(const ordered_json& objekt, std::string_view kluc, std::string_view surove) {
  // The raw text is joined on, not parsed: {"typ":"x"} with the key data and {"a":1} becomes
  // {"typ":"x","data":{"a":1}}. The caller must pass valid JSON.
  std::string text = zaklad::KodujJson(objekt);
  if (surove.empty()) return text;
  text.pop_back();  // the closing brace
  // A length of 1 means only the opening brace is left, so the new member is the first and takes
  // no comma.
  if (text.size() > 1) text += ',';
  text += zaklad::KodujJson(ordered_json(kluc));
  text += ':';
  text += surove;
  text += '}';
  return text;
}

// The payload of one stream event. Plug-ins send their data on one line, but JSON allows a
// carriage return between tokens, which would break the frame's "data:" line: white space
// outside strings is removed.
std::string udalost(std::string_view typ, std::string_view adapter, std::string_view stav,
                    std::string_view subor, std::string_view meno, std::string_view data) {
  ordered_json u;
  u["typ"] = typ;
  u["adapter"] = adapter;
  if (!stav.empty()) u["stav"] = stav;
  if (!subor.empty()) u["subor"] = subor;
  if (!meno.empty()) u["udalost"] = meno;
  std::string kompaktne;
  if (!data.empty()) {
    // Data that cannot be compacted leaves `kompaktne` empty, and the event goes out without its
    // "data" member.
    if (auto k = protokol::Kompaktne(data)) kompaktne = std::move(*k);
  }
  return sSurovym(u, "data", kompaktne);
}

// The frame is built before ponukni takes the mutex, which is then held only while the frame is
// queued.
void ponukniUdalost(Sluzba::Jadro& j, std::string_view typ, std::string_view adapter,
                    std::string_view stav, std::string_view subor, std::string_view meno,
                    std::string_view data) {
  j.ponukni(Ramec(typ, udalost(typ, adapter, stav, subor, meno, data)));
}

}  // namespace

// The lists are always present, as null when empty, while nazov, subor and od are left out when
// empty.
ordered_json Json(const StavAdaptera& s) {
  ordered_json j;
  j["id"] = s.ID;
  if (!s.Nazov.empty()) j["nazov"] = s.Nazov;
  j["cad"] = s.CAD;
  j["verzie"] = zoznamAleboNull(s.Verzie);
  j["jadro"] = zoznamAleboNull(s.Jadro);
  j["schopnosti"] = zoznamAleboNull(s.Schopnosti);
  j["zapnuty"] = s.Zapnuty;
  j["stav"] = s.Stav;
  if (!s.Subor.empty()) j["subor"] = s.Subor;
  if (!s.Od.empty()) j["od"] = s.Od;
  return j;
}

ordered_json Json(const Info& i) {
  // Made an array explicitly, so that no adapters gives [] and not null.
  ordered_json a = ordered_json::array();
  for (const auto& s : i.Adaptery) a.push_back(Json(s));
  ordered_json j;
  j["protokol"] = i.Protokol;
  j["adaptery"] = std::move(a);
  return j;
}

ordered_json Json(const Telemetria& t) {
  ordered_json j;
  j["protokol"] = t.Protokol;
  j["zapnute"] = t.Zapnute;
  j["adaptery"] = t.Adaptery;
  j["klienti"] = t.Klienti;
  j["operacie"] = t.Operacie;
  j["timeouty"] = t.Timeouty;
  j["restarty"] = t.Restarty;
  return j;
}

// `data` must hold no line break, since it gets a single "data:" line; the blank line ends the
// event. The 16 reserved bytes are the fixed parts: 7 + 7 + 2.
std::string Ramec(std::string_view meno, std::string_view data) {
  std::string r;
  r.reserve(meno.size() + data.size() + 16);
  r += "event: ";
  r += meno;
  r += "\ndata: ";
  r += data;
  r += "\n\n";
  return r;
}

// Never waits for a client: it only fills queues and wakes the streams, which do the sending
// themselves after releasing the mutex.
void Sluzba::Jadro::ponukni(const std::string& ramec) {
  std::lock_guard<std::mutex> z(mu);
  for (const auto& k : klienti) {
    // A client whose queue is full misses this frame; the others still get it.
    if (k->rad.size() >= kRad) continue;
    k->rad.push_back(ramec);
    k->cv.notify_one();
  }
}

Sluzba::Sluzba(pluginy::Host& h) : h_(h) {}

std::unique_ptr<Sluzba> Sluzba::Nova(pluginy::Host* h) {
  if (h == nullptr) return nullptr;
  std::unique_ptr<Sluzba> s(new Sluzba(*h));
  // The subscription outlives the bridge (the host has no unsubscribe): it holds the shared
  // state only.
  h->Odoberaj([j = s->j_](const pluginy::Udalost& u) {
    // The subscription also reports plug-ins of other kinds. Once the bridge is gone `klienti` is
    // empty, so late events reach nobody.
    if (u.Druh != "cad") return;
    ponukniUdalost(*j, u.Typ, u.Plugin, u.Stav, u.Subor, u.Udalost, u.Data);
  });
  return s;
}

// The order matters: Zastav makes the streams end, and each removes its client on leaving. Waiting
// for the last one keeps a stream from using a destroyed bridge; without the stop, one connected
// client could hold up the wait.
Sluzba::~Sluzba() {
  Zastav();
  std::unique_lock<std::mutex> z(j_->mu);
  j_->bezKlientov.wait(z, [&] { return j_->klienti.empty(); });
}

// The flag is set under the mutex, so a stream about to wait cannot miss the wake-up. It is not
// reset: a stream opened later ends after its snapshot. A second call does no harm.
void Sluzba::Zastav() {
  std::lock_guard<std::mutex> z(j_->mu);
  j_->stop = true;
  for (const auto& k : j_->klienti) k->cv.notify_one();
}

// Leaves out plug-ins that carry an error. The pointers own nothing and rely on the host keeping
// its plug-ins.
std::vector<pluginy::Plugin*> Sluzba::adaptery() const {
  std::vector<pluginy::Plugin*> v;
  for (const auto& p : h_.ZoznamPluginov()) {
    if (p->Chyba().empty() && p->Manifest.Druh == "cad") v.push_back(p.get());
  }
  return v;
}

std::vector<StavAdaptera> Sluzba::Adaptery() const {
  std::vector<StavAdaptera> v;
  for (pluginy::Plugin* p : adaptery()) {
    pluginy::Stav s = p->Snimka();
    const protokol::Manifest& m = p->Manifest;
    // The values go in by position, so their order must follow the fields of StavAdaptera. The
    // live ones all come from the one snapshot `s`.
    v.push_back(StavAdaptera{m.ID, s.Nazov, m.CAD, m.Verzie, m.Jadro, m.Schopnosti, s.Zapnuty,
                             s.Stav, s.Subor, s.Od});
  }
  return v;
}

Info Sluzba::Info() const { return cadmost::Info{1, Adaptery()}; }

// Asks the plug-ins themselves, unlike the flag j_->zapnute, which records that Zapni was called;
// false when there are no adapters.
bool Sluzba::Zapnuty() const {
  for (pluginy::Plugin* p : adaptery()) {
    if (p->Zapnuty()) return true;
  }
  return false;
}

// Runs for each new event stream. The flag only keeps the log line from repeating; the host is
// asked to start the plug-ins every time.
void Sluzba::Zapni() {
  bool bolo;
  {
    std::lock_guard<std::mutex> z(j_->mu);
    bolo = j_->zapnute;
    j_->zapnute = true;
  }
  if (!bolo) h_.Log().Pisf("CAD most: aktivujem adaptéry ({} nájdených)", adaptery().size());
  h_.SpustiZapnute("cad");
}

std::expected<std::string, protokol::Chyba> Sluzba::Zavolaj(std::string_view adapter,
                                                            std::string_view op,
                                                            std::string_view args) {
  pluginy::Plugin* p = h_.Najdi(adapter);
  // The same conditions as in adaptery(). A refused call returns before the counter, so it does
  // not show in `operacie`.
  if (p == nullptr || !p->Chyba().empty() || p->Manifest.Druh != "cad") {
    return std::unexpected(
        protokol::NovaChyba(protokol::kZleArgumenty, "neznámy adaptér " + zaklad::Q(adapter)));
  }
  {
    std::lock_guard<std::mutex> z(j_->mu);
    j_->operacie++;
  }
  // The mutex is free during the call, which may last until its time-out; held, it would stop
  // every stream and event.
  auto v = p->Zavolaj(op, args);
  // A time-out counts in both numbers: ten calls with two time-outs give operacie 10 and timeouty
  // 2. Other errors count only as operations.
  if (!v && v.error().Kod == protokol::kTimeout) {
    std::lock_guard<std::mutex> z(j_->mu);
    j_->timeouty++;
  }
  return v;
}

Telemetria Sluzba::Stav() const {
  Telemetria t;
  auto a = adaptery();
  t.Adaptery = static_cast<int>(a.size());
  for (pluginy::Plugin* p : a) t.Restarty += p->Restarty();
  // Taken only after the plug-ins were asked; the four values below then belong to the same
  // moment.
  std::lock_guard<std::mutex> z(j_->mu);
  t.Zapnute = j_->zapnute;
  t.Klienti = static_cast<int>(j_->klienti.size());
  t.Operacie = j_->operacie;
  t.Timeouty = j_->timeouty;
  return t;
}

void Sluzba::publikuj(std::string_view typ, std::string_view adapter, std::string_view stav,
                      std::string_view subor, std::string_view meno, std::string_view data) {
  ponukniUdalost(*j_, typ, adapter, stav, subor, meno, data);
}

}  // namespace cadmost
