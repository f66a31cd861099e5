// The plug-in keys of the information document, over a real plug-in host.
#include "pomoc.h"
#include "spolocne/falosna_odpoved.h"

namespace sluzby_test {
namespace {

class InfoSPluginmi : public SoSluzbami {
 protected:
  std::string Dokument() {
    spolocne::FalosnaOdpoved o;
    server->ServeHTTP(o, spolocne::Ziadost("GET", "/info"));
    EXPECT_EQ(o.Status(), 200);
    return o.telo;
  }
};

// Plug-ins whose manifest failed are left out; with no service switched on there is neither
// "sluzby" nor "wms", and "pluginy" is there even when empty.
TEST_F(InfoSPluginmi, BezZapnutejSluzby) {
  Sluzba("zly", ",");  // a service that declares no path: its manifest is refused
  Otvor();
  server->NastavVerziuExe("1.0");
  EXPECT_EQ(Dokument(), R"({"exe":"1.0","pluginy":[]})");
}

TEST_F(InfoSPluginmi, SluzbyAMapovaSluzba) {
  Sluzba("w0", "/wms");  // stays switched off
  Sluzba("w1", "/wms", 0,
         {{"ZV_TP_VRSTVY", R"([{"id":"orto","nazov":"Ortofoto","zivy":true,"min_m_px":0.5},{"id":"kat","nazov":"Kataster"}])"}});
  Sluzba("w2", "/wms2,/wms");
  Sluzba("w3", "/w3");  // switched on, not running
  Otvor();
  server->NastavVerziuExe("1.0");
  // Program keys replace the base's; its other keys stay.
  server->NacitajInfo(R"({"wms":1,"sluzby":"zaklad","a":{"z":1,"b":2}})");
  Zapni("w1");
  Zapni("w2");
  host->Najdi("w3")->nastavZapnuty(true);

  const std::string pluginy =
      R"("pluginy":[{"id":"w0","druh":"sluzba","nazov":"Test w0","stav":"nedostupny","zapnuty":false},)"
      R"({"id":"w1","druh":"sluzba","nazov":"Test w1","stav":"bezi","zapnuty":true},)"
      R"({"id":"w2","druh":"sluzba","nazov":"Test w2","stav":"bezi","zapnuty":true},)"
      R"({"id":"w3","druh":"sluzba","nazov":"Test w3","stav":"nedostupny","zapnuty":true}])";
  const std::string vrstvy =
      R"([{"id":"orto","nazov":"Ortofoto","zivy":true,"min_m_px":0.5},{"id":"kat","nazov":"Kataster"}])";
  const std::string w1 = R"({"id":"w1","nazov":"Test w1","stav":"bezi","cesty":["/wms"],"vrstvy":)" + vrstvy + "}";
  const std::string w2 = R"({"id":"w2","nazov":"Test w2","stav":"bezi","cesty":["/wms2","/wms"]})";
  const std::string w3 = R"({"id":"w3","nazov":"Test w3","stav":"nedostupny","cesty":["/w3"]})";
  // Two services declare "/wms": the last one is the map service.
  EXPECT_EQ(Dokument(), R"({"a":{"b":2,"z":1},"exe":"1.0",)" + pluginy + R"(,"sluzby":[)" + w1 + "," + w2 + "," +
                            w3 + R"(],"wms":{"stav":"bezi","url":"http://127.0.0.1:8471/wms","vrstvy":null}})");

  ASSERT_TRUE(host->Vypni("w2").has_value());
  const std::string doc = Dokument();
  EXPECT_NE(doc.find(R"("sluzby":[)" + w1 + "," + w3 + "]"), std::string::npos) << doc;
  EXPECT_TRUE(doc.ends_with(R"("wms":{"stav":"bezi","url":"http://127.0.0.1:8471/wms","vrstvy":)" + vrstvy + "}}"))
      << doc;
}

}  // namespace
}  // namespace sluzby_test
