// The bridge's endpoints through a real server: the adapter list, the counters and operation
// calls with every refusal.
#include <gtest/gtest.h>

#include "cadmost/pomoc.h"
#include "pluginy/stav.h"
#include "spolocne/http_klient.h"

namespace cadmost_test {
namespace {

using spolocne::HttpOdpoved;

// Two adapters (one of them answers nothing in time) and a service.
struct Endpointy : ::testing::Test {
  // The script prints text that is not JSON, so its manifest fails and the tests can show that
  // such a plug-in is left out. The 300 ms operation limit makes the silent operation's case end
  // quickly; its expected message quotes that limit and has to change with it.
  Most m{[](pluginy_test::Zostava& z) {
           z.Plugin("acad", {{"ZV_TP_ID", "acad"}});
           z.Plugin("mapa", {{"ZV_TP_ID", "mapa"}, {"ZV_TP_DRUH", "sluzba"}});
           z.Skript("pokazeny", "echo nie-json\n");
         },
         [](pluginy::Moznosti& mo) { mo.Op = 300ms; }};

  std::string Url(const std::string& cesta) const {
    return "http://127.0.0.1:" + std::to_string(m.Port()) + cesta;
  }
  HttpOdpoved Op(const std::string& telo, const std::string& typ = "application/json") {
    return spolocne::Ziadaj(Url("/cad/op"), "POST", {{"Content-Type", typ}}, telo);
  }
};

TEST_F(Endpointy, ZoznamAdapterovAPocitadla) {
  // The expected "stav" is that of a started plug-in. "od" comes from the host's own snapshot; the
  // rest of the body is fixed text compared byte for byte, key order included.
  m.Spusti("acad");
  auto a = spolocne::Ziadaj(Url("/cad/adapters"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Hlavicka("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.Hlavicka("Cache-Control"), "no-cache");
  // Only the adapter: not the service, not the plug-in whose manifest failed.
  EXPECT_EQ(a.telo,
            R"({"protokol":1,"adaptery":[{"id":"acad","nazov":"Test acad","cad":"","verzie":null,)"
            R"("jadro":["ping","identify","getActiveFile","flyTo","getSelection"],"schopnosti":["echo",)"
            R"("oneskor","ticho","push","zlyhaj","zlyhaj_bez","riadok","dlhy","stderr","koniec",)"
            R"("necitaj","zavri_vystup","prostredie","vnuk"],"zapnuty":true,"stav":"bezi_bez_cadu",)"
            R"("od":")" + m.h->Najdi("acad")->Snimka().Od + R"("}]})");

  auto s = spolocne::Ziadaj(Url("/cad/stav"));
  EXPECT_EQ(s.status, 200);
  // Spusti acts on the host directly, so the bridge still reports "zapnute" false although the
  // adapter runs, and fetching the list has counted no operation.
  EXPECT_EQ(s.telo,
            R"({"protokol":1,"zapnute":false,"adaptery":1,"klienti":0,"operacie":0,"timeouty":0,"restarty":0})");
}

TEST_F(Endpointy, OperacieAOdmietnutia) {
  m.Spusti("acad");
  // A body of exactly 1 MiB: the request padded with blanks after its object.
  std::string presne = R"({"adapter":"acad","op":"echo","args":{"b":2,"a":1.50}})";
  // The object is 54 bytes long, so 1048576 - 54 = 1048522 blanks follow it. JSON allows white
  // space after a value, so the body stays valid and only its size is tested.
  presne += std::string((1 << 20) - presne.size(), ' ');
  ASSERT_EQ(presne.size(), 1u << 20);

  struct Pripad {
    std::string co, metoda, cesta, typ, telo;
    int status;
    std::string odpoved;  // the whole body; empty: not compared
  };
  // Rows run in order against the same bridge, and the counters checked at the end add up over
  // them: a new row that reaches the adapter changes those totals. Requests refused before an
  // adapter is found get 4xx; once one is found, a failed operation still answers 200 with
  // "ok":false. The echo row expects b before a and 1.50 with its zero, so arguments must not be
  // reordered or reformatted. The name a"b is escaped twice, once as a quoted name in the message
  // and again as JSON.
  const std::vector<Pripad> pripady = {
      {"HEAD is no endpoint", "HEAD", "/cad/adapters", "", "", 404, ""},
      {"unknown endpoint", "GET", "/cad/nic/x", "", "", 404,
       R"({"error":"neznámy cad endpoint: GET …/cad/nic/x"})"},
      {"GET on op", "GET", "/cad/op", "", "", 404,
       R"({"error":"neznámy cad endpoint: GET …/cad/op"})"},
      {"not JSON", "POST", "/cad/op", "text/plain", "{}", 415,
       R"({"error":"POST /cad/op čaká application/json"})"},
      {"no content type", "POST", "/cad/op", "", "{}", 415,
       R"({"error":"POST /cad/op čaká application/json"})"},
      {"exactly 1 MiB, charset", "POST", "/cad/op", "application/json; charset=utf-8", presne, 200,
       R"({"ok":true,"vysledok":{"b":2,"a":1.50}})"},
      {"one byte over 1 MiB", "POST", "/cad/op", "application/json", presne + " ", 400,
       R"({"error":"telo sa nedá prečítať alebo je nad 1 MB"})"},
      {"no object", "POST", "/cad/op", "application/json", "[1]", 400,
       R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"čakám JSON {adapter, op, args}"}})"},
      {"op missing", "POST", "/cad/op", "application/json", R"({"adapter":"acad"})", 400,
       R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"čakám JSON {adapter, op, args}"}})"},
      {"adapter of the wrong type", "POST", "/cad/op", "application/json",
       R"({"adapter":1,"op":"echo"})", 400,
       R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"čakám JSON {adapter, op, args}"}})"},
      {"a service is no adapter", "POST", "/cad/op", "application/json",
       R"({"adapter":"mapa","op":"echo"})", 400,
       R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"neznámy adaptér \"mapa\""}})"},
      {"no such adapter", "POST", "/cad/op", "application/json",
       R"({"adapter":"a\"b","op":"echo"})", 400,
       R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"neznámy adaptér \"a\\\"b\""}})"},
      {"manifest error", "POST", "/cad/op", "application/json",
       R"({"adapter":"pokazeny","op":"echo"})", 400,
       R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"neznámy adaptér \"pokazeny\""}})"},
      {"empty result", "POST", "/cad/op", "application/json",
       R"({"adapter":"acad","op":"oneskor","args":{"ms":0}})", 200, R"({"ok":true,"vysledok":{}})"},
      {"adapter's own error", "POST", "/cad/op", "application/json",
       R"({"adapter":"acad","op":"zlyhaj","args":{"kod":"CHYBA_CAD","sprava":"nie","hresult":"0x80004005"}})",
       200, R"({"ok":false,"chyba":{"kod":"CHYBA_CAD","sprava":"nie","hresult":"0x80004005"}})"},
      {"undeclared operation", "POST", "/cad/op", "application/json",
       R"({"adapter":"acad","op":"vymaz"})", 200,
       R"({"ok":false,"chyba":{"kod":"NEPODPOROVANA_OP","sprava":"plugin acad operáciu \"vymaz\" nedeklaruje"}})"},
      {"time-out", "POST", "/cad/op", "application/json", R"({"adapter":"acad","op":"ticho"})", 200,
       R"({"ok":false,"chyba":{"kod":"TIMEOUT","sprava":"plugin acad neodpovedal na ticho do 300ms"}})"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.co);
    std::vector<std::pair<std::string, std::string>> h;
    // An empty typ adds no Content-Type pair at all, which the "no content type" row needs.
    if (!p.typ.empty()) h.emplace_back("Content-Type", p.typ);
    auto o = spolocne::Ziadaj(Url(p.cesta), p.metoda, h, p.telo);
    EXPECT_EQ(o.status, p.status) << o.telo;
    // The HEAD row leaves it empty because a reply to HEAD carries no body.
    if (!p.odpoved.empty()) {
      EXPECT_EQ(o.telo, p.odpoved);
    }
    EXPECT_EQ(o.Hlavicka("Cache-Control"), "no-cache");
  }
  // Counted: the calls that reached the adapter (1 MiB, empty, own error, undeclared, time-out).
  auto s = spolocne::Ziadaj(Url("/cad/stav"));
  // The time-out counts in both "operacie" and "timeouty", while "restarty" stays 0: a missed
  // deadline alone must not restart the adapter.
  EXPECT_EQ(s.telo,
            R"({"protokol":1,"zapnute":false,"adaptery":1,"klienti":0,"operacie":5,"timeouty":1,"restarty":0})");
}

TEST_F(Endpointy, CudziOriginACudziaAdresa) {
  // Content type and body are well formed, so the foreign Origin is the only ground for a refusal.
  auto o = spolocne::Ziadaj(Url("/cad/op"), "POST",
                            {{"Content-Type", "application/json"}, {"Origin", "http://zly.example"}},
                            R"({"adapter":"acad","op":"echo"})");
  EXPECT_EQ(o.status, 403);
  EXPECT_EQ(o.telo, R"({"error":"CAD most: cudzí origin http://zly.example"})");
  // The same-origin request of the viewer passes.
  auto d = spolocne::Ziadaj(Url("/cad/adapters"), "GET",
                            {{"Origin", "http://127.0.0.1:" + std::to_string(m.Port())}});
  // An origin is scheme, host and port together, so the header had to carry the server's own port.
  EXPECT_EQ(d.status, 200);
}

TEST(Most, BezAdapterov) {
  Most m([](pluginy_test::Zostava& z) {
    z.Plugin("mapa", {{"ZV_TP_ID", "mapa"}, {"ZV_TP_DRUH", "sluzba"}});
  });
  auto a = spolocne::Ziadaj("http://127.0.0.1:" + std::to_string(m.Port()) + "/cad/adapters");
  // A folder with only a service gives an empty array, not null and not an error.
  EXPECT_EQ(a.telo, R"({"protokol":1,"adaptery":[]})");
  // Asking for the list alone must not switch the adapters on.
  EXPECT_FALSE(m.most->Zapnuty());
  EXPECT_EQ(cadmost::Sluzba::Nova(nullptr), nullptr);
}

}  // namespace
}  // namespace cadmost_test
