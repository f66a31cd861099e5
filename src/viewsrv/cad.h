#pragma once
// The CAD bridge's family: "cad" and everything below it go to the bridge, with the rest of the
// path after "cad" and one following "/". The family owns the bridge.
#include <memory>
#include <string>
#include <utility>

#include "cadmost/sluzba.h"
#include "viewsrv/rodina.h"

namespace viewsrv {

class CadMost : public Rodina {
 public:
  explicit CadMost(std::unique_ptr<cadmost::Sluzba> most) : most_(std::move(most)) {}
  void Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string& cesta) override {
    most_->ServeHTTP(o, r, cesta);
  }
  cadmost::Sluzba& Most() const { return *most_; }

 private:
  std::unique_ptr<cadmost::Sluzba> most_;
};

}  // namespace viewsrv
