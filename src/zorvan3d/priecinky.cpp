/*
 * Works out folders from the program path, the file arguments and the options, without creating
 * any of them. File system errors are not reported; a fallback path is returned instead. The job
 * path that pustenaZakazka finds suits adresarDat, which keeps only its folder part.
 */
#include "zorvan3d/priecinky.h"

#include <filesystem>
#include <system_error>

#include "platforma/priecinky.h"
#include "platforma/program.h"

namespace zorvan3d {

namespace fs = std::filesystem;

namespace {

// The folder part of a path, as Go's filepath.Dir gives it ("." for a bare name).
std::string priecinok(const fs::path& p) {
  fs::path d = p.parent_path();
  return d.empty() ? std::string(".") : d.string();
}

}  // namespace

std::string adresarExe() {
  auto cesta = platforma::CestaProgramu();
  if (!cesta) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
  }
  std::error_code ec;
  fs::path skutocna = fs::canonical(*cesta, ec);
  return priecinok(ec ? fs::path(*cesta) : skutocna);
}

std::string pustenaZakazka(std::span<const std::string> subory) {
  for (const auto& s : subory) {
    auto lomka = s.find_last_of("/\\");
    auto bodka = s.rfind('.');
    // A dot before the last separator belongs to a folder name: in "a.zvc/b" the dot is at 1 and
    // the slash at 5, so the argument is skipped.
    if (bodka == std::string::npos || (lomka != std::string::npos && bodka < lomka)) continue;
    std::string pripona = s.substr(bodka);
    for (char& c : pripona) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (pripona != ".zvc") continue;
    std::error_code ec;
    fs::path abs = fs::absolute(s, ec);
    if (ec) return s;
    // Normalising is purely textual, so symbolic links stay unresolved and the file need not
    // exist: "/a/x/../b.zvc" becomes "/a/b.zvc".
    std::string r = abs.lexically_normal().string();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
  }
  return {};
}

std::string adresarDat(const std::string& volbaData, const std::string& zakazka,
                       const std::string& exeDir) {
  if (!volbaData.empty()) return volbaData;
  if (!zakazka.empty()) return priecinok(zakazka);
  return exeDir;
}

std::string adresarStiahnutych(const std::string& exeDir) {
  if (auto cache = platforma::PriecinokCache()) {
    return (fs::path(*cache) / "Zorvan" / "Zorvan3D" / "aplikacia").string();
  }
  return (fs::path(exeDir) / "aplikacia").string();
}

}  // namespace zorvan3d
