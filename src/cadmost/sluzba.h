#pragma once
// The CAD bridge: the viewer's face of the plug-ins of kind "cad" (CAD adapters). It holds no
// adapters of its own; every call reads the host's plug-in list. Its HTTP interface under "cad/"
// (http.cpp) lists the adapters, gives the counters, streams the adapters' events to the viewer as
// Server-Sent Events and calls one operation on one adapter.
//
//   auto most = cadmost::Sluzba::Nova(host);   // nullptr without a host
//   most->ServeHTTP(o, r, "adapters");         // the rest of the path after "cad/"
//
// Events. The bridge subscribes to the host once, when it is made, and turns every event of a
// "cad" plug-in into one ready-made frame that it offers to the queue of every open stream. An
// offer never waits: a queue that holds 64 frames does not get the frame, so a client that does
// not read loses frames instead of holding up the host's tasks or the other clients. Each stream
// writes only from its own request thread, which sleeps on a condition variable until a frame,
// the keep-alive period, the end of its connection (the request's context) or the stop signal.
//
// Lifetime. The bridge lives as long as the program. Its subscription keeps only the shared
// state below alive, so the host may outlive it; its destructor raises the stop signal and waits
// until every stream has left (close the HTTP server first: a stream blocked in a write to a
// client that does not read leaves only when its connection is dropped).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/odpoved.h"
#include "http/poziadavka.h"
#include "protokol/protokol.h"
#include "zaklad/json.h"

namespace pluginy {
class Host;
class Plugin;
}  // namespace pluginy

namespace cadmost {

// One adapter as the viewer sees it.
struct StavAdaptera {
  std::string ID;                       // "id"
  std::string Nazov;                    // "nazov", left out when empty
  std::string CAD;                      // "cad"
  std::vector<std::string> Verzie;      // "verzie", null when none
  std::vector<std::string> Jadro;       // "jadro", null when none
  std::vector<std::string> Schopnosti;  // "schopnosti", null when none
  bool Zapnuty = false;                 // "zapnuty"
  std::string Stav;                     // "stav"
  std::string Subor;                    // "subor", left out when empty
  std::string Od;                       // "od", left out when empty
};

// The adapter list: the reply of "adapters", the first frame of every stream and the "cad" part of
// the information document.
struct Info {
  int Protokol = 1;                   // "protokol"
  std::vector<StavAdaptera> Adaptery;  // "adaptery", [] when none
};

// The counters of "stav".
struct Telemetria {
  int Protokol = 1;           // "protokol"
  bool Zapnute = false;       // "zapnute": the first stream has opened
  int Adaptery = 0;           // "adaptery"
  int Klienti = 0;            // "klienti": open event streams
  std::int64_t Operacie = 0;  // "operacie": operations called on a valid adapter
  std::int64_t Timeouty = 0;  // "timeouty": of those, answered with "TIMEOUT"
  int Restarty = 0;           // "restarty": the adapters' restarts together
};

zaklad::ordered_json Json(const StavAdaptera& s);
zaklad::ordered_json Json(const Info& i);
zaklad::ordered_json Json(const Telemetria& t);

// One event-stream frame: "event: " meno LF "data: " data LF LF.
std::string Ramec(std::string_view meno, std::string_view data);
// The comment a stream sends while nothing happens.
inline constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
// Frames one stream's queue holds; a frame offered to a full queue is dropped for that stream.
inline constexpr std::size_t kRad = 64;

class Sluzba {
 public:
  // nullptr without a host. Otherwise subscribes to the host's events and keeps those of kind
  // "cad".
  static std::unique_ptr<Sluzba> Nova(pluginy::Host* h);
  ~Sluzba();
  Sluzba(const Sluzba&) = delete;
  Sluzba& operator=(const Sluzba&) = delete;

  // Interval of the keep-alive comment on event streams. Set before serving.
  std::chrono::nanoseconds KeepAlive = std::chrono::seconds(15);

  // The endpoints; `zvysok` is the request path after "cad" and one following "/".
  void ServeHTTP(http::Odpoved& o, const http::Poziadavka& r, std::string_view zvysok);

  // The host's plug-ins of kind "cad" without a manifest error, in the host's order.
  std::vector<pluginy::Plugin*> adaptery() const;
  std::vector<StavAdaptera> Adaptery() const;
  cadmost::Info Info() const;
  // True when at least one adapter is switched on.
  bool Zapnuty() const;
  // Switches the bridge on (logged the first time) and asks the host to start the switched-on
  // adapters that do not run.
  void Zapni();
  // Calls one operation on one adapter; its raw result (may be empty) or a coded error.
  std::expected<std::string, protokol::Chyba> Zavolaj(std::string_view adapter, std::string_view op,
                                                      std::string_view args);
  Telemetria Stav() const;
  // Offers one event to every open stream. `data` is raw JSON (may be empty).
  void publikuj(std::string_view typ, std::string_view adapter, std::string_view stav,
                std::string_view subor, std::string_view udalost, std::string_view data);
  // Raises the stop signal: every open stream ends.
  void Zastav();

  // One open event stream's queue.
  struct Klient {
    std::deque<std::string> rad;  // ready-made frames, at most kRad
    std::condition_variable cv;   // a frame, the end of the connection, the stop signal
    bool koniec = false;          // the connection has ended
  };
  // What the host's subscription shares with the bridge.
  struct Jadro {
    mutable std::mutex mu;  // everything below
    std::set<std::shared_ptr<Klient>> klienti;
    std::condition_variable bezKlientov;  // the last stream has left
    bool zapnute = false;
    bool stop = false;
    std::int64_t operacie = 0;
    std::int64_t timeouty = 0;

    void ponukni(const std::string& ramec);
  };

 private:
  explicit Sluzba(pluginy::Host& h);
  void udalosti(http::Odpoved& o, const http::Poziadavka& r);
  void operacia(http::Odpoved& o, const http::Poziadavka& r);

  pluginy::Host& h_;
  std::shared_ptr<Jadro> j_ = std::make_shared<Jadro>();
};

}  // namespace cadmost
