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

#include "e2e/program.h"
#include "zaklad/zostava.h"

namespace {

namespace fs = std::filesystem;

std::string prostredie(const char* meno) {
  const char* v = std::getenv(meno);
  return v ? v : "";
}

// One shell word in single quotes.
std::string slovo(const std::string& s) {
  std::string v = "'";
  for (char c : s) {
    if (c == '\'') {
      v += "'\\''";
    } else {
      v += c;
    }
  }
  return v + "'";
}

// Runs a shell command line; its standard output and exit status.
std::pair<std::string, int> spusti(const std::string& prikaz) {
  std::string vystup;
  FILE* p = popen(prikaz.c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) vystup.append(buf, n);
  return {vystup, pclose(p)};
}

// What the browser checks need of the build: the demo viewer and job, playwright-core, Chromium.
struct DemoPrehliadac : ::testing::Test {
  const fs::path build = prostredie("ZV_BUILD");
  // The check script lies beside this source file.
  const fs::path skript = prostredie("ZV_SRC").empty()
                              ? fs::path(__FILE__).parent_path() / "demo_prehliadac.cjs"
                              : fs::path(prostredie("ZV_SRC")) / "tests/e2e/demo_prehliadac.cjs";
  const std::string chromium = prostredie("ZV_CHROMIUM").empty() ? "/usr/bin/chromium"
                                                                  : prostredie("ZV_CHROMIUM");
  const fs::path moduly = build / "demo" / "npm" / "node_modules";
  const fs::path data = build / "demo" / "data";
  const fs::path aplikacia =
      build / ("Zorvan3D_demo_" + std::string(zaklad::zostava::Verzia) + ".zvc");
  // The user's own cache folder could hold a downloaded application that outranks the demo.
  spolocne::DocasnyPriecinok cache;

  void SetUp() override {
    ASSERT_EQ(access(chromium.c_str(), X_OK), 0) << "chýba prehliadač " << chromium;
    ASSERT_TRUE(fs::exists(aplikacia)) << aplikacia;
    ASSERT_TRUE(fs::exists(data / "Ukazka.zvc"));
    ASSERT_TRUE(fs::exists(moduly / "playwright-core"));
  }

  // The check script's output line and exit status for the page at `url`; `env` goes before
  // the command ("K=V ").
  std::pair<std::string, int> otvor(const std::string& url, const std::string& env = "") {
    return spusti(env + "NODE_PATH=" + slovo(moduly.string()) + " ZV_CHROMIUM=" + slovo(chromium) +
                  " node " + slovo(skript.string()) + " " + slovo(url));
  }
};

TEST_F(DemoPrehliadac, StrankaUkazeZakazkuAVerziuProgramu) {
  e2e::Program z({"-server", "-port", std::to_string(e2e::VolnyPort()), "-data", data.string()},
                 {{"XDG_CACHE_HOME", cache.Cesta().string()}});
  auto url = z.PrvyRiadok();
  ASSERT_TRUE(url) << z.Stderr();
  EXPECT_NE(url->find("?zvc=Ukazka.zvc,Ukazka_foto.zvc&api=zvp"), std::string::npos) << *url;

  auto [vystup, status] = otvor(*url);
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
TEST_F(DemoPrehliadac, StrankaUkazeZivyCadAdapter) {
  const fs::path adapter = build / "zv-cad-ukazka";
  ASSERT_TRUE(fs::exists(adapter)) << adapter;
  // A program folder of its own: the program, the viewer application and plugins/.
  spolocne::DocasnyPriecinok exe;
  fs::copy_file(build / "zorvan3d", exe.Cesta() / "zorvan3d");
  fs::copy_file(aplikacia, exe.Cesta() / aplikacia.filename());
  fs::create_directories(exe.Cesta() / "plugins");
  fs::copy_file(adapter, exe.Cesta() / "plugins" / "zv-cad-ukazka");

  e2e::Program z({"-server", "-port", std::to_string(e2e::VolnyPort()), "-data", data.string()},
                 {{"XDG_CACHE_HOME", cache.Cesta().string()}}, (exe.Cesta() / "zorvan3d").string());
  auto url = z.PrvyRiadok();
  ASSERT_TRUE(url) << z.Stderr();

  auto [vystup, status] = otvor(*url, "ZV_CAD_ADAPTER=ukazka-cad ");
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
