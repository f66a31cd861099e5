#pragma once
// The service proxy: every path a switched-on service plug-in (kind "sluzba") declares is
// reachable under the viewer's own origin. A request for such a path is forwarded to
// 127.0.0.1 and the service's current port, and the answer comes back as it arrives (bodies
// streamed both ways, event streams flushed, protocol upgrades relayed).
//
// Every call reads the host's plug-ins afresh, so a service switched on, restarted on another
// port or switched off is followed at once. The only state of the proxy's own is its pool of
// idle kept-alive connections to the services (by port), closed with the proxy.
//
//   auto proxy = sluzby::Nova(host, host.M().Log);
//   if (proxy->Plugin("/" + p) != nullptr) proxy->ServeHTTP(o, r);
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/klient.h"
#include "http/server.h"
#include "pluginy/host.h"
#include "protokol/protokol.h"
#include "zaklad/json.h"
#include "zaklad/loger.h"

namespace sluzby {

// One switched-on service, as the information document lists it.
struct InfoSluzba {
  std::string ID;                      // "id": the snapshot's identifier
  std::string Nazov;                   // "nazov": the manifest's name, else the identifier
  std::string Stav;                    // "stav": the snapshot's state text
  std::vector<std::string> Cesty;      // "cesty": as declared; null when there are none
  std::vector<protokol::Vrstva> Vrstvy;  // "vrstvy": left out when empty
};

zaklad::ordered_json Json(const InfoSluzba& s);

// The 502 body of the proxy's own failures: {"chyba": {"kod": "SLUZBA_NEDOSTUPNA", "sprava":
// id + ": " + sprava}, "ok": false}.
void nedostupna(http::Odpoved& o, std::string_view id, std::string_view sprava);

class Proxy {
 public:
  // Over the host (which outlives the proxy), logging to `log` (the host's logger; null
  // discards).
  Proxy(pluginy::Host& h, std::shared_ptr<zaklad::Loger> log)
      : h_(h), log_(log ? std::move(log) : zaklad::Loger::Zahod()) {}

  // The first switched-on service (in the host's order) that declares `cesta` itself or a
  // leading part of it that ends just before a "/"; nullptr when none does. Compared exactly,
  // with no normalisation of either side.
  pluginy::Plugin* Plugin(std::string_view cesta) const;
  // Plugin("/" + p), without making that path.
  pluginy::Plugin* PluginPodLomkou(std::string_view p) const;
  // One entry per switched-on service, in the host's order.
  std::vector<InfoSluzba> Info() const;
  // Guards, resolves and forwards one request.
  void ServeHTTP(http::Odpoved& o, const http::Poziadavka& p) const;

 private:
  pluginy::Plugin* najdi(std::string_view cesta, bool podLomkou) const;

  pluginy::Host& h_;
  std::shared_ptr<zaklad::Loger> log_;
  http::Spojenia spojenia_;
};

std::unique_ptr<Proxy> Nova(pluginy::Host& h, std::shared_ptr<zaklad::Loger> log);

}  // namespace sluzby
