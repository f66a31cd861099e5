// The real program from the command line: the version query, option errors, server mode and a
// few routes over HTTP.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both spellings must end with status 0 and print the version line alone. The second list also
// carries "-port x", a value that is not a number, like the one the next test sees refused, so
// status 0 shows that what follows the version option is not judged.
TEST(Program, VerziaLenAkoPrvyArgument) {
  // The inner vectors name their type because a range-for over bare nested braces leaves the
  // compiler no element type to deduce.
  for (std::vector<std::string> args : {std::vector<std::string>{"-version"},
                                        std::vector<std::string>{"--version", "-port", "x"}}) {
    e2e::Program z(args);
    // Cakaj must come before Stdout, since the output is complete only once the program has ended.
    // On time-out it gives nullopt, which does not equal 0, so a hang fails here too.
    EXPECT_EQ(z.Cakaj(), 0);
    EXPECT_EQ(z.Stdout(), "Zorvan3D 26.42.1\n");
  }
  // After another option it is an unknown option.
  e2e::Program z({"-lan", "-version"});
  EXPECT_EQ(z.Cakaj(), 2);
  EXPECT_THAT(z.Stderr(), HasSubstr("neznáma voľba: -version"));
}

// Help that was asked for goes to standard output with status 0. After a bad value the same usage
// text follows the message on standard error, the status is 2 and standard output stays empty.
TEST(Program, PomocAZlaVolba) {
  e2e::Program pomoc({"--help"});
  EXPECT_EQ(pomoc.Cakaj(), 0);
  EXPECT_THAT(pomoc.Stdout(), StartsWith("Použitie: zorvan3d"));

  e2e::Program zla({"-port", "deväť"});
  EXPECT_EQ(zla.Cakaj(), 2);
  EXPECT_THAT(zla.Stderr(), StartsWith("neplatná hodnota \"deväť\" voľby -port"));
  EXPECT_THAT(zla.Stderr(), HasSubstr("Použitie: zorvan3d"));
  EXPECT_EQ(zla.Stdout(), "");
}

TEST(Program, ServerVypiseLenURLAObsluhuje) {
  spolocne::DocasnyPriecinok data;
  // The port is picked before the start so that the whole expected address can be written down.
  // This test passes it as "-port=N", the others as two words.
  const int port = e2e::VolnyPort();
  e2e::Program z({"-server", "-port=" + std::to_string(port), "-data", data.Cesta().string()});
  auto url = z.PrvyRiadok();
  ASSERT_TRUE(url) << z.Stderr();
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/?api=zvp");
  const std::string koren = spolocne::Koren(*url);

  auto post = spolocne::Ziadaj(koren + "/info", "POST", {}, "{}");
  EXPECT_EQ(post.status, 405) << post.chyba;
  EXPECT_EQ(post.telo, "podporované je len GET/HEAD\n");
  EXPECT_EQ(post.Hlavicka("Content-Type"), "text/plain; charset=utf-8");

  // The build folder has no plugins/ beside the program, so these routes answer 404 with a JSON
  // reason. The third path shows that a doubled slash and a trailing one still lead to the CAD
  // route.
  struct {
    std::string cesta, metoda, telo;
  } const vypnute[] = {
      {"/pluginy", "POST", R"j({"error":"pluginy nie sú zapnuté (bez plugins/ vedľa exe)"})j"},
      {"/cad/op", "POST", R"j({"error":"CAD most nie je zapnutý (bez plugins/ vedľa exe)"})j"},
      {"//cad/", "GET", R"j({"error":"CAD most nie je zapnutý (bez plugins/ vedľa exe)"})j"},
  };
  for (const auto& c : vypnute) {
    auto o = spolocne::Ziadaj(koren + c.cesta, c.metoda);
    EXPECT_EQ(o.status, 404) << c.cesta << " " << o.chyba;
    EXPECT_EQ(o.telo, c.telo) << c.cesta;
    EXPECT_EQ(o.Hlavicka("Content-Type"), "application/json; charset=utf-8") << c.cesta;
  }

  // A path with ".." reaches the route it names.
  auto info = spolocne::Ziadaj(koren + "/info");
  auto okolo = spolocne::Ziadaj(koren + "/a/../info");
  // Status 0 means that no answer came. Without this check two failed requests would compare as
  // equal below.
  EXPECT_NE(info.status, 0) << info.chyba;
  EXPECT_EQ(okolo.status, info.status);
  EXPECT_EQ(okolo.Hlavicka("Content-Type"), info.Hlavicka("Content-Type"));

  // 128 + 9 = 137 is the status after SIGKILL, so it also shows that the server was still running
  // after all the requests.
  EXPECT_EQ(z.Zabi(), 128 + 9);
  EXPECT_EQ(z.Stdout(), *url + "\n");
  // An explicit port is never remembered.
  EXPECT_FALSE(std::filesystem::exists(z.LocalAppData() + "/Zorvan/ZU_Rezero/nastavenia.json"));
}

TEST(Program, ObsadenyPortVolbyKonciChybou) {
  spolocne::DocasnyPriecinok data;
  // Declared before the program, so it is destroyed after it and the port stays taken for the
  // program's whole life.
  e2e::ObsadenyPort obsadeny;
  e2e::Program z({"-server", "-port", std::to_string(obsadeny.Port()), "-data", data.Cesta().string()});
  EXPECT_EQ(z.Cakaj(), 1);
  EXPECT_THAT(z.Stderr(), StartsWith("nedá sa otvoriť port: "));
  EXPECT_EQ(z.Stdout(), "");
}

TEST(Program, PustenaZakazkaBezProjektuKonciChybou) {
  spolocne::DocasnyPriecinok data;
  const std::string job = data.Zapis("Stavba.ZVC", "toto nie je kontajner");
  e2e::Program z({"-server", "-port", std::to_string(e2e::VolnyPort()), job});
  EXPECT_EQ(z.Cakaj(), 1);
  EXPECT_EQ(z.Stderr(),
            "Stavba.ZVC sa nedá otvoriť ako zákazka — nie je to platný ZVC kontajner alebo je "
            "poškodený.\n");
}

TEST(Program, BezVolbyPortuPocuvaNaUlozenomPorte) {
  spolocne::DocasnyPriecinok data, lad;
  const int port = e2e::VolnyPort();
  // The extra key and the spacing are there for the byte comparison at the end: a program that
  // wrote its settings anew could hardly reproduce both.
  const std::string obsah = "{\"port\": " + std::to_string(port) + ", \"telemetria\": \"ano\"}";
  const std::string subor = lad.Zapis("Zorvan/ZU_Rezero/nastavenia.json", obsah);
  e2e::Program z({"-server", "-data", data.Cesta().string()}, {{"LOCALAPPDATA", lad.Cesta().string()}});
  auto url = z.PrvyRiadok();
  ASSERT_TRUE(url) << z.Stderr();
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/?api=zvp");
  auto o = spolocne::Ziadaj(spolocne::Koren(*url) + "/cad");
  EXPECT_EQ(o.status, 404) << o.chyba;
  z.Zabi();
  // Taking the remembered port writes nothing.
  std::ifstream f(subor);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), obsah);
}

// A stand-in for xdg-open in a folder of its own that records the address it was given.
std::string falosnyXdgOpen(const spolocne::DocasnyPriecinok& d) {
  // The script writes to a .tmp file and then renames it, so the .url file appears with its full
  // content. It calls /bin/mv by its full path because the test leaves nothing but this folder in
  // PATH.
  const std::string skript = d.Zapis(
      "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.url\"\n");
  std::filesystem::permissions(skript, std::filesystem::perms::owner_all);
  return skript;
}

TEST(Program, BezOknaOtvoriPrehliadacAObsluhuje) {
  spolocne::DocasnyPriecinok data, bin;
  const std::string skript = falosnyXdgOpen(bin);
  const int port = e2e::VolnyPort();
  e2e::Program z({"-port", std::to_string(port), "-data", data.Cesta().string()},
                 {{"PATH", (bin / "bin").string()}});
  const std::string zaznam = skript + ".url";
  const auto termin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Without -server nothing is printed on standard output, so the recorded file is the only sign
  // of the start. On time-out the file is missing, the address reads as "" and the ASSERT below
  // shows the program's errors.
  while (!std::filesystem::exists(zaznam) && std::chrono::steady_clock::now() < termin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream f(zaznam);
  const std::string url(std::istreambuf_iterator<char>(f), {});
  ASSERT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/?api=zvp") << z.Stderr();
  auto o = spolocne::Ziadaj(spolocne::Koren(url) + "/pluginy");
  EXPECT_EQ(o.status, 404) << o.chyba;
  z.Zabi();
  EXPECT_EQ(z.Stdout(), "");
}

// PATH names an empty folder, so no xdg-open can be found. The program then ends with status 1 and
// leaves the address on standard error for opening by hand.
TEST(Program, PrehliadacSaNedaOtvorit) {
  spolocne::DocasnyPriecinok data, prazdny;
  const int port = e2e::VolnyPort();
  e2e::Program z({"-prehliadac", "-port", std::to_string(port), "-data", data.Cesta().string()},
                 {{"PATH", prazdny.Cesta().string()}});
  EXPECT_EQ(z.Cakaj(), 1);
  EXPECT_THAT(z.Stderr(), StartsWith("prehliadač sa nepodarilo otvoriť: "));
  EXPECT_THAT(z.Stderr(), HasSubstr("\n\nOtvor ručne: http://127.0.0.1:" + std::to_string(port) +
                                    "/?api=zvp\n"));
}

}  // namespace
