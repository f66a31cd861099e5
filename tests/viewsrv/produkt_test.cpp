// Telemetry consent and external links: statuses, messages and what may be opened.
#include <gtest/gtest.h>

#include "platforma/nastavenia.h"
#include "spolocne/docasny_priecinok.h"
#include "spolocne/falosna_odpoved.h"
#include "viewsrv/produkt.h"

namespace viewsrv {
namespace {

using spolocne::FalosnaOdpoved;

using spolocne::Telo;

using Hlavicky = std::vector<std::pair<std::string, std::string>>;

http::Poziadavka ziadost(std::string metoda, std::string cesta, std::string telo, const Hlavicky& h,
                         std::string host = "127.0.0.1:8471") {
  auto p = spolocne::Ziadost(std::move(metoda), std::move(cesta));
  for (const auto& [k, v] : h) p.hlavicky.Pridaj(k, v);
  p.host = std::move(host);
  p.telo = std::make_shared<Telo>(std::move(telo));
  return p;
}

const std::pair<std::string, std::string> kJson{"Content-Type", "application/json"};

TEST(Suhlas, BezNastaveniJe404) {
  Produkt bez;
  for (const Produkt* prod : {static_cast<const Produkt*>(nullptr), static_cast<const Produkt*>(&bez)}) {
    for (std::string m : {"GET", "PUT"}) {
      FalosnaOdpoved o;
      servirujSuhlas(o, ziadost(m, "/nastavenia/telemetria", R"({"suhlas":"ano"})", {kJson}), prod);
      EXPECT_EQ(o.Status(), 404);
      EXPECT_EQ(o.telo, "súhlas sa v programe nepamätá\n");
      EXPECT_EQ(o.Hodnota("Cache-Control"), "no-store");
    }
  }
}

TEST(Suhlas, CitanieAZapis) {
  spolocne::DocasnyPriecinok d;
  Produkt prod;
  prod.Nastavenia = d.Zapis("nastavenia.json", R"({"port": 8471})").string();
  auto citaj = [&] {
    FalosnaOdpoved o;
    servirujSuhlas(o, ziadost("GET", "/nastavenia/telemetria", "", {}), &prod);
    EXPECT_EQ(o.Status(), 200);
    EXPECT_EQ(o.Hodnota("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(o.Hodnota("Cache-Control"), "no-store");
    return o.telo;
  };
  EXPECT_EQ(citaj(), "{\"suhlas\":null}\n");

  struct Pripad {
    std::string metoda, telo;
    Hlavicky hlavicky;
    std::string host;
    int status;
    std::string sprava;
  };
  const std::string zakazany = "zápis len z okna programu (JSON)\n";
  const std::string cakam = "čakám {\"suhlas\": \"ano\" | \"nie\"}\n";
  const Pripad pripady[] = {
      {"PUT", R"({"suhlas":"ano"})", {{"Content-Type", "text/plain"}}, "", 403, zakazany},
      {"PUT", R"({"suhlas":"ano"})", {}, "", 403, zakazany},
      {"PUT", R"({"suhlas":"ano"})", {{"Content-Type", "application/json; charset"}}, "", 403, zakazany},
      {"PUT", R"({"suhlas":"ano"})", {kJson, {"Origin", "https://evil.example"}}, "", 403, zakazany},
      {"PUT", R"({"suhlas":"ano"})", {kJson, {"Origin", "http://evil.example:8471"}}, "evil.example:8471", 403, zakazany},
      {"PUT", R"({"suhlas":"ANO"})", {kJson}, "", 400, cakam},
      {"PUT", R"({"suhlas":true})", {kJson}, "", 400, cakam},
      {"PUT", R"(["ano"])", {kJson}, "", 400, cakam},
      {"POST", R"({"suhlas":"ano"})", {kJson}, "", 405, "GET alebo PUT\n"},
      {"PUT", R"({"suhlas":"ano"})", {{"Content-Type", "Application/JSON; charset=\"utf-8\""}}, "", 204, ""},
      {"PUT", R"({"suhlas":"nie"} a zvyšok)", {{"Content-Type", "application/json; charset=utf-8"},
                                               {"Origin", "http://127.0.0.1:8471"}}, "", 204, ""},
  };
  for (const auto& p : pripady) {
    FalosnaOdpoved o;
    servirujSuhlas(o, ziadost(p.metoda, "/nastavenia/telemetria", p.telo, p.hlavicky,
                              p.host.empty() ? "127.0.0.1:8471" : p.host),
                   &prod);
    EXPECT_EQ(o.Status(), p.status) << p.telo;
    EXPECT_EQ(o.telo, p.sprava) << p.telo;
    EXPECT_EQ(o.Hodnota("Cache-Control"), "no-store");
  }
  EXPECT_EQ(citaj(), "{\"suhlas\":\"nie\"}\n");
  auto ulozene = platforma::CitajNastavenia(prod.Nastavenia);
  EXPECT_EQ(ulozene, (zaklad::json{{"port", 8471}, {"telemetria", "nie"}}));
}

TEST(PovolenyWeb, Tabulka) {
  Produkt prod;
  prod.Hostitelia = {"Zorvan3D.example.com"};
  const std::pair<std::string, bool> pripady[] = {
      {"https://zorvan3d.example.com/prirucka", true},
      {"HTTPS://docs.ZORVAN3D.example.com/a?b#c", true},
      {"https://a.b.zorvan3d.example.com", true},
      {"http://docs.zorvan3d.example.com/", false},
      {"https://user@docs.zorvan3d.example.com/", false},
      {"https://user:heslo@zorvan3d.example.com/", false},
      {"https://zorvan3d.example.com.evil.example/", false},
      {"https://zorvan3d.example.org/", false},
      {"https://evilzorvan3d.example.com/", false},
      {"ftp://zorvan3d.example.com/", false},
      {"/relativna/cesta", false},
      {"https:///bez-hostitela", false},
      {"nie je adresa", false},
      {"http://127.0.0.1:8471/?zvc=a.zvc", true},
      {"https://127.0.0.1:8471/cokolvek", true},
      {"http://127.0.0.1:8472/", false},
      {"http://127.0.0.1/", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [adresa, cakane] : pripady) {
    EXPECT_EQ(povolenyWeb(adresa, "127.0.0.1:8471", &prod), cakane) << adresa;
  }
}

TEST(Externe, StatusyAOtvorenie) {
  std::vector<std::string> otvorene;
  Produkt prod;
  prod.Hostitelia = {"zorvan3d.example.com"};
  prod.Otvor = [&](const std::string& u) -> Vysledok<void> {
    if (u.find("zlyhaj") != std::string::npos) return zaklad::Zlyhanie(zaklad::Chyba("xdg-open chýba"));
    otvorene.push_back(u);
    return {};
  };
  struct Pripad {
    std::string metoda, telo;
    Hlavicky hlavicky;
    std::string host;
    int status;
    std::string sprava;
  };
  const std::string zle = "len https adresa webu produktu alebo stránka tohto programu\n";
  const std::string zakazany = "len z okna programu (JSON)\n";
  const Pripad pripady[] = {
      {"GET", "", {}, "", 405, "POST\n"},
      {"POST", R"({"url":"https://zorvan3d.example.com/"})", {}, "", 403, zakazany},
      {"POST", R"({"url":"https://zorvan3d.example.com/"})", {kJson, {"Origin", "null"}}, "", 403, zakazany},
      {"POST", R"({"url":"https://zorvan3d.example.com/"})", {kJson}, "rebind.example:8471", 403, zakazany},
      {"POST", R"({"url":"http://zorvan3d.example.com/"})", {kJson}, "", 400, zle},
      {"POST", R"({"url":5})", {kJson}, "", 400, zle},
      {"POST", "nie", {kJson}, "", 400, zle},
      {"POST", R"({"url":"https://zlyhaj.zorvan3d.example.com/"})", {kJson}, "", 500,
       "prehliadač sa nedá otvoriť: xdg-open chýba\n"},
      {"POST", R"({"url":"https://docs.zorvan3d.example.com/v"})", {kJson}, "", 204, ""},
      {"POST", R"({"url":"http://localhost:8471/?api=zvp"})", {kJson, {"Origin", "http://localhost:8471"}},
       "localhost:8471", 204, ""},
  };
  for (const auto& p : pripady) {
    FalosnaOdpoved o;
    otvorExterne(o, ziadost(p.metoda, "/externe", p.telo, p.hlavicky, p.host.empty() ? "127.0.0.1:8471" : p.host),
                 &prod);
    EXPECT_EQ(o.Status(), p.status) << p.telo;
    EXPECT_EQ(o.telo, p.sprava) << p.telo;
  }
  EXPECT_EQ(otvorene, (std::vector<std::string>{"https://docs.zorvan3d.example.com/v", "http://localhost:8471/?api=zvp"}));

  Produkt bez;
  FalosnaOdpoved o;
  otvorExterne(o, ziadost("POST", "/externe", "", {kJson}), &bez);
  EXPECT_EQ(o.Status(), 404);
  EXPECT_EQ(o.telo, "program neotvára odkazy\n");
}

}  // namespace
}  // namespace viewsrv
