// Serving the viewer's files from memory and the data folder's container and sidecar files
// from disk, both through the shared static-content helper (ranges, HEAD, conditions).
#include "viewsrv/servir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include <re2/re2.h>

#include "http/obsah.h"
#include "http/odpovede.h"
#include "viewsrv/aplikacia.h"
#include "viewsrv/server.h"
#include "zaklad/text.h"

namespace viewsrv {

namespace {

constexpr std::string_view kNenajdene = "404 page not found";

struct Typ {
  std::string_view pripona;
  std::string_view hodnota;
};
constexpr Typ kTypy[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".zvc", "application/octet-stream"},
};
constexpr std::string_view kBinarny = "application/octet-stream";

const RE2& vzorHashovanehoAssetu() {
  static const RE2 vzor("-[A-Za-z0-9_-]{8}\\.(js|css|wasm)$");
  return vzor;
}

bool jePismeno(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string_view mimeTyp(std::string_view meno) {
  std::size_t lomka = meno.find_last_of("/\\");
  std::size_t bodka = meno.rfind('.');
  if (bodka == std::string_view::npos || (lomka != std::string_view::npos && bodka < lomka)) {
    return kBinarny;
  }
  std::string pripona = zaklad::MalePismena(meno.substr(bodka));
  for (const auto& t : kTypy) {
    if (t.pripona == pripona) return t.hodnota;
  }
  return kBinarny;
}

bool jeHashovanyAsset(std::string_view cesta) {
  return RE2::PartialMatch(cesta, vzorHashovanehoAssetu());
}

std::string_view cacheViewera(std::string_view cesta) {
  return jeHashovanyAsset(cesta) ? "public, max-age=31536000, immutable" : "no-cache";
}

bool jeHoleMeno(std::string_view p) {
  if (p.empty() || p == "." || p == "..") return false;
  if (p.find_first_of("/\\") != std::string_view::npos) return false;
  // A drive prefix ("C:") would name another volume on the system the program was first made for.
  return !(p.size() >= 2 && p[1] == ':' && jePismeno(p[0]));
}

void Server::servirujViewer(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) {
  std::shared_ptr<const std::map<std::string, std::string>> subory;
  {
    std::shared_lock zamok(mu_);
    subory = viewerFiles_;
  }
  // The map is never changed once installed; holding it keeps the bytes alive after the lock.
  const std::string* obsah = nullptr;
  if (subory) {
    if (auto it = subory->find(cesta); it != subory->end()) obsah = &it->second;
  }
  if (!subory && vitanie_ && cesta == "index.html") {
    vitanie_->servirujStranku(o);
    return;
  }
  if (obsah == nullptr) {
    http::Zamietni(o, kNenajdene, 404);
    return;
  }
  o.Hlavicky().Nastav("Content-Type", mimeTyp(cesta));
  o.Hlavicky().Nastav("Cache-Control", cacheViewera(cesta));
  http::ServujObsah(o, p, cesta, http::ObsahBajtov(*obsah));
}

void Server::servirujZvc(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) {
  if (!jeHoleMeno(cesta)) {
    http::Zamietni(o, kNenajdene, 404);
    return;
  }
  std::string plna = (std::filesystem::path(dataDir_) / cesta).string();
  int fd = ::open(plna.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    http::Zamietni(o, kNenajdene, 404);
    return;
  }
  struct Zatvor {
    int fd;
    ~Zatvor() { ::close(fd); }
  } zatvor{fd};
  struct stat st{};
  // Only regular files: a folder or a device of that name is not a container.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    http::Zamietni(o, kNenajdene, 404);
    return;
  }
  auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  o.Hlavicky().Nastav("Content-Type", kBinarny);
  o.Hlavicky().Nastav("Cache-Control", "no-cache");
  http::MoznostiObsahu m;
  m.modifikovany = mtime;
  http::ServujObsah(o, p, cesta, http::ObsahSuboru(fd, static_cast<std::uint64_t>(st.st_size)), m);
}

}  // namespace viewsrv
