// The plug-in host in the real program: a plugins/ folder beside a copy of the executable, a
// switched-on service started once the server listens, the plug-in log, and a stop by signal in
// server mode that leaves no plug-in behind.
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/program.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string testPlugin() {
  const char* b = std::getenv("ZV_BUILD");
  return (fs::path(b != nullptr ? b : ".") / "zv-test-plugin").string();
}

// plugins/<meno>: exports the variables and execs the test plug-in; when it is started for a
// conversation (not --info) it first writes the viewer address it got to <meno>.url.
void plugin(const spolocne::DocasnyPriecinok& app, const std::string& meno,
            const std::string& premenne) {
  const std::string url = (app / (meno + ".url")).string();
  const std::string skript = "#!/bin/sh\n[ \"$1\" = --info ] || { printf '%s' \"$ZU_REZERO_URL\" > " +
                             e2e::Uvodzovky(url + ".tmp") + " && mv " + e2e::Uvodzovky(url + ".tmp") +
                             " " + e2e::Uvodzovky(url) + "; }\nexport " + premenne +
                             " ZV_TP_ZAZNAM=" + e2e::Uvodzovky((app / (meno + ".zaznam")).string()) +
                             "\nexec " + e2e::Uvodzovky(testPlugin()) + " \"$@\"\n";
  const auto cesta = app.Zapis("plugins/" + meno, skript);
  fs::permissions(cesta, fs::perms::owner_all);
}

template <class F>
bool cakajNa(F f) {
  const auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!f()) {
    if (std::chrono::steady_clock::now() > koniec) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Pluginy, SluzbaPriStarteAKoniecSignalom) {
  for (int signal : {SIGTERM, SIGINT}) {
    spolocne::DocasnyPriecinok app, data, lad;
    fs::copy_file(e2e::CestaProgramu(), app / "zorvan3d");
    plugin(app, "mapa", "ZV_TP_ID=mapa ZV_TP_DRUH=sluzba");
    plugin(app, "kresba", "ZV_TP_ID=kresba");
    app.Zapis("plugins/citaj.txt", "no plug-in");
    lad.Zapis("Zorvan/ZU_Rezero/pluginy.json",
              R"({"zapnute":{"kresba":true,"mapa":true},"konfiguracia":{}})");

    const int port = e2e::VolnyPort();
    e2e::Program z({"-server", "-port", std::to_string(port), "-data", data.Cesta().string()},
                   {{"LOCALAPPDATA", lad.Cesta().string()}}, (app / "zorvan3d").string());
    auto url = z.PrvyRiadok();
    ASSERT_TRUE(url) << z.Stderr();
    const std::string koren = "http://127.0.0.1:" + std::to_string(port);

    // The service started at start-up with the loopback address of the viewer.
    ASSERT_TRUE(cakajNa([&] { return fs::exists(app / "mapa.url"); })) << z.Stderr();
    EXPECT_EQ(spolocne::CitajSubor(app / "mapa.url"), koren);
    nlohmann::json zoznam;
    ASSERT_TRUE(cakajNa([&] {
      auto o = spolocne::Ziadaj(koren + "/pluginy");
      if (o.status != 200) return false;
      zoznam = nlohmann::json::parse(o.telo);
      return zoznam["pluginy"][1]["stav"] == "bezi";
    }));
    EXPECT_EQ(zoznam["pluginy"][1]["id"], "mapa");
    // A CAD adapter waits for the first CAD event stream.
    EXPECT_EQ(zoznam["pluginy"][0]["id"], "kresba");
    EXPECT_EQ(zoznam["pluginy"][0]["zapnuty"], true);
    EXPECT_EQ(zoznam["pluginy"][0]["stav"], "nedostupny");
    EXPECT_FALSE(fs::exists(app / "kresba.zaznam"));

    std::istringstream zaznam(spolocne::CitajSubor(app / "mapa.zaznam"));
    std::string slovo;
    int pid = 0;
    zaznam >> slovo >> pid;
    ASSERT_EQ(slovo, "start");

    ASSERT_EQ(::kill(z.Pid(), signal), 0);
    EXPECT_EQ(z.Cakaj(), 0) << z.Stderr();
    EXPECT_NE(::kill(pid, 0), 0) << "plug-in " << pid << " outlived the program";
    EXPECT_EQ(z.Stdout(), *url + "\n");

    const std::string log = spolocne::CitajSubor(lad / "Zorvan/ZU_Rezero/pluginy.log");
    const std::vector<std::string> cakane = {
        "[kresba] plugin kresba (cad: Test kresba) zapnutý=true",
        "[mapa] plugin mapa (sluzba: Test mapa) zapnutý=true",
        "[mapa] spustený (pid " + std::to_string(pid) + ")",
        "[mapa] identify: Test 1.0 (port ",
        // Stopped through its closed input, not killed.
        "[mapa] skončil: <nil>",
    };
    for (const auto& riadok : cakane) {
      EXPECT_THAT(log, HasSubstr(riadok));
    }
    std::istringstream riadky(log);
    for (std::string r; std::getline(riadky, r);) {
      EXPECT_TRUE(std::regex_search(r, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << r;
    }
  }
}

}  // namespace
