#pragma once
// The program's viewer server over a real plug-in host on 127.0.0.1, with service plug-ins made
// of the test plug-in. A service either answers on its own small responder, or reports the port
// of a server the test runs itself (Backend), so that the test sees what the service received.
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/pomoc.h"
#include "pluginy/host.h"
#include "pluginy/pomoc.h"
#include "spolocne/docasny_priecinok.h"
#include "viewsrv/server.h"

namespace sluzby_test {

using namespace std::chrono_literals;
using pluginy_test::CakajNa;
using testhttp::BeziaciServer;

class SoSluzbami : public ::testing::Test {
 protected:
  // plugins/<id>: a "sluzba" declaring `cesty` (joined by ","); with `port` it reports that
  // port instead of its own responder's.
  void Sluzba(const std::string& id, const std::string& cesty, int port = 0,
              std::map<std::string, std::string> env = {}) {
    env["ZV_TP_ID"] = id;
    env["ZV_TP_DRUH"] = "sluzba";
    env["ZV_TP_CESTY"] = cesty;
    if (port != 0) env["ZV_TP_IDENTIFY"] = "port=" + std::to_string(port);
    zostava.Plugin(id, env);
  }

  // Opens the host over the plug-in folder, attaches it to a viewer server and serves that.
  void Otvor() {
    host = zostava.Otvor();
    ASSERT_TRUE(host);
    host->NastavVerejnuURL("http://127.0.0.1:8471");
    server = viewsrv::Server::New(data.Cesta().string());
    server->NastavPluginy(host.get());
    http = std::make_unique<BeziaciServer>(
        [this](http::Odpoved& o, const http::Poziadavka& p) { server->ServeHTTP(o, p); });
  }

  // Switches a service on and waits until it runs and answers its ping.
  void Zapni(const std::string& id) {
    auto z = host->Zapni(id);
    ASSERT_TRUE(z.has_value()) << z.error().Text();
    pluginy::Plugin* p = host->Najdi(id);
    ASSERT_TRUE(CakajNa([&] { return p->Port() != 0 && p->StavPluginu() == "bezi"; }))
        << zostava.Log();
  }

  int Port() const { return http->Port(); }

  pluginy_test::Zostava zostava;
  spolocne::DocasnyPriecinok data;
  std::unique_ptr<pluginy::Host> host;
  std::unique_ptr<viewsrv::Server> server;
  std::unique_ptr<BeziaciServer> http;
};

}  // namespace sluzby_test
