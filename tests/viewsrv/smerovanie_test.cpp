// The server object and the routing of requests: path normalisation, the order of the routes,
// the refusals of features that are off, the start path, the title and opening without a
// viewer.
#include <gtest/gtest.h>

#include <tuple>

#include "spolocne/kontajnery.h"
#include "spolocne/falosna_odpoved.h"
#include "viewsrv/server.h"
#include "zaklad/zostava.h"

namespace viewsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::FalosnaOdpoved;
const std::string& kA = spolocne::kProjektA;
const std::string& kB = spolocne::kProjektB;

using spolocne::Telo;

FalosnaOdpoved ziadaj(Server& s, std::string metoda, std::string cesta, std::string telo = "") {
  auto p = spolocne::Ziadost(std::move(metoda), std::move(cesta));
  p.telo = std::make_shared<Telo>(std::move(telo));
  FalosnaOdpoved o;
  s.ServeHTTP(o, p);
  return o;
}

TEST(NormalizujCestu, Tabulka) {
  const std::pair<std::string, std::string> pripady[] = {
      {"", ""},
      {"/", ""},
      {"/.", ""},
      {"//", ""},
      {"/index.html", "index.html"},
      {"/a/../index.html", "index.html"},
      {"/../../index.html", "index.html"},
      {"cad", "cad"},
      {"/cad/", "cad"},
      {"//zvp///list/", "zvp/list"},
      {"/a/./b/../c/", "a/c"},
      {"/..a/b..", "..a/b.."},
      {"/a\\..\\b", "a\\..\\b"},
  };
  for (const auto& [vstup, cakane] : pripady) {
    EXPECT_EQ(NormalizujCestu(vstup), cakane) << vstup;
  }
}

class Smerovanie : public ::testing::Test {
 protected:
  void SetUp() override {
    DalsieAdresare.clear();
    spolocne::ZapisSubor(data / "Stavba.ZVC", "obsah kontajnera");
    spolocne::ZapisSubor(data / "Stavba.ZVC.txt", "iny subor");
    s = Server::New(data.Cesta().string());
  }
  DocasnyPriecinok data;
  std::unique_ptr<Server> s;
};

TEST_F(Smerovanie, Tabulka) {
  const std::string pluginy = R"j({"error":"pluginy nie sú zapnuté (bez plugins/ vedľa exe)"})j";
  const std::string cad = R"j({"error":"CAD most nie je zapnutý (bez plugins/ vedľa exe)"})j";
  const std::string json = "application/json; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  struct {
    std::string metoda, cesta;
    int status;
    std::string typ, telo;
  } const pripady[] = {
      // Features that need a plug-in host answer their JSON refusal for every method.
      {"POST", "/pluginy", 404, json, pluginy},
      {"GET", "/pluginy/x/zapni", 404, json, pluginy},
      {"DELETE", "/pluginy/", 404, json, pluginy},
      {"GET", "/cad", 404, json, cad},
      {"POST", "/cad/", 404, json, cad},
      {"GET", "//cad//udalosti", 404, json, cad},
      {"GET", "/x/../cad/op", 404, json, cad},
      // Only whole segments match: /cadx and /pluginyx are viewer files (none loaded).
      {"GET", "/cadx", 404, text, "404 page not found\n"},
      {"GET", "/pluginyx", 404, text, "404 page not found\n"},
      // The method test comes before the information document and the files.
      {"POST", "/info", 405, text, "podporované je len GET/HEAD\n"},
      {"PUT", "/Stavba.ZVC", 405, text, "podporované je len GET/HEAD\n"},
      {"POST", "/", 405, text, "podporované je len GET/HEAD\n"},
      // The extension test ignores case; ".zvc.txt" is a viewer file.
      {"GET", "/Stavba.ZVC", 200, "", "obsah kontajnera"},
      {"GET", "/a/../Stavba.ZVC/", 200, "", "obsah kontajnera"},
      {"GET", "/Stavba.ZVC.txt", 404, text, "404 page not found\n"},
      {"GET", "/", 404, text, "404 page not found\n"},
      // Consent and links come before the method test; without product settings they refuse.
      {"PUT", "/nastavenia/telemetria", 404, text, "súhlas sa v programe nepamätá\n"},
      {"POST", "/externe", 404, text, "program neotvára odkazy\n"},
      // Outside welcome mode the welcome endpoints are plain 404s, for every method.
      {"GET", "/_vitaj/stav", 404, text, "404 page not found\n"},
      {"POST", "/_vitaj/stiahni", 404, text, "404 page not found\n"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.metoda + " " + p.cesta);
    auto o = ziadaj(*s, p.metoda, p.cesta);
    EXPECT_EQ(o.Status(), p.status);
    EXPECT_EQ(o.telo, p.telo);
    if (!p.typ.empty()) {
      EXPECT_EQ(o.Hodnota("Content-Type"), p.typ);
    }
    if (p.typ == json) {
      EXPECT_EQ(o.Hodnota("Cache-Control"), "no-cache");
    }
    if (p.typ == text) {
      EXPECT_EQ(o.Hodnota("X-Content-Type-Options"), "nosniff");
    }
  }
}

// A family that answers with its name and what its row gave it.
class Ozvena : public Rodina {
 public:
  explicit Ozvena(std::string meno, bool (*berie)(std::string_view) = nullptr)
      : meno_(std::move(meno)), berie_(berie) {}
  bool Berie(std::string_view p) const override { return berie_ == nullptr || berie_(p); }
  void Obsluz(http::Odpoved& o, const http::Poziadavka&, const std::string& cesta) override {
    o.ZapisHlavicku(200);
    (void)o.Zapis(meno_ + ":" + cesta);
  }

 private:
  std::string meno_;
  bool (*berie_)(std::string_view);
};

TEST_F(Smerovanie, ZapojeneRodinyVPoradiRiadkov) {
  s->Zapoj(&Rodiny::pluginy, std::make_unique<Ozvena>("pluginy"));
  s->Zapoj(&Rodiny::cad, std::make_unique<Ozvena>("cad"));
  // A service that declares "/mapa" and "/info".
  s->Zapoj(&Rodiny::sluzby, std::make_unique<Ozvena>("sluzby", [](std::string_view p) {
             return p == "mapa" || p.starts_with("mapa/") || p == "info";
           }));
  s->Zapoj(&Rodiny::odkazy, std::make_unique<Ozvena>("odkazy"));
  s->Zapoj(&Rodiny::vitanie, std::make_unique<Ozvena>("vitanie"));
  const std::string nenajdene = "404 page not found\n";
  const std::string lenGet = "podporované je len GET/HEAD\n";
  const std::tuple<std::string, std::string, std::string> pripady[] = {
      {"POST", "/pluginy", "pluginy:"},
      {"GET", "/pluginy/", "pluginy:"},
      {"POST", "//pluginy/x/zapni", "pluginy:x/zapni"},
      {"GET", "/cad", "cad:"},
      {"GET", "/cad/", "cad:"},
      {"POST", "/cad/op/a", "cad:op/a"},
      {"GET", "/cadx", nenajdene},
      // The sidecar row comes before the service proxy.
      {"GET", "/zvp/list", "[]"},
      // The proxy takes its paths for any method, before the information document.
      {"PUT", "/mapa", "sluzby:mapa"},
      {"DELETE", "/mapa/wms/1", "sluzby:mapa/wms/1"},
      {"GET", "/info", "sluzby:info"},
      {"PUT", "/mapax", lenGet},
      {"PUT", "/nastavenia/telemetria", "odkazy:nastavenia/telemetria"},
      {"POST", "/externe", "odkazy:externe"},
      {"GET", "/nastavenia", nenajdene},
      {"POST", "/_vitaj/stiahni", "vitanie:_vitaj/stiahni"},
      {"POST", "/_vitaj", lenGet},
  };
  for (const auto& [metoda, cesta, telo] : pripady) {
    SCOPED_TRACE(metoda + " " + cesta);
    EXPECT_EQ(ziadaj(*s, metoda, cesta).telo, telo);
  }
  // An emptied slot answers the row's refusal again.
  s->Zapoj(&Rodiny::pluginy, nullptr);
  EXPECT_EQ(ziadaj(*s, "GET", "/pluginy/x").Status(), 404);
  EXPECT_EQ(ziadaj(*s, "GET", "/pluginy/x").telo,
            R"j({"error":"pluginy nie sú zapnuté (bez plugins/ vedľa exe)"})j");
}

TEST_F(Smerovanie, CestyKTomuIstemuCielu) {
  // Each pair reaches the same handler with the same input.
  const std::pair<std::string, std::string> pary[] = {
      {"/info", "/a/../info"},
      {"/info", "//info/"},
      {"/info.json", "/./info.json"},
      {"/zvp/list", "//zvp/./list/"},
      {"/zvp", "/zvp/"},
  };
  for (const auto& [a, b] : pary) {
    SCOPED_TRACE(a + " ~ " + b);
    auto oa = ziadaj(*s, "GET", a);
    auto ob = ziadaj(*s, "GET", b);
    EXPECT_NE(oa.Status(), 0);
    EXPECT_EQ(oa.Status(), ob.Status());
    EXPECT_EQ(oa.telo, ob.telo);
    EXPECT_EQ(oa.Hodnota("Content-Type"), ob.Hodnota("Content-Type"));
  }
  EXPECT_EQ(ziadaj(*s, "GET", "/info").Hodnota("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(Smerovanie, LenNaCitanieOdmietneZapisSidecaru) {
  const std::string telo = R"({"name":"a.zvp","ops":[]})";
  s->PovolZapisZvp(false);
  EXPECT_EQ(ziadaj(*s, "POST", "/zvp/write", telo).Status(), 405);
  s->PovolZapisZvp(true);
  EXPECT_NE(ziadaj(*s, "POST", "/zvp/write", telo).Status(), 405);
}

TEST(StartURLATitulok, Tabulka) {
  const std::vector<Projekt> ziadne;
  const std::vector<Projekt> dva = {{kA, {"Site.zvc", "a b&c.zvc"}}, {kB, {"ine.zvc"}}};
  const std::vector<Projekt> velke = {{kA, {"Site.ZVC"}}};
  EXPECT_EQ(startURL(ziadne), "/?api=zvp");
  EXPECT_EQ(startURL(dva), "/?zvc=Site.zvc,a b&c.zvc&api=zvp");
  EXPECT_EQ(startURL(velke), "/?zvc=Site.ZVC&api=zvp");

  struct {
    std::string produkt, verzia;
    const std::vector<Projekt>* projekty;
    std::string cakany;
  } const tituly[] = {
      {"", "", &ziadne, "Zorvan3D"},
      {"", "", &dva, "Zorvan3D \u2014 Site"},
      {"", "", &velke, "Zorvan3D \u2014 Site.ZVC"},
      {"Zorvan3D Pro", "26.7.1", &ziadne, "Zorvan3D Pro 26.7.1"},
      {"", "26.7.1 \u00b7 dev", &dva, "Zorvan3D 26.7.1 \u00b7 dev \u2014 Site"},
  };
  for (const auto& t : tituly) EXPECT_EQ(titulok(t.produkt, t.verzia, *t.projekty), t.cakany);
}

TEST(MenoHostitela, Tabulka) {
  EXPECT_EQ(MenoHostitela("https://zorvan3d.example.com/sk/"), "zorvan3d.example.com");
  EXPECT_EQ(MenoHostitela("https://Web.example:8443"), "Web.example");
  EXPECT_EQ(MenoHostitela("https://[::1]:8443/"), "::1");
  EXPECT_EQ(MenoHostitela("nie je adresa"), "");
  EXPECT_EQ(MenoHostitela("mailto:x@y"), "");
}

TEST(Otvor, BezViewera) {
  DalsieAdresare.clear();
  const std::string web = MenoHostitela(zaklad::zostava::WebProduktu);
  {
    DocasnyPriecinok exe, data;
    auto r = Server::Otvor(exe.Cesta().string(), data.Cesta().string(), "");
    ASSERT_TRUE(r.server);
    EXPECT_EQ(r.vysledok, Server::Otvorenie::BezVieweru);
    ASSERT_TRUE(r.chyba);
    EXPECT_EQ(r.chyba->Text(),
              "vedľa programu chýba aplikácia (Zorvan3D_<Edícia>_<číslo>.zvc) a nie je tu ani "
              "žiadna zákazka.\n\nAdresár: " + exe.Cesta().string() +
                  "\n\nSkontroluj, či si rozbalil celý balík (stiahni ho z " + web + ").");
    EXPECT_FALSE(r.server->maAplikaciu());
    EXPECT_EQ(r.server->StartURL(), "/?api=zvp");
    EXPECT_EQ(r.server->Titulok(), "Zorvan3D");
  }
  {
    // With jobs: the launched one is shown first and named in the message.
    DocasnyPriecinok exe, data;
    spolocne::Zabal(data / "a.zvc", kA, {{"x", "1"}});
    spolocne::Zabal(data / "b1.zvc", kB, {{"x", "1"}});
    spolocne::Zabal(data / "b2.zvc", kB, {{"x", "1"}});
    auto r = Server::Otvor(exe.Cesta().string(), data.Cesta().string(),
                           (data / "B2.ZVC").string());
    ASSERT_TRUE(r.server);
    EXPECT_EQ(r.vysledok, Server::Otvorenie::BezVieweru);
    ASSERT_TRUE(r.chyba);
    EXPECT_EQ(r.chyba->Text(),
              "nemám čím zákazku zobraziť: vedľa programu chýba aplikácia "
              "(Zorvan3D_<Edícia>_<číslo>.zvc) a b1.zvc nemá viewer zapečený v sebe.\n\nAdresár: " +
                  exe.Cesta().string() + "\n\nStiahni si aplikáciu z " + web +
                  " a polož ju vedľa programu.");
    EXPECT_EQ(r.server->StartURL(), "/?zvc=b1.zvc,b2.zvc&api=zvp");
    EXPECT_EQ(r.server->Titulok(), "Zorvan3D \u2014 b1");
  }
}

}  // namespace
}  // namespace viewsrv
