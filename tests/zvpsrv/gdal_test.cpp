// A new sidecar must open in GIS software as a valid GeoPackage. GDAL's own tools judge it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "spolocne/docasny_priecinok.h"
#include "zvpsrv/sluzba.h"

namespace zvpsrv {
namespace {

struct Beh {
  int status = -1;
  std::string vystup;
};

// Runs a shell command and collects its standard output and error.
Beh spusti(const std::string& prikaz) {
  Beh b;
  FILE* f = ::popen((prikaz + " 2>&1").c_str(), "r");
  if (f == nullptr) return b;
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), f)) b.vystup.append(buf.data(), n);
  int s = ::pclose(f);
  b.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return b;
}

std::string vUvodzovkach(const std::string& s) { return "'" + s + "'"; }

TEST(GeoPackage, NovySuborPrejdeOverenimGdal) {
  if (spusti("command -v ogrinfo").status != 0) GTEST_SKIP() << "GDAL (ogrinfo) is not installed";
  Beh skript = spusti(
      "/usr/bin/python3 -c 'import osgeo_utils, os; "
      "print(os.path.join(os.path.dirname(osgeo_utils.__file__), \"samples\", \"validate_gpkg.py\"))'");
  if (skript.status != 0) GTEST_SKIP() << "GDAL's Python utilities are not installed";
  std::string validator = skript.vystup.substr(0, skript.vystup.find('\n'));

  spolocne::DocasnyPriecinok d;
  auto s = Sluzba::Nova(d.Cesta());
  ASSERT_TRUE(s->Vytvor("Projekt.zvp", "", "p"));
  const std::string subor = vUvodzovkach(d / "Projekt.zvp");

  // The validator also insists on the extension ".gpkg" (the file name, not its content, which
  // is what is checked here), so it judges a copy under that name; -k lists every finding.
  std::filesystem::copy_file(d / "Projekt.zvp", d / "Projekt.gpkg");
  Beh over = spusti("/usr/bin/python3 " + vUvodzovkach(validator) + " -k " +
                    vUvodzovkach(d / "Projekt.gpkg"));
  EXPECT_EQ(over.status, 0) << over.vystup;
  EXPECT_EQ(over.vystup, "");

  Beh vrstvy = spusti("ogrinfo -ro -q " + subor);
  ASSERT_EQ(vrstvy.status, 0) << vrstvy.vystup;
  for (const char* v : {"zv_body (3D Point)", "zv_poznamky (3D Point)", "zv_linie (3D Line String)",
                        "zv_plochy (3D Polygon)", "zv_anotacie", "zv_prvky", "zv_stromy (3D Point)"}) {
    EXPECT_NE(vrstvy.vystup.find(v), std::string::npos) << v << " in\n" << vrstvy.vystup;
    const std::string vrstva = std::string(v).substr(0, std::string(v).find(' '));
    Beh srs = spusti("ogrinfo -ro -so " + subor + " " + vrstva);
    EXPECT_NE(srs.vystup.find("ID[\"EPSG\",8353]"), std::string::npos) << vrstva << "\n" << srs.vystup;
  }
}

}  // namespace
}  // namespace zvpsrv
