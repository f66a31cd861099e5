#pragma once
// Route families: the objects the viewer server's route table hands requests to. Each family
// is a small object with a narrow view of the server's state, given to its constructor.
#include <memory>
#include <string>
#include <string_view>

#include "http/server.h"

namespace viewsrv {

// The plain refusal of a path that names nothing here.
inline constexpr std::string_view kNenajdene = "404 page not found";

class Rodina {
 public:
  virtual ~Rodina() = default;
  // Whether the family takes the routing path p at all. Most families take every path their row
  // names; a family that decides for itself (the service proxy: only paths a switched-on
  // service declares) says so here, and a path it does not take goes on to the next row.
  virtual bool Berie(std::string_view p) const {
    (void)p;
    return true;
  }
  // Answers the request. `cesta` is what the row gives the family: the rest of the path after
  // the row's prefix, or the whole routing path (see the table in smerovanie.cpp).
  virtual void Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string& cesta) = 0;
};

// One slot per family the route table hands to. An empty slot is a module that is not there:
// its row answers the row's refusal, or is passed over.
struct Rodiny {
  std::unique_ptr<Rodina> pluginy;     // plug-in API (with a plug-in host)
  std::unique_ptr<Rodina> cad;         // CAD bridge (with a plug-in host)
  std::unique_ptr<Rodina> zvp;         // sidecar endpoints
  std::unique_ptr<Rodina> sluzby;      // service proxy (with a plug-in host)
  std::unique_ptr<Rodina> odkazy;      // telemetry consent and external links
  std::unique_ptr<Rodina> vitanie;     // welcome endpoints (in welcome mode)
  std::unique_ptr<Rodina> info;        // information document
  std::unique_ptr<Rodina> kontajnery;  // container and sidecar files of the data folder
  std::unique_ptr<Rodina> viewer;      // files of the loaded viewer
};

// A slot of Rodiny.
using SlotRodiny = std::unique_ptr<Rodina> Rodiny::*;

}  // namespace viewsrv
