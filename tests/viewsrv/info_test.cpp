/*
 * Checks the JSON document served at /info and /info.json by calling the server's handler directly
 * with an in-memory response, without a network. The document starts from an optional base text,
 * to which the server adds its program version, product links and port flag. With nothing to add
 * the base goes out byte for byte; otherwise it is parsed, merged and written anew.
 */
#include <gtest/gtest.h>

#include "spolocne/docasny_priecinok.h"
#include "spolocne/falosna_odpoved.h"
#include "viewsrv/server.h"

namespace viewsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::FalosnaOdpoved;
using spolocne::Ziadost;

class Info : public ::testing::Test {
 protected:
  void SetUp() override { server = Server::New(data.Cesta().string()); }
  FalosnaOdpoved Ziadaj(const char* metoda = "GET",
                        std::initializer_list<std::pair<std::string, std::string>> h = {}) {
    FalosnaOdpoved o;
    server->ServeHTTP(o, Ziadost(metoda, "/info", h));
    return o;
  }
  static Produkt Odkazy() {
    Produkt p;
    // The empty "koord" is there to be left out: no expected document below contains it.
    p.Info = {{"telemetria", "https://t.example/api"},
              {"koord", ""},
              {"web_produktu", "https://zorvan3d.example.com"}};
    return p;
  }
  DocasnyPriecinok data;
  std::unique_ptr<Server> server;
};

TEST_F(Info, ZakladBezZmenyKedNieJeCoPridat) {
  auto o = Ziadaj();
  EXPECT_EQ(o.Status(), 200);
  EXPECT_EQ(o.telo, "{}");
  EXPECT_EQ(o.Hodnota("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(o.Hodnota("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(o.Hodnota("Cache-Control"), "no-cache");

  // The spaces, the line break and the 0.50 would not survive parsing and rewriting, so they prove
  // that the text is passed through. A broken text is then ignored and the previous base stays.
  server->NacitajInfo("{\"a\": [1, 2],\n \"z\": 0.50}");
  EXPECT_EQ(Ziadaj().telo, "{\"a\": [1, 2],\n \"z\": 0.50}");
  server->NacitajInfo("{broken");
  EXPECT_EQ(Ziadaj().telo, "{\"a\": [1, 2],\n \"z\": 0.50}");
}

TEST_F(Info, KluceProgramuAProduktu) {
  struct Pripad {
    const char* co;
    std::string zaklad;  // "" = no info.json
    bool nestaly;
    std::string ocakavane;
  };
  // The program's keys exe and port_nestaly replace those of the base, while product links only
  // fill gaps, so "mine" stays. Merged output has no spaces, sorts keys at each level ("x" before
  // "y" inside "b") and escapes "<" and "&".
  const Pripad pripady[] = {
      {"no base", "", false,
       R"({"exe":"26.42.1","telemetria":"https://t.example/api","web_produktu":"https://zorvan3d.example.com"})"},
      {"base keeps its product key, loses exe",
       R"({"web_produktu":"mine","exe":"old","b":{"y":1,"x":[true,null]}})", false,
       R"({"b":{"x":[true,null],"y":1},"exe":"26.42.1","telemetria":"https://t.example/api","web_produktu":"mine"})"},
      {"base that is no object is dropped", "[1,2]", true,
       R"({"exe":"26.42.1","port_nestaly":true,"telemetria":"https://t.example/api","web_produktu":"https://zorvan3d.example.com"})"},
      {"the port key replaces the base's, escapes", R"({"port_nestaly":false,"<":"&"})", true,
       R"({"\u003c":"\u0026","exe":"26.42.1","port_nestaly":true,"telemetria":"https://t.example/api","web_produktu":"https://zorvan3d.example.com"})"},
  };
  for (const auto& p : pripady) {
    // A new server for each row, so that a base loaded by one row cannot reach the next.
    server = Server::New(data.Cesta().string());
    if (!p.zaklad.empty()) server->NacitajInfo(p.zaklad);
    server->NastavVerziuExe("26.42.1");
    server->NastavProdukt(Odkazy());
    server->NastavPortNestaly(p.nestaly);
    EXPECT_EQ(Ziadaj().telo, p.ocakavane) << p.co;
  }
}

TEST_F(Info, HeadARozsahBez304) {
  server->NastavVerziuExe("1.2.3");
  const std::string dokument = R"({"exe":"1.2.3"})";
  auto head = Ziadaj("HEAD");
  EXPECT_EQ(head.Status(), 200);
  EXPECT_EQ(head.telo, "");
  EXPECT_EQ(head.Hodnota("Content-Length"), std::to_string(dokument.size()));
  EXPECT_EQ(head.Hodnota("Content-Type"), "application/json; charset=utf-8");

  // The range counts from 0 and includes both ends: after the brace and the quote, bytes 2 to 4
  // are "exe".
  auto rozsah = Ziadaj("GET", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(rozsah.Status(), 206);
  EXPECT_EQ(rozsah.telo, "exe");

  // A date this far ahead would yield 304 for a document with a modification time; this one has
  // none and is sent whole.
  auto podmienka = Ziadaj("GET", {{"If-Modified-Since", "Sun, 06 Nov 2094 08:49:37 GMT"}});
  EXPECT_EQ(podmienka.Status(), 200);
  EXPECT_EQ(podmienka.telo, dokument);
  EXPECT_FALSE(podmienka.Hlavicky().Ma("Last-Modified"));
}

TEST(InfoOtvor, ZakladZoSuboruVedlaProgramu) {
  DocasnyPriecinok exe, data;
  auto bez = Server::Otvor(exe.Cesta().string(), data.Cesta().string(), "");
  ASSERT_TRUE(bez.server);
  FalosnaOdpoved o1;
  bez.server->ServeHTTP(o1, Ziadost("GET", "/info.json"));
  EXPECT_EQ(o1.telo, "{}");

  spolocne::ZapisSubor(exe / "info.json", R"({"mapa": "osm" })");
  // The base is read while opening, so the new file needs a new server. Setting the version later
  // switches from the file's exact text to the merged form, which loses the inner spaces.
  auto so = Server::Otvor(exe.Cesta().string(), data.Cesta().string(), "");
  ASSERT_TRUE(so.server);
  FalosnaOdpoved o2;
  so.server->ServeHTTP(o2, Ziadost("GET", "/info"));
  EXPECT_EQ(o2.telo, R"({"mapa": "osm" })");
  so.server->NastavVerziuExe("9.9.9");
  FalosnaOdpoved o3;
  so.server->ServeHTTP(o3, Ziadost("GET", "/info"));
  EXPECT_EQ(o3.telo, R"({"exe":"9.9.9","mapa":"osm"})");
}

}  // namespace
}  // namespace viewsrv
