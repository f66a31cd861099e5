#pragma once
// The loaded viewer's files, served from memory: their content types and cache rules.
#include <memory>
#include <string>
#include <string_view>

#include "viewsrv/nacitany_viewer.h"
#include "viewsrv/rodina.h"
#include "viewsrv/vitaj.h"

namespace viewsrv {

// The Content-Type of a viewer file by its extension (case ignored);
// "application/octet-stream" for an unknown or missing extension.
std::string_view mimeTyp(std::string_view meno);

// True for a content-hashed viewer asset ("...-XXXXXXXX.js|css|wasm"), which may be cached for a
// year as immutable.
bool jeHashovanyAsset(std::string_view cesta);

// The Cache-Control value of a viewer file.
std::string_view cacheViewera(std::string_view cesta);

// The viewer files: `cesta` is the routing path, looked up exactly in the loaded viewer. While
// no viewer is loaded in welcome mode, the root is the welcome page.
class SuboryViewera : public Rodina {
 public:
  SuboryViewera(const NacitanyViewer& viewer, const std::unique_ptr<Uvitanie>& vitanie)
      : viewer_(viewer), vitanie_(vitanie) {}
  void Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) override;

 private:
  const NacitanyViewer& viewer_;
  const std::unique_ptr<Uvitanie>& vitanie_;
};

}  // namespace viewsrv
