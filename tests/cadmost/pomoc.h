#pragma once
// The CAD bridge of a test: a plug-in folder (tests/pluginy/pomoc.h), its host, the bridge over
// it and a real HTTP server on 127.0.0.1 that hands "/cad/..." to the bridge; and an event-stream
// client that reads the stream's frames as they come.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cadmost/sluzba.h"
#include "http/pomoc.h"
#include "pluginy/pomoc.h"

namespace cadmost_test {

using namespace std::chrono_literals;
using pluginy_test::CakajNa;
using Env = std::map<std::string, std::string>;

struct Most {
  // `pripravPluginy` fills the plug-in folder before the host opens it.
  explicit Most(const std::function<void(pluginy_test::Zostava&)>& pripravPluginy,
                const std::function<void(pluginy::Moznosti&)>& uprav = {});
  // The server goes first (its connections, streams included, are dropped), then the bridge,
  // then the host.
  ~Most();
  int Port() const { return srv->Port(); }
  // Switches the plug-in on and starts it.
  void Spusti(const std::string& id);

  pluginy_test::Zostava z;
  std::unique_ptr<pluginy::Host> h;
  std::unique_ptr<cadmost::Sluzba> most;
  // What the server does with a request below "/cad/" (the rest of the path); the bridge unless
  // a test puts something in between. Set before the first request.
  std::function<void(http::Odpoved&, const http::Poziadavka&, const std::string&)> obsluha;
  std::unique_ptr<testhttp::BeziaciServer> srv;
};

// A client of one event stream on its own connection.
class SseKlient {
 public:
  // Connects and sends GET `ciel`; the reply's header is read by Status. `okno`, when not 0,
  // is the socket's receive buffer (a client that takes little at a time).
  explicit SseKlient(int port, const std::string& ciel = "/cad/udalosti", int okno = 0);
  ~SseKlient();
  SseKlient(const SseKlient&) = delete;
  SseKlient& operator=(const SseKlient&) = delete;

  // The reply's status and header (read once; 0 when none came in time).
  int Status();
  const std::string& Hlavicka() const { return hlavicka_; }
  // The next frame, its two closing line feeds included; nullopt when none came within `limit`
  // or the stream ended.
  std::optional<std::string> Ramec(std::chrono::milliseconds limit = 10s);
  // Closes the connection.
  void Zavri();

 private:
  bool citaj(std::chrono::steady_clock::time_point dokedy);
  bool rozkuskuj();

  int fd_ = -1;
  int status_ = -1;
  std::string hlavicka_;
  std::string surove_;  // bytes read, not yet taken apart
  std::string telo_;    // the body after its chunk framing was removed
};

}  // namespace cadmost_test
