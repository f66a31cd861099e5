#pragma once
// The CAD bridge's route family: "cad" and everything below it, handed to the bridge with the
// rest of the path after "cad/".
#include <string>

#include "cadmost/sluzba.h"
#include "viewsrv/rodina.h"

namespace viewsrv {

class CadMost : public Rodina {
 public:
  explicit CadMost(cadmost::Sluzba& most) : most_(most) {}
  void Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string& cesta) override {
    most_.ServeHTTP(o, r, cesta);
  }

 private:
  cadmost::Sluzba& most_;
};

}  // namespace viewsrv
