/*
 * Checks how the listening port is chosen from a requested port, the port saved in the settings
 * file and a list of built-in ports. The tests set up each situation with real loopback sockets,
 * some held busy and some just released, and then let pocuvajZo choose. Its result carries the
 * open listener and a flag for a substitute port. Many tests then look at the settings file as
 * well, because whether a choice is remembered matters as much as the choice itself.
 */
#include "zorvan3d/port.h"

#include <gtest/gtest.h>

#include "platforma/nastavenia.h"
#include "spolocne/docasny_priecinok.h"

namespace {

using spolocne::DocasnyPriecinok;
constexpr auto citaj = spolocne::CitajSubor;
constexpr auto zapis = spolocne::ZapisSubor;

// A port held busy on 127.0.0.1 while the object lives.
struct Obsadeny {
  // Port 0 lets the system pick a free one. The listener is kept as a member because the port
  // becomes free again once it is destroyed.
  http::Posluchac l = http::Posluchac::Pocuvaj("127.0.0.1", 0).value();
  int port() const { return l.Port(); }
};

// A port that was free a moment ago.
int volny() { return http::Posluchac::Pocuvaj("127.0.0.1", 0).value().Port(); }

class Port : public ::testing::Test {
 protected:
  DocasnyPriecinok tmp;
  // Initialised from tmp, so it must stay declared after it. The file itself does not exist until
  // a test or the tested code writes it.
  const std::string cesta = tmp / "nastavenia.json";
};

TEST_F(Port, PrvyBehZapiseVolnyZabudovanyPort) {
  Obsadeny b;
  // Taken while b still holds its port, so the two numbers differ.
  const int f = volny();
  const int zoznam[] = {b.port(), f};
  auto r = zorvan3d::pocuvajZo("127.0.0.1", 0, cesta, zoznam);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->posluchac.Port(), f);
  // Moving past a busy built-in port on a first run does not count as a substitute, and the port
  // found is saved.
  EXPECT_FALSE(r->nahradny);
  EXPECT_EQ(zorvan3d::nacitajPort(cesta), f);
}

TEST_F(Port, ObsadenyUlozenyPortDaNahradnyASuborOstane) {
  Obsadeny b;
  const int f = volny();
  const std::string obsah = "{\"port\": " + std::to_string(b.port()) + ", \"telemetria\": \"ano\"}";
  zapis(cesta, obsah);
  // The saved port is busy, so the free built-in one is used and flagged. The file stays byte for
  // byte as it was, which keeps the user's port for a later start.
  const int zoznam[] = {f, b.port()};
  auto r = zorvan3d::pocuvajZo("127.0.0.1", 0, cesta, zoznam);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->posluchac.Port(), f);
  EXPECT_TRUE(r->nahradny);
  EXPECT_EQ(citaj(cesta), obsah);
}

TEST_F(Port, VolnyUlozenyPortSaPouzije) {
  const int u = volny();
  zapis(cesta, "{\"port\": " + std::to_string(u) + "}");
  Obsadeny b;
  // The one built-in port is busy, so getting u shows that the saved port was tried.
  const int zoznam[] = {b.port()};
  auto r = zorvan3d::pocuvajZo("127.0.0.1", 0, cesta, zoznam);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->posluchac.Port(), u);
  EXPECT_FALSE(r->nahradny);
}

TEST_F(Port, NeplatnyUlozenyPortAkoZiadny) {
  // Zero, numbers outside the port range, a quoted number, a fraction and other JSON types all
  // read as 0, meaning no saved port. The choice then goes as on a first run and replaces the bad
  // value.
  for (std::string hodnota : {"0", "70000", "-1", "\"8471\"", "8471.5", "null", "true"}) {
    const std::string obsah = "{\"port\": " + hodnota + ", \"telemetria\": \"ano\"}";
    zapis(cesta, obsah);
    EXPECT_EQ(zorvan3d::nacitajPort(cesta), 0) << hodnota;
    const int f = volny();
    const int zoznam[] = {f};
    auto r = zorvan3d::pocuvajZo("127.0.0.1", 0, cesta, zoznam);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->posluchac.Port(), f) << hodnota;
    EXPECT_FALSE(r->nahradny) << hodnota;
    const auto obj = platforma::CitajNastavenia(cesta);
    EXPECT_EQ(obj["port"], f) << hodnota;
    // Saving the port rewrites one key and must carry the others over.
    EXPECT_EQ(obj["telemetria"], "ano") << hodnota;
  }
}

TEST_F(Port, NacitajPortHladaKlucBezOhladuNaPismena) {
  zapis(cesta, R"({"PORT": 8472, "iny": "x"})");
  EXPECT_EQ(zorvan3d::nacitajPort(cesta), 8472);
  // An empty path and a missing file give 0 as well, not an error.
  EXPECT_EQ(zorvan3d::nacitajPort(""), 0);
  EXPECT_EQ(zorvan3d::nacitajPort(tmp / "ziadny.json"), 0);
}

TEST_F(Port, VsetkyZabudovaneObsadeneDajuSystemovyPort) {
  Obsadeny a, b;
  const int zoznam[] = {a.port(), b.port()};
  auto r = zorvan3d::pocuvajZo("127.0.0.1", 0, cesta, zoznam);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_NE(r->posluchac.Port(), a.port());
  EXPECT_NE(r->posluchac.Port(), b.port());
  EXPECT_GT(r->posluchac.Port(), 0);
  // A port picked by the system is a substitute, and it is not saved: no settings file appears.
  EXPECT_TRUE(r->nahradny);
  EXPECT_FALSE(std::filesystem::exists(cesta));
}

TEST_F(Port, ObsadenyPortVolbyJeChybaBezCitaniaAZapisu) {
  Obsadeny b;
  const int f = volny();
  // The file names a free port, which must not be used in place of the requested one.
  const std::string obsah = "{\"port\": " + std::to_string(f) + "}";
  zapis(cesta, obsah);
  const int zoznam[] = {f};
  // A requested port is binding. When it is busy the call fails, although both the file and the
  // list offer the free f.
  auto r = zorvan3d::pocuvajZo("127.0.0.1", b.port(), cesta, zoznam);
  ASSERT_FALSE(r);
  EXPECT_EQ(citaj(cesta), obsah);

  // A free requested port is taken as it is and never remembered.
  std::filesystem::remove(cesta);
  const int g = volny();
  auto ok = zorvan3d::pocuvajZo("127.0.0.1", g, cesta, zoznam);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->posluchac.Port(), g);
  EXPECT_FALSE(ok->nahradny);
  EXPECT_FALSE(std::filesystem::exists(cesta));

  // The second value is 2^32 + 8471. Cut to 32 bits it would turn into the valid port 8471, so the
  // range has to be checked on the full 64-bit number.
  for (std::int64_t mimo : {70000LL, 4294967296LL + 8471}) {
    auto zly = zorvan3d::pocuvajZo("127.0.0.1", mimo, cesta, zoznam);
    ASSERT_FALSE(zly) << mimo;
    EXPECT_EQ(zly.error().Text(), "listen tcp: address " + std::to_string(mimo) + ": invalid port");
  }
  // A negative port, however large, lets the port choice decide.
  auto zaporny = zorvan3d::pocuvajZo("127.0.0.1", -4294967296LL, cesta, zoznam);
  ASSERT_TRUE(zaporny) << zaporny.error().Text();
  // No settings file exists at this point, so the first built-in port is taken.
  EXPECT_EQ(zaporny->posluchac.Port(), f);
}

TEST_F(Port, BezCestyKNastaveniamSaNicNeuklada) {
  const int f = volny();
  const int zoznam[] = {f};
  auto r = zorvan3d::pocuvajZo("127.0.0.1", 0, "", zoznam);
  ASSERT_TRUE(r) << r.error().Text();
  // Without a path the built-in list still works, and the port does not count as a substitute.
  EXPECT_EQ(r->posluchac.Port(), f);
  EXPECT_FALSE(r->nahradny);
}

}  // namespace
