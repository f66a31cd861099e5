// Serving the data folder's container and sidecar files from disk through the shared
// static-content helper (ranges, HEAD, conditions, Last-Modified).
#include "viewsrv/kontajnery.h"

#include <filesystem>

#include "http/obsah.h"
#include "http/odpovede.h"
#include "zaklad/typy_media.h"

namespace viewsrv {

namespace {

bool jePismeno(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool jeHoleMeno(std::string_view p) {
  if (p.empty() || p == "." || p == "..") return false;
  if (p.find_first_of("/\\") != std::string_view::npos) return false;
  // A drive prefix ("C:") would name another volume on the system the program was first made for.
  return !(p.size() >= 2 && p[1] == ':' && jePismeno(p[0]));
}

void SuboryKontajnerov::Obsluz(http::Odpoved& o, const http::Poziadavka& p,
                               const std::string& cesta) {
  if (!jeHoleMeno(cesta)) {
    http::Zamietni(o, kNenajdene, 404);
    return;
  }
  // Only regular files: a folder, pipe or device of that name is not a container, and a name
  // with a NUL byte in it would name another file.
  // Descriptors of the containers served lately stay open; each request still looks at the
  // path anew (see OtvoreneSubory), so a container replaced or changed is never served stale.
  auto subor = otvorene_.Otvor((std::filesystem::path(dataDir_) / cesta).string());
  if (!subor) {
    http::Zamietni(o, kNenajdene, 404);
    return;
  }
  o.Hlavicky().Nastav("Content-Type", zaklad::kBinarnyTyp);
  o.Hlavicky().Nastav("Cache-Control", "no-cache");
  http::MoznostiObsahu m;
  m.modifikovany = subor->zmenene.sekundy;
  http::ServujObsah(o, p, cesta, http::ObsahSuboru(subor->fd->Fd(), subor->velkost), m);
}

}  // namespace viewsrv
