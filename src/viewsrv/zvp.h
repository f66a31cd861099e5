#pragma once
// The sidecar endpoints under /zvp/: list, file, create, config and write.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "viewsrv/rodina.h"
#include "viewsrv/server.h"
#include "zaklad/chyba.h"

namespace zvpsrv {
class Sluzba;
}

namespace viewsrv {

class ZvpEndpointy : public Rodina {
 public:
  // A download whose client accepts no byte for this long is broken off: serving a sidecar
  // holds its lock until the last byte, and a client that stops reading would otherwise hold
  // writes and listings of that file for as long as it stays connected.
  static constexpr std::chrono::milliseconds kLimitStiahnutia{30000};

  // `projekty` gives a created sidecar its project: the first one's identifier. `poVytvoreni`,
  // when set, runs after a sidecar was created (the plug-in host learns its new source).
  ZvpEndpointy(zvpsrv::Sluzba& zvp, const std::vector<Projekt>& projekty,
               const std::function<void()>& poVytvoreni,
               std::chrono::milliseconds limitStiahnutia = kLimitStiahnutia)
      : zvp_(zvp), projekty_(projekty), poVytvoreni_(poVytvoreni),
        limitStiahnutia_(limitStiahnutia) {}
  // `cesta` is the path after "zvp/" (the bare "zvp" unchanged).
  void Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) override;

 private:
  // POST create, config and write: read the body's first JSON value and run the service.
  void vytvor(http::Odpoved& o, const http::Poziadavka& p);
  void config(http::Odpoved& o, const http::Poziadavka& p);
  void zapis(http::Odpoved& o, const http::Poziadavka& p);

  zvpsrv::Sluzba& zvp_;
  const std::vector<Projekt>& projekty_;
  const std::function<void()>& poVytvoreni_;
  std::chrono::milliseconds limitStiahnutia_;
};

// The JSON error reply of a failed sidecar operation: a client error with its status and its own
// message, anything else 500 with the error's text.
void zvpChyba(http::Odpoved& o, const zaklad::Chyba& c);

}  // namespace viewsrv
