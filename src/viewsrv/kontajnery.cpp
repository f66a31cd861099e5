// Serving the data folder's container and sidecar files from disk through the shared
// static-content helper (ranges, HEAD, conditions, Last-Modified).
#include "viewsrv/kontajnery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
  o.Hlavicky().Nastav("Content-Type", zaklad::kBinarnyTyp);
  o.Hlavicky().Nastav("Cache-Control", "no-cache");
  http::MoznostiObsahu m;
  m.modifikovany = mtime;
  http::ServujObsah(o, p, cesta, http::ObsahSuboru(fd, static_cast<std::uint64_t>(st.st_size)), m);
}

}  // namespace viewsrv
