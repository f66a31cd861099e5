// Serving the viewer's files from memory through the shared static-content helper (ranges,
// HEAD, conditions).
#include "viewsrv/servir.h"

#include <re2/re2.h>

#include "http/obsah.h"
#include "http/odpovede.h"
#include "zaklad/typy_media.h"

namespace viewsrv {

namespace {

const RE2& vzorHashovanehoAssetu() {
  static const RE2 vzor("-[A-Za-z0-9_-]{8}\\.(js|css|wasm)$");
  return vzor;
}

}  // namespace

std::string_view mimeTyp(std::string_view meno) { return zaklad::TypViewera(meno); }

bool jeHashovanyAsset(std::string_view cesta) {
  return RE2::PartialMatch(cesta, vzorHashovanehoAssetu());
}

std::string_view cacheViewera(std::string_view cesta) {
  return jeHashovanyAsset(cesta) ? "public, max-age=31536000, immutable" : "no-cache";
}

void SuboryViewera::Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) {
  // The catalogue is never changed once installed; the thread's hold on it keeps the bytes alive
  // while they are sent. The answer's fields were put together per file when it was installed.
  const auto& zoznam = viewer_.ZoznamVlakna();
  const NacitanyViewer::Subor* subor = nullptr;
  if (zoznam) {
    if (auto it = zoznam->podlaCesty.find(cesta); it != zoznam->podlaCesty.end()) subor = &it->second;
  }
  if (!zoznam && vitanie_ && cesta == "index.html") {
    vitanie_->servirujStranku(o);
    return;
  }
  if (subor == nullptr) {
    http::Zamietni(o, kNenajdene, 404);
    return;
  }
  http::ServujObsah(o, p, subor->obsah);
}

}  // namespace viewsrv
