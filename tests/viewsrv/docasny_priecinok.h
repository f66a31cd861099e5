#pragma once
// Temporary folders with files and containers packed by the project's packer tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace viewsrv::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class DocasnyPriecinok {
 public:
  DocasnyPriecinok() {
    std::string vzor = (fs::temp_directory_path() / "zv-viewsrv-XXXXXX").string();
    if (::mkdtemp(vzor.data()) == nullptr) throw std::runtime_error("mkdtemp");
    cesta_ = vzor;
  }
  ~DocasnyPriecinok() {
    std::error_code ec;
    fs::remove_all(cesta_, ec);
  }
  DocasnyPriecinok(const DocasnyPriecinok&) = delete;
  DocasnyPriecinok& operator=(const DocasnyPriecinok&) = delete;

  const fs::path& Cesta() const { return cesta_; }
  fs::path operator/(const std::string& meno) const { return cesta_ / meno; }

 private:
  fs::path cesta_;
};

inline void ZapisSubor(const fs::path& cesta, const std::string& obsah) {
  fs::create_directories(cesta.parent_path());
  std::ofstream(cesta, std::ios::binary) << obsah;
}

inline std::string CitajCely(const fs::path& cesta) {
  std::ifstream f(cesta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline std::string Uvodzovky(const std::string& s) { return "'" + s + "'"; }

// Packs the files (relative path -> content) into a container at `von` with the packer tool
// (paths without quotes: the temporary folders have none);
// `volby` go before the output option (for example {"--projekt", UUID}).
inline void Zabal(const fs::path& von, const std::map<std::string, std::string>& subory,
                  const std::vector<std::string>& volby = {}) {
  const char* build = std::getenv("ZV_BUILD");
  ASSERT_NE(build, nullptr) << "ZV_BUILD is not set";
  fs::path zdroj = von.parent_path() / (".obsah-" + von.filename().string());
  fs::remove_all(zdroj);
  for (const auto& [meno, obsah] : subory) ZapisSubor(zdroj / meno, obsah);
  // A folder is packed whole, its files under their paths relative to it.
  std::string prikaz = Uvodzovky((fs::path(build) / "zvc-balik").string());
  for (const auto& v : volby) prikaz += " " + Uvodzovky(v);
  prikaz += " -o " + Uvodzovky(von.string()) + " " + Uvodzovky(zdroj.string());
  ASSERT_EQ(std::system(prikaz.c_str()), 0) << prikaz;
  fs::remove_all(zdroj);
}

}  // namespace viewsrv::test
