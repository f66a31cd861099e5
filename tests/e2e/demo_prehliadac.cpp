// The bundled demo in a real browser: the program serves the demo viewer and the demo job, and
// headless Chromium (driven by demo_prehliadac.cjs through playwright-core) shows what the page
// made of them. The page reads the job's containers itself over byte ranges and decodes their
// catalogs and payloads, so a page that reaches "hotovo" has read the real format end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/prehliadac.h"
#include "e2e/program.h"
#include "zaklad/zostava.h"

namespace {

namespace fs = std::filesystem;

TEST(DemoPrehliadac, StrankaUkazeZakazkuAVerziuProgramu) {
  const fs::path build = e2e::Prostredie("ZV_BUILD");
  const std::string chromium = e2e::Chromium();
  ASSERT_EQ(access(chromium.c_str(), X_OK), 0) << "chýba prehliadač " << chromium;
  const fs::path moduly = e2e::NodeModuly();
  const fs::path data = build / "demo" / "data";
  const fs::path aplikacia =
      build / ("Zorvan3D_demo_" + std::string(zaklad::zostava::Verzia) + ".zvc");
  ASSERT_TRUE(fs::exists(aplikacia)) << aplikacia;
  ASSERT_TRUE(fs::exists(data / "Ukazka.zvc"));
  ASSERT_TRUE(fs::exists(moduly / "playwright-core"));

  // The user's own cache folder could hold a downloaded application that outranks the demo.
  spolocne::DocasnyPriecinok cache;
  e2e::Program z({"-server", "-port", std::to_string(e2e::VolnyPort()), "-data", data.string()},
                 {{"XDG_CACHE_HOME", cache.Cesta().string()}});
  auto url = z.PrvyRiadok();
  ASSERT_TRUE(url) << z.Stderr();
  EXPECT_NE(url->find("?zvc=Ukazka.zvc,Ukazka_foto.zvc&api=zvp"), std::string::npos) << *url;

  auto [vystup, status] = e2e::SpustiSkript("demo_prehliadac.cjs", e2e::Slovo(*url));
  ASSERT_EQ(status, 0) << vystup;

  const auto strana = nlohmann::json::parse(vystup, nullptr, false);
  ASSERT_TRUE(strana.is_object()) << vystup;
  EXPECT_EQ(strana.value("stav", ""), "hotovo") << strana.value("sprava", "") << "\n" << vystup;
  EXPECT_EQ(strana.value("zakazka", ""), "Ukazka");
  EXPECT_EQ(strana.value("casti", nlohmann::json::array()),
            nlohmann::json({"Ukazka.zvc", "Ukazka_foto.zvc"}));
  // The page counts the points only after their payloads were fetched, verified and decoded.
  std::ifstream m(build / "demo" / "uloha" / "cast1" / "mracno" / "manifest.json");
  const auto manifest = nlohmann::json::parse(m, nullptr, false);
  ASSERT_TRUE(manifest.contains("pocet"));
  EXPECT_EQ(strana.value("bodov", 0), manifest["pocet"].get<int>());
  EXPECT_EQ(strana.value("exe", ""), zaklad::zostava::Verzia);
  EXPECT_EQ(strana.value("konzola", nlohmann::json::array()), nlohmann::json::array()) << vystup;
}

// The example CAD adapter in plugins/ beside the program, as run-demo.sh lays it out: the page
// lists it, switches it on and shows its state and open drawing as they change, all of it over
// the CAD bridge's event stream.
TEST(DemoPrehliadac, StrankaUkazeZivyCadAdapter) {
  const fs::path build = e2e::Prostredie("ZV_BUILD");
  const std::string chromium = e2e::Chromium();
  ASSERT_EQ(access(chromium.c_str(), X_OK), 0) << "chýba prehliadač " << chromium;
  const fs::path data = build / "demo" / "data";
  const fs::path aplikacia =
      build / ("Zorvan3D_demo_" + std::string(zaklad::zostava::Verzia) + ".zvc");
  const fs::path adapter = build / "zv-cad-ukazka";
  ASSERT_TRUE(fs::exists(aplikacia)) << aplikacia;
  ASSERT_TRUE(fs::exists(adapter)) << adapter;
  ASSERT_TRUE(fs::exists(e2e::NodeModuly() / "playwright-core"));
  // A program folder of its own: the program, the viewer application and plugins/.
  spolocne::DocasnyPriecinok exe, cache;
  fs::copy_file(build / "zorvan3d", exe.Cesta() / "zorvan3d");
  fs::copy_file(aplikacia, exe.Cesta() / aplikacia.filename());
  fs::create_directories(exe.Cesta() / "plugins");
  fs::copy_file(adapter, exe.Cesta() / "plugins" / "zv-cad-ukazka");

  e2e::Program z({"-server", "-port", std::to_string(e2e::VolnyPort()), "-data", data.string()},
                 {{"XDG_CACHE_HOME", cache.Cesta().string()}}, (exe.Cesta() / "zorvan3d").string());
  auto url = z.PrvyRiadok();
  ASSERT_TRUE(url) << z.Stderr();

  // The check script follows this adapter on the page.
  ::setenv("ZV_CAD_ADAPTER", "ukazka-cad", 1);
  auto [vystup, status] = e2e::SpustiSkript("demo_prehliadac.cjs", e2e::Slovo(*url));
  ::unsetenv("ZV_CAD_ADAPTER");
  ASSERT_EQ(status, 0) << vystup;
  const auto strana = nlohmann::json::parse(vystup, nullptr, false);
  ASSERT_TRUE(strana.is_object()) << vystup;
  EXPECT_EQ(strana.value("stav", ""), "hotovo") << strana.value("sprava", "");
  const auto cad = strana.value("cad", nlohmann::json::object());
  EXPECT_EQ(cad.value("stav", ""), "pripojeny") << vystup;
  EXPECT_EQ(cad.value("spojenie", ""), "spojené") << vystup;
  const auto vykresy = cad.value("vykresy", nlohmann::json::array());
  ASSERT_EQ(vykresy.size(), 2u) << vystup;
  EXPECT_TRUE(vykresy[0].get<std::string>().ends_with(".dwg")) << vystup;
  EXPECT_TRUE(vykresy[1].get<std::string>().ends_with(".dwg")) << vystup;
  EXPECT_NE(vykresy[0], vykresy[1]);
  EXPECT_EQ(strana.value("konzola", nlohmann::json::array()), nlohmann::json::array()) << vystup;
}

}  // namespace
