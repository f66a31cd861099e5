#pragma once
// Containers packed by the project's packer tool from files written in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "spolocne/docasny_priecinok.h"

namespace viewsrv::test {

namespace fs = std::filesystem;

// Project identifiers the tests pack their jobs with.
inline const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
inline const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
inline const std::string kC = "cccccccc-0000-4000-8000-000000000003";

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
  for (const auto& [meno, obsah] : subory) spolocne::ZapisSubor(zdroj / meno, obsah);
  // A folder is packed whole, its files under their paths relative to it.
  std::string prikaz = Uvodzovky((fs::path(build) / "zvc-balik").string());
  for (const auto& v : volby) prikaz += " " + Uvodzovky(v);
  prikaz += " -o " + Uvodzovky(von.string()) + " " + Uvodzovky(zdroj.string());
  ASSERT_EQ(std::system(prikaz.c_str()), 0) << prikaz;
  fs::remove_all(zdroj);
}

}  // namespace viewsrv::test
