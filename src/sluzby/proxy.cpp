#include "sluzby/proxy.h"

#include <fmt/format.h>

#include "http/klient.h"
#include "http/odpovede.h"
#include "pluginy/stav.h"
#include "pluginy/straz.h"
#include "sluzby/tunel.h"
#include "zaklad/citovanie.h"
#include "zaklad/text.h"

namespace sluzby {

using zaklad::ordered_json;

namespace {

// A plug-in the proxy serves: a service whose manifest was accepted.
bool jeSluzba(const pluginy::Plugin& p) { return p.Manifest.Druh == "sluzba" && p.Chyba().empty(); }

// The declared path c answers for `cesta`: equal, or a leading part followed by "/".
bool odpovedaZa(std::string_view c, std::string_view cesta) {
  return cesta == c || (cesta.size() > c.size() && cesta.starts_with(c) && cesta[c.size()] == '/');
}

// The protocol a request asks to switch to ("websocket"); "" when it asks for none.
std::string ziadanyProtokol(const http::Hlavicky& h) {
  return h.MaToken("Connection", "upgrade") ? h.Hodnota("Upgrade") : std::string();
}

// The header of the 101 reply passed to the viewer: the service's end-to-end fields and the
// two that name the switch.
std::string hlavicka101(const http::Hlavicky& odSluzby, const std::string& protokol) {
  http::Hlavicky h = odSluzby;
  http::ZmazMedzikrokove(h);
  std::string t = "HTTP/1.1 101 Switching Protocols\r\n";
  for (const auto& [k, v] : h.Polozky()) {
    t += k;
    t += ": ";
    t += v;
    t += "\r\n";
  }
  t += "Connection: Upgrade\r\nUpgrade: " + protokol + "\r\n\r\n";
  return t;
}

}  // namespace

ordered_json Json(const InfoSluzba& s) {
  ordered_json o = ordered_json::object();
  o["id"] = s.ID;
  o["nazov"] = s.Nazov;
  o["stav"] = s.Stav;
  if (s.Cesty.empty()) {
    o["cesty"] = nullptr;
  } else {
    o["cesty"] = s.Cesty;
  }
  if (!s.Vrstvy.empty()) {
    ordered_json v = ordered_json::array();
    for (const auto& vrstva : s.Vrstvy) v.push_back(pluginy::ZTextu(vrstva.Koduj()));
    o["vrstvy"] = std::move(v);
  }
  return o;
}

void nedostupna(http::Odpoved& o, std::string_view id, std::string_view sprava) {
  // Keys in ascending order, as a sorted map writes them.
  zaklad::json telo = {{"ok", false},
                       {"chyba", {{"kod", protokol::kSluzbaNedostupna},
                                  {"sprava", fmt::format("{}: {}", id, sprava)}}}};
  http::Json(o, 502, telo);
}

std::unique_ptr<Proxy> Nova(pluginy::Host& h, std::shared_ptr<zaklad::Loger> log) {
  return std::make_unique<Proxy>(h, std::move(log));
}

pluginy::Plugin* Proxy::Plugin(std::string_view cesta) const { return najdi(cesta, false); }
pluginy::Plugin* Proxy::PluginPodLomkou(std::string_view p) const { return najdi(p, true); }

// `podLomkou`: cesta stands for "/" + cesta. A declared path then answers for it when it begins
// with "/" and the rest answers for cesta (a path not beginning with "/" answers for none).
pluginy::Plugin* Proxy::najdi(std::string_view cesta, bool podLomkou) const {
  for (const auto& p : h_.ZoznamPluginov()) {
    if (!jeSluzba(*p) || !p->Zapnuty()) continue;
    for (std::string_view c : p->Manifest.Cesty) {
      if (podLomkou) {
        if (!c.starts_with('/')) continue;
        c.remove_prefix(1);
      }
      if (odpovedaZa(c, cesta)) return p.get();
    }
  }
  return nullptr;
}

std::vector<InfoSluzba> Proxy::Info() const {
  std::vector<InfoSluzba> zoznam;
  for (const auto& p : h_.ZoznamPluginov()) {
    if (!jeSluzba(*p) || !p->Zapnuty()) continue;
    pluginy::Stav s = p->Snimka();
    zoznam.push_back(InfoSluzba{s.ID, s.Nazov, s.Stav, p->Manifest.Cesty, p->Manifest.Vrstvy});
  }
  return zoznam;
}

namespace {

// The service failed before its answer began: the log line and the 502 body.
void neodpoveda(http::Odpoved& o, zaklad::Loger& log, std::string_view id, std::string_view cesta,
                const zaklad::Chyba& c) {
  log.Pisf("[{}] proxy {}: {}", id, cesta, c.Text());
  nedostupna(o, id, "služba neodpovedá: " + c.Text());
}

// A request sent on to its service, and what passing its reply on needs.
struct Odovzdanie {
  http::OdpovedKlienta r;
  std::string id;
  std::string protokol;  // the protocol the viewer asked to switch to, "" for none
  std::shared_ptr<zaklad::Loger> log;
};

// Passes the service's reply on once its header has arrived. Until then the request waits
// without holding a thread where the server lets it (and this goes on when the service's
// socket is readable), else here. `hned`: the request has only just gone out, so nothing of the
// reply is looked for before waiting.
void odovzdaj(http::Odpoved& o, const http::Poziadavka& p, std::shared_ptr<Odovzdanie> d, bool hned) {
  http::OdpovedKlienta& r = d->r;
  const std::string& id = d->id;
  auto zlyhala = [&](const zaklad::Chyba& c) { neodpoveda(o, *d->log, id, p.cesta, c); };
  zaklad::Vysledok<bool> h = false;
  if (!hned) h = r.SkusHlavicku();
  if (!h) {
    zlyhala(h.error());
    return;
  }
  if (!*h) {
    auto dalej = [d](http::Odpoved& o2, const http::Poziadavka& p2) { odovzdaj(o2, p2, d, false); };
    if (r.PockajNaHlavicku(o, std::move(dalej))) return;
    if (auto c = r.CitajHlavicku(); !c) {
      zlyhala(c.error());
      return;
    }
  }

  if (r.Status() == 101) {
    const std::string prepnute = r.Hlavicky().Hodnota("Upgrade");
    if (d->protokol.empty() || !zaklad::RovnakeBezVelkosti(prepnute, d->protokol)) {
      zlyhala(zaklad::Chybaf("služba prepla na protokol {}, žiadaný bol {}", zaklad::Q(prepnute),
                                zaklad::Q(d->protokol)));
      return;
    }
    auto hore = r.Prevezmi();
    if (!hore) {
      zlyhala(hore.error());
      return;
    }
    auto dole = o.Prevezmi();
    if (!dole) {
      zlyhala(dole.error());
      return;
    }
    if (http::detail::PosliVsetko(dole->Fd(), {hlavicka101(r.Hlavicky(), prepnute)})) {
      Prepajaj(*dole, *hore);
    }
    return;
  }

  // The answer has begun: a failure from here on can only end the viewer's connection (a
  // body shorter than it declared closes it).
  if (auto v = r.PrepisDo(o); !v) {
    o.Prerus();
    if (!p.kontext.Skoncil()) d->log->Pisf("[{}] proxy {}: {}", id, p.cesta, v.error().Text());
  }
}

}  // namespace

void Proxy::ServeHTTP(http::Odpoved& o, const http::Poziadavka& p) const {
  if (!pluginy::Straz(o, p, "služba pluginu")) return;
  pluginy::Plugin* sluzba = Plugin(p.cesta);
  if (sluzba == nullptr) {
    http::JsonChyba(o, 404, "žiadna zapnutá služba pre " + p.cesta);
    return;
  }
  const std::string& id = sluzba->Manifest.ID;
  // Read for every request: a restarted service may listen elsewhere now.
  const int port = sluzba->Port();
  if (port == 0) {
    nedostupna(o, id, "služba nebeží (stav " + sluzba->StavPluginu() + ")");
    return;
  }

  auto z = http::PoziadavkaKlienta::Z(p);
  const std::string protokol = ziadanyProtokol(p.hlavicky);
  // The proxy adds no forwarding fields and passes none on: the service sees a request from
  // this machine addressed to itself. Host is set anew below.
  http::ZmazMedzikrokove(z.hlavicky, [](std::string_view m) {
    return zaklad::RovnakeBezVelkosti(m, "Host") || zaklad::RovnakeBezVelkosti(m, "Forwarded") ||
           zaklad::RovnakeBezVelkosti(m, "X-Forwarded-For") || zaklad::RovnakeBezVelkosti(m, "X-Forwarded-Host") ||
           zaklad::RovnakeBezVelkosti(m, "X-Forwarded-Proto");
  });
  if (!protokol.empty()) {
    z.hlavicky.Pridaj("Connection", "Upgrade");
    z.hlavicky.Pridaj("Upgrade", protokol);
  }
  char host[32];
  const auto koniec = fmt::format_to_n(host, sizeof host, "127.0.0.1:{}", port).out;
  z.hlavicky.Pridaj("Host", std::string_view(host, static_cast<std::size_t>(koniec - host)));

  auto r = http::Klient("127.0.0.1", port, spojenia_).Odosli(std::move(z), p.kontext);
  if (!r) {
    neodpoveda(o, *log_, id, p.cesta, r.error());
    return;
  }
  odovzdaj(o, p, std::make_shared<Odovzdanie>(Odovzdanie{std::move(*r), id, protokol, log_}), true);
}

}  // namespace sluzby
