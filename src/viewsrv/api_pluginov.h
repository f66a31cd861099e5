#pragma once
// The plug-in API's family: /pluginy and below go to the plug-in host's own handler.
#include <string>

#include "pluginy/host.h"
#include "viewsrv/rodina.h"

namespace viewsrv {

class ApiPluginov : public Rodina {
 public:
  explicit ApiPluginov(pluginy::Host& h) : h_(h) {}
  // `cesta` is the path after "pluginy" and one following "/".
  void Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string& cesta) override {
    h_.ServeHTTP(o, r, cesta);
  }

 private:
  pluginy::Host& h_;
};

}  // namespace viewsrv
