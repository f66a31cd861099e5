// The Debian package that cpack makes from the build: its files, its dependencies, the desktop
// entry, and the MIME type of job containers in a desktop's database.
#include <filesystem>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "spolocne/docasny_priecinok.h"
#include "zaklad/zostava.h"

namespace {

namespace fs = std::filesystem;
using e2e::Spusti;
using e2e::Uvodzovky;
using ::testing::HasSubstr;
using spolocne::DocasnyPriecinok;

TEST(Balenie, DebianBalikSPonukouATypomZakazky) {
  const fs::path build = std::getenv("ZV_BUILD");
  DocasnyPriecinok tmp;
  const auto [st, vypis] =
      Spusti(ZV_CPACK " -G DEB --config " + Uvodzovky(build / "CPackConfig.cmake") + " -B " +
             Uvodzovky(tmp / "balik") + " 2>&1");
  ASSERT_EQ(st, 0) << vypis;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(tmp / "balik")) {
    if (e.path().extension() == ".deb") deb = e.path();
  }
  ASSERT_FALSE(deb.empty()) << vypis;

  // The file list: the program in its own folder, its link and the tools on the search path,
  // the desktop entry, the icon and the MIME type. "path" or "path -> target" per entry.
  std::set<std::string> subory;
  std::istringstream zoznam(Spusti("dpkg-deb -c " + Uvodzovky(deb)).second);
  for (std::string riadok; std::getline(zoznam, riadok);) {
    if (riadok.starts_with("d")) continue;
    subory.insert(riadok.substr(riadok.find(" ./") + 1));
  }
  EXPECT_THAT(subory, ::testing::IsSupersetOf<std::set<std::string>>({
                          "./usr/lib/zorvan3d/zorvan3d",
                          "./usr/bin/zorvan3d -> ../lib/zorvan3d/zorvan3d",
                          "./usr/bin/zvc-balik",
                          "./usr/share/applications/zorvan3d.desktop",
                          "./usr/share/icons/hicolor/scalable/apps/zorvan3d.svg",
                          "./usr/share/mime/packages/zorvan3d.xml",
                      }));
  // Dependencies come from the binaries (the window's library among them), plus the launcher
  // of the system browser.
  const std::string zavislosti = Spusti("dpkg-deb -f " + Uvodzovky(deb) + " Depends").second;
#if ZV_OKNO
  EXPECT_THAT(zavislosti, HasSubstr("libwebkit2gtk-4.1-0"));
#endif
  EXPECT_THAT(zavislosti, HasSubstr("xdg-utils"));

  const fs::path koren = tmp / "koren";
  ASSERT_EQ(Spusti("dpkg-deb -x " + Uvodzovky(deb) + " " + Uvodzovky(koren)).first, 0);
  // The link starts the program.
  EXPECT_EQ(Spusti(Uvodzovky(koren / "usr/bin/zorvan3d") + " -version").second,
            "Zorvan3D " + std::string(zaklad::zostava::Verzia) + "\n");
  const fs::path polozka = koren / "usr/share/applications/zorvan3d.desktop";
  const auto [platna, hlasenia] = Spusti("desktop-file-validate " + Uvodzovky(polozka) + " 2>&1");
  EXPECT_EQ(platna, 0) << hlasenia;
  EXPECT_EQ(hlasenia, "");
  const std::string obsah = spolocne::CitajSubor(polozka);
  EXPECT_THAT(obsah, HasSubstr("\nExec=zorvan3d %f\n"));
  EXPECT_THAT(obsah, HasSubstr("\nMimeType=application/x-zorvan3d-zvc;\n"));

  // The MIME type in a desktop's own data folder: a real job is recognised by its name, and
  // by its first bytes under another name; another file is not taken for a job.
  const fs::path mime = tmp / "xdg" / "mime";
  fs::create_directories(mime / "packages");
  fs::copy_file(koren / "usr/share/mime/packages/zorvan3d.xml", mime / "packages/zorvan3d.xml");
  ASSERT_EQ(Spusti("update-mime-database " + Uvodzovky(mime) + " 2>&1").first, 0);
  const std::string obsahZakazky = tmp.Zapis("obsah/body.txt", "1 2 3\n");
  const fs::path zakazka = tmp / "Stavba.zvc";
  ASSERT_EQ(Spusti(Uvodzovky(build / "zvc-balik") + " -o " + Uvodzovky(zakazka) + " " +
                   Uvodzovky(obsahZakazky) + " 2>&1")
                .first,
            0);
  fs::copy_file(zakazka, tmp / "stavba.dat");
  tmp.Zapis("ine.dat", std::string(64, 'x'));
  auto typ = [&](const std::string& meno) {
    return Spusti("XDG_DATA_HOME=" + Uvodzovky(tmp / "xdg") +
                  " XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype " +
                  Uvodzovky(tmp / meno))
        .second;
  };
  EXPECT_EQ(typ("Stavba.zvc"), "application/x-zorvan3d-zvc\n");
  EXPECT_EQ(typ("stavba.dat"), "application/x-zorvan3d-zvc\n");
  EXPECT_NE(typ("ine.dat"), "application/x-zorvan3d-zvc\n");
}

}  // namespace
