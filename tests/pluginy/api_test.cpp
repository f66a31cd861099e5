// The HTTP API under /pluginy through a real server on 127.0.0.1, its guard, the settings store
// behind it, snapshots, events and the shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "http/server.h"
#include "pluginy/konfig.h"
#include "pluginy/pomoc.h"
#include "pluginy/straz.h"
#include "spolocne/falosna_odpoved.h"
#include "spolocne/http_klient.h"

namespace pluginy_test {
namespace {

using ::testing::HasSubstr;

// The settings fields of plug-in "a" (ZV_TP_KONFIG).
constexpr std::string_view kPolia =
    R"([{"kluc":"farba","typ":"text","default":"modra"},)"
    R"({"kluc":"hrubka","typ":"cislo","min":1,"max":5,"default":2},)"
    R"({"kluc":"podklad","typ":"vyber","moznosti":["Mapa","Satelit"]},)"
    R"({"kluc":"popis","typ":"text"}])";

// Serves host->ServeHTTP under /pluginy on 127.0.0.1, as the viewer server hands it on.
class ServerApi {
 public:
  // The handler keeps a reference to h, so the host must outlive this server.
  explicit ServerApi(pluginy::Host& h)
      : obsluha_([&h](http::Odpoved& o, const http::Poziadavka& p) {
          // Cuts off "/pluginy/", nine characters: "/pluginy/a/zapni" gives "a/zapni", while
          // "/pluginy" and "/pluginy/" both give an empty rest.
          std::string rest = p.cesta.size() > 9 ? p.cesta.substr(9) : std::string();
          h.ServeHTTP(o, p, rest);
        }),
        server_(obsluha_) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    auto l = http::Posluchac::Pocuvaj("127.0.0.1", 0);
    EXPECT_TRUE(l);
    port_ = l->Port();
    // The port is read before this line because the listener moves into the thread. The lambda is
    // mutable so that it can move the listener on into Obsluhuj.
    vlakno_ = std::thread([this, l = std::move(*l)]() mutable { (void)server_.Obsluhuj(std::move(l)); });
  }
  // Closing comes first so that Obsluhuj can return and the join can finish; destroying a thread
  // that is still joinable would end the whole test program.
  ~ServerApi() {
    server_.Zavri();
    vlakno_.join();
  }
  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends one request over a client of its own. The caller's Host header, if there is one,
  // replaces the default, which lets the guard tests pose as another name.
  spolocne::HttpOdpoved Ziadaj(const std::string& metoda, const std::string& ciel,
                               const std::vector<std::string>& hlavicky = {},
                               const std::string& telo = "") {
    spolocne::HttpKlient k(port_);
    // The Host a browser sends: with the port.
    std::vector<std::string> h = hlavicky;
    bool maHost = false;
    // The match is on the exact prefix "Host:", so a header spelled "host:" would be sent together
    // with the default one.
    for (const auto& r : h) maHost = maHost || r.starts_with("Host:");
    if (!maHost) h.push_back("Host: " + Host());
    return k.Ziadaj(metoda, ciel, h, telo);
  }

 private:
  http::ObsluhaFunkcie obsluha_;
  http::Server server_;
  int port_ = 0;
  std::thread vlakno_;
};

// Plug-ins: "a" (cad, the fields of kPolia), "s" (a service), "zly" (an unknown kind: a
// manifest error); the settings store in the test's folder.
struct Api {
  // Must stay the first member: the paths below are built from it in their initialisers, and
  // members are initialised in the order they are declared.
  Zostava z;
  fs::path konfig = z.Cesta("lad/Zorvan/ZU_Rezero/pluginy.json");
  fs::path zaznamA = z.Cesta("a.zaznam");
  fs::path zaznamS = z.Cesta("s.zaznam");
  std::unique_ptr<pluginy::Host> h;
  std::unique_ptr<ServerApi> s;

  // Without ulozene no store file is written, so tests can check that pluginy.json appears only
  // once something is saved.
  explicit Api(std::string_view ulozene = {}) {
    z.Plugin("a", {{"ZV_TP_ID", "a"}, {"ZV_TP_KONFIG", std::string(kPolia)},
                   {"ZV_TP_ZAZNAM", zaznamA.string()}});
    z.Plugin("s", {{"ZV_TP_ID", "s"}, {"ZV_TP_DRUH", "sluzba"}, {"ZV_TP_ZAZNAM", zaznamS.string()}});
    z.Plugin("zly", {{"ZV_TP_ID", "zly"}, {"ZV_TP_DRUH", "xyz"}});
    // Written before Otvor, so that the host finds the stored switches and values when it opens.
    if (!ulozene.empty()) spolocne::ZapisSubor(konfig, ulozene);
    auto m = z.Moznosti();
    m.KonfigCesta = konfig.string();
    h = z.Otvor(m);
    s = std::make_unique<ServerApi>(*h);
  }
  // The server goes first because its handler refers to the host. h is used without a check, so a
  // test that resets it has to put another host in its place, as ZapniVypniAPluginyJson does.
  ~Api() {
    s.reset();
    h->Zavri();
  }
  std::string Subor() const { return spolocne::CitajSubor(konfig); }
  // Polls, since the plug-in is a separate process and writes its record in its own time.
  bool CakajNaZaznam(const fs::path& f, std::string_view text) const {
    return CakajNa([&] { return spolocne::CitajSubor(f).find(text) != std::string::npos; });
  }
};

TEST(Api, StatusyATela) {
  Api a;
  const std::string json = "Content-Type: application/json; charset=utf-8";
  struct Pripad {
    std::string metoda, ciel;
    std::vector<std::string> hlavicky;
    std::string telo;
    int status;
    std::string odpoved;  // "" for HEAD
  };
  // The common start of the action errors; a row adds the message as a JSON string and the two
  // closing braces.
  const std::string zleArg = R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":)";
  // The rows also fix the order of the checks: an unknown plug-in gives 404 even with an unknown
  // action, and a missing or wrong Content-Type gives 415 before the body is looked at. Only then
  // do a body that is no object and a value of the wrong type give 400.
  const std::vector<Pripad> pripady = {
      {"POST", "/pluginy", {}, "", 405, R"({"error":"GET /pluginy"})"},
      {"HEAD", "/pluginy", {}, "", 405, ""},
      {"GET", "/pluginy/a/zapni", {}, "", 404, R"({"error":"neznámy endpoint: GET …/pluginy/a/zapni"})"},
      {"POST", "/pluginy/a", {}, "", 404, R"({"error":"neznámy endpoint: POST …/pluginy/a"})"},
      {"POST", "/pluginy/a/", {}, "", 404, R"({"error":"neznámy endpoint: POST …/pluginy/a/"})"},
      // The plug-in is looked up before the action.
      {"POST", "/pluginy/nie/xyz", {}, "", 404, zleArg + R"("neznámy plugin nie"}})"},
      {"POST", "/pluginy/a/zapni/y", {}, "", 404,
       R"j({"error":"neznáma akcia zapni/y (zapni | vypni | konfiguracia)"})j"},
      {"POST", "/pluginy/a/konfiguracia", {"Content-Type: text/plain"}, "{}", 415,
       R"({"error":"POST konfiguracia čaká application/json"})"},
      {"POST", "/pluginy/a/konfiguracia", {}, "{}", 415,
       R"({"error":"POST konfiguracia čaká application/json"})"},
      {"POST", "/pluginy/a/konfiguracia", {json}, "[1]", 400,
       zleArg + R"("čakám JSON objekt {kluc: hodnota}"}})"},
      {"POST", "/pluginy/a/konfiguracia", {json}, "null", 400,
       zleArg + R"("čakám JSON objekt {kluc: hodnota}"}})"},
      {"POST", "/pluginy/a/konfiguracia", {json}, "{\"x\":", 400,
       zleArg + R"("čakám JSON objekt {kluc: hodnota}"}})"},
      {"POST", "/pluginy/a/konfiguracia", {json}, R"({"hrubka":"5"})", 400,
       zleArg + R"("hrubka: čakám číslo"}})"},
      {"POST", "/pluginy/zly/zapni", {}, "", 400,
       zleArg + R"j("plugin zly sa nedá zapnúť: neznámy druh \"xyz\" (cad | sluzba)"}})j"},
      {"POST", "/pluginy/zly/konfiguracia", {json}, "{}", 400,
       zleArg + R"j("plugin zly: neznámy druh \"xyz\" (cad | sluzba)"}})j"},
  };
  // All rows share one host, so a refused request must not influence the next. The two headers are
  // expected on every error, the HEAD answer without a body included.
  for (const auto& p : pripady) {
    auto o = a.s->Ziadaj(p.metoda, p.ciel, p.hlavicky, p.telo);
    EXPECT_EQ(o.status, p.status) << p.metoda << " " << p.ciel << " " << o.chyba;
    EXPECT_EQ(o.telo, p.odpoved) << p.metoda << " " << p.ciel;
    EXPECT_EQ(o.Hlavicka("Content-Type"), "application/json; charset=utf-8") << p.ciel;
    EXPECT_EQ(o.Hlavicka("Cache-Control"), "no-cache") << p.ciel;
  }
  // Nothing above changed the store.
  EXPECT_FALSE(fs::exists(a.konfig));
}

TEST(Api, ZoznamASnimky) {
  Api a;
  ASSERT_EQ(a.s->Ziadaj("POST", "/pluginy/s/zapni").status, 200);
  pluginy::Plugin* s = a.h->Najdi("s");
  // The answer to the switch-on does not promise a running process, so the state is waited for
  // before the list is read.
  ASSERT_TRUE(CakajNa([&] { return s->StavPluginu() == "bezi"; }));

  auto o = a.s->Ziadaj("GET", "/pluginy");
  ASSERT_EQ(o.status, 200) << o.chyba;
  auto j = zaklad::DekodujJson(o.telo);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["protokol"], zaklad::json::parse(R"({"cad":1,"sluzba":1})"));
  const auto& p = (*j)["pluginy"];
  ASSERT_EQ(p.size(), 3u);
  // Keys in the record's order, empty ones left out.
  EXPECT_THAT(o.telo, HasSubstr(R"({"id":"a","druh":"cad","nazov":"Test a","zapnuty":false,)"
                                R"("stav":"nedostupny","manifest":{"protokol":1,"druh":"cad")"));
  // The defaults of kPolia fill in "farba" and "hrubka"; "podklad" and "popis" have no default and
  // nothing stored, so they do not appear at all.
  EXPECT_THAT(o.telo, HasSubstr(R"("konfiguracia":{"farba":"modra","hrubka":2}})"));
  EXPECT_EQ(p[1]["id"], "s");
  EXPECT_EQ(p[1]["zapnuty"], true);
  EXPECT_EQ(p[1]["stav"], "bezi");
  EXPECT_GT(p[1]["port"].get<int>(), 0);
  // The start time is in UTC with whole seconds, as in 2024-01-31T08:05:09Z.
  EXPECT_TRUE(std::regex_match(p[1]["od"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(p[1]["konfiguracia"], zaklad::json::parse(R"({"farba":"modra"})"));
  // The plug-in whose manifest failed is listed with its error (and its kind as far as read).
  EXPECT_EQ(p[2]["id"], "zly");
  EXPECT_EQ(p[2]["chyba"], "neznámy druh \"xyz\" (cad | sluzba)");
  EXPECT_EQ(p[2]["nazov"], "Test zly");

  // The information document's records leave it out.
  auto info = a.h->Info();
  ASSERT_EQ(info.size(), 2u);
  // This record is shorter than the one in the list: s is running, yet its port, start time and
  // configuration are not included.
  EXPECT_EQ(zaklad::KodujJson(pluginy::Json(info[1])),
            R"({"id":"s","druh":"sluzba","nazov":"Test s","stav":"bezi","zapnuty":true})");

  // The sidecar path reaches running services, not CAD adapters.
  ASSERT_TRUE(a.h->Najdi("a")->Spusti());
  a.h->NastavZdroj("/data/Job.zvp");
  // Waiting for the record of s first makes sure the path has been given out before its absence
  // from the record of "a" is checked.
  EXPECT_TRUE(a.CakajNaZaznam(a.zaznamS, R"(zdroj {"cesta":"/data/Job.zvp"})"));
  EXPECT_EQ(spolocne::CitajSubor(a.zaznamA).find("zdroj"), std::string::npos);
}

TEST(Api, HranicaTelaKonfiguracie) {
  Api a;
  // {"popis":"xxx…"} of exactly 65536 bytes, then one more.
  for (std::size_t dlzka : {65536u, 65537u}) {
    // The frame takes 12 bytes, 10 before the text and 2 after it, so 65524 letters make a body of
    // exactly 65536 bytes.
    const std::string telo = R"({"popis":")" + std::string(dlzka - 12, 'x') + R"("})";
    ASSERT_EQ(telo.size(), dlzka);
    auto o = a.s->Ziadaj("POST", "/pluginy/a/konfiguracia",
                         {"Content-Type: application/json; charset=utf-8"}, telo);
    // The limit is inclusive. One byte more gives the same 400 and message as a body that is no
    // JSON object, not a status of its own.
    if (dlzka == 65536) {
      EXPECT_EQ(o.status, 200) << o.telo.substr(0, 200);
      EXPECT_THAT(o.telo, HasSubstr(R"({"ok":true,"plugin":{"id":"a")"));
    } else {
      EXPECT_EQ(o.status, 400);
      EXPECT_EQ(o.telo,
                R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"čakám JSON objekt {kluc: hodnota}"}})");
    }
  }
}

TEST(Api, Straz) {
  Api a;
  const std::string h = a.s->Host();
  struct Pripad {
    std::vector<std::string> hlavicky;
    int status;
    std::string odpoved;  // for 403
  };
  const std::vector<Pripad> pripady = {
      {{}, 200, ""},
      {{"Origin: http://" + h}, 200, ""},
      {{"Origin: https://" + h}, 200, ""},
      {{"Host: localhost:" + std::to_string(a.s->Port()), "Origin: http://localhost:" +
        std::to_string(a.s->Port())}, 200, ""},
      {{"Origin: http://evil.example"}, 403, R"({"error":"pluginy: cudzí origin http://evil.example"})"},
      {{"Origin: null"}, 403, R"({"error":"pluginy: cudzí origin null"})"},
      // The comparison is exact.
      {{"Origin: HTTP://" + h}, 403, R"({"error":"pluginy: cudzí origin HTTP://)" + h + "\"}"},
      // A foreign name rebound to 127.0.0.1: its Origin matches its Host.
      {{"Host: evil.example:8471", "Origin: http://evil.example:8471"}, 403,
       R"({"error":"pluginy: cudzí host evil.example:8471"})"},
      {{"Host: evil.example:8471"}, 403, R"({"error":"pluginy: cudzí host evil.example:8471"})"},
  };
  for (const auto& p : pripady) {
    // Reading and changing requests pass the same guard, so each row expects one status for both.
    for (std::string metoda : {"GET", "POST"}) {
      // POST switches s on: a refused one must leave it off.
      auto o = a.s->Ziadaj(metoda, metoda == "GET" ? "/pluginy" : "/pluginy/s/vypni", p.hlavicky);
      EXPECT_EQ(o.status, p.status) << metoda << " " << ::testing::PrintToString(p.hlavicky);
      if (p.status == 403) {
        EXPECT_EQ(o.telo, p.odpoved);
      }
    }
  }

  // A peer off this machine, even with a matching Origin (the address is put into the request,
  // as the server fills it in, since tests serve on 127.0.0.1 only).
  for (std::string peer : {"192.0.2.7:5000", "[::ffff:192.0.2.7]:5000", "[fe80::1]:1"}) {
    // The request is built by hand and given straight to the host, with the rest of the path
    // already cut as ServerApi would do it. Host and Origin match here, so only the peer's address
    // can cause the refusal.
    auto p = spolocne::Ziadost("POST", "/pluginy/s/zapni", {{"Origin", "http://" + h}});
    p.host = h;
    p.vzdialenaAdresa = peer;
    spolocne::FalosnaOdpoved o;
    a.h->ServeHTTP(o, p, "s/zapni");
    EXPECT_EQ(o.Status(), 403) << peer;
    EXPECT_EQ(o.telo, R"j({"error":"pluginy odpovedá len na tomto počítači (loopback)"})j");
  }
  // The three refused requests asked for s to be switched on; finding it off shows that the guard
  // answers before the action runs.
  EXPECT_FALSE(a.h->Najdi("s")->Zapnuty());
  for (std::string peer : {"[::1]:5000", "127.5.6.7:1"}) {
    auto p = spolocne::Ziadost("GET", "/pluginy");
    p.host = h;
    p.vzdialenaAdresa = peer;
    spolocne::FalosnaOdpoved o;
    a.h->ServeHTTP(o, p, "");
    EXPECT_EQ(o.Status(), 200) << peer;
  }
}

TEST(Straz, ZLoopbacku) {
  const std::pair<std::string, bool> pripady[] = {
      {"127.0.0.1:80", true},      {"127.8.9.10:1", true},  {"[::1]:8471", true},
      {"::1", true},               {"[::1]", true},         {"[::ffff:127.0.0.1]:80", true},
      {"127.0.0.1", true},         {"192.0.2.7:5000", false}, {"[::ffff:192.0.2.7]:1", false},
      {"localhost:80", false},     {"", false},             {"[fe80::1]:1", false},
      {"128.0.0.1:1", false},      {"0.0.0.0:1", false},
  };
  for (const auto& [adresa, cakane] : pripady) {
    EXPECT_EQ(pluginy::ZLoopbacku(adresa), cakane) << adresa;
  }
}

TEST(Api, ZapniVypniAPluginyJson) {
  Api a;
  auto o = a.s->Ziadaj("POST", "/pluginy/a/zapni");
  ASSERT_EQ(o.status, 200) << o.telo;
  EXPECT_THAT(o.telo, HasSubstr(R"({"ok":true,"plugin":{"id":"a","druh":"cad","nazov":"Test a","zapnuty":true,"stav":"nedostupny",)"));
  // "zapnute" comes before "konfiguracia", and both are written even when empty. The file is
  // compared as exact text, so a change of layout fails here.
  EXPECT_EQ(a.Subor(), "{\n  \"zapnute\": {\n    \"a\": true\n  },\n  \"konfiguracia\": {}\n}");
  // The expected mode is 0644: the owner may write, everyone else may only read.
  EXPECT_EQ(fs::status(a.konfig).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_TRUE(a.z.CakajNaLog("[a] zapnutý"));
  // A CAD adapter waits for its kind to be activated (the first CAD event stream).
  a.h->pockajNaUlohy();
  // The pending jobs have been waited for, so a start triggered by the switch would have shown by
  // now.
  EXPECT_FALSE(a.h->Najdi("a")->Bezi());
  // Activating the kind starts the adapters that are already switched on, and later switch-ons of
  // that kind then start at once, as checked further down.
  a.h->SpustiZapnute("cad");
  ASSERT_TRUE(CakajNa([&] { return a.h->Najdi("a")->StavPluginu() == "bezi_bez_cadu"; }));

  ASSERT_EQ(a.s->Ziadaj("POST", "/pluginy/s/zapni").status, 200);
  EXPECT_EQ(a.Subor(),
            "{\n  \"zapnute\": {\n    \"a\": true,\n    \"s\": true\n  },\n  \"konfiguracia\": {}\n}");

  // Switching off answers after the process has ended, and removes the key.
  o = a.s->Ziadaj("POST", "/pluginy/a/vypni");
  ASSERT_EQ(o.status, 200);
  // Checked without polling: Vypni must not answer while the process still runs.
  EXPECT_FALSE(a.h->Najdi("a")->Bezi());
  EXPECT_THAT(o.telo, HasSubstr(R"("zapnuty":false,"stav":"nedostupny")"));
  // The key of "a" is removed, not set to false, so the file lists only plug-ins that are on.
  EXPECT_EQ(a.Subor(), "{\n  \"zapnute\": {\n    \"s\": true\n  },\n  \"konfiguracia\": {}\n}");
  EXPECT_TRUE(a.z.CakajNaLog("[a] vypnutý"));
  // Once active, a switch-on starts the adapter at once.
  ASSERT_EQ(a.s->Ziadaj("POST", "/pluginy/a/zapni").status, 200);
  EXPECT_TRUE(CakajNa([&] { return a.h->Najdi("a")->Bezi(); }));

  // A new host reads the switches back.
  a.s.reset();
  // The server has been reset before this because its handler still referred to the host.
  a.h.reset();
  auto m = a.z.Moznosti();
  m.KonfigCesta = a.konfig.string();
  auto h2 = pluginy::Host::Otvor(a.z.Priecinok().string(), m);
  EXPECT_TRUE(h2->Najdi("a")->Zapnuty());
  EXPECT_TRUE(h2->Najdi("s")->Zapnuty());
  // The new host takes the old one's place because the destructor of Api calls Zavri on h.
  a.h = std::move(h2);
}

TEST(Konfig, Overenie) {
  // The field "x" has a type the validator does not know. The manifest still decodes, and the
  // error comes only when a change names that key.
  auto man = protokol::Manifest::Dekoduj(
      R"({"protokol":1,"druh":"cad","id":"a","konfiguracia":[)"
      R"({"kluc":"b","typ":"bool"},{"kluc":"t","typ":"text"},)"
      R"({"kluc":"c","typ":"cislo","min":1,"max":5},{"kluc":"m","typ":"cislo"},)"
      R"({"kluc":"v","typ":"vyber","moznosti":["Mapa","Satelit"]},{"kluc":"x","typ":"iny"}]})");
  ASSERT_TRUE(man);
  // An empty expected text means the change is accepted. Both limits are inclusive: for "c" the
  // values 1 and 5 pass, 0.999 and 5.001 do not. "m" has no limits, so -1e9 passes, and choices
  // are compared with case, so "mapa" is not "Mapa".
  const std::pair<std::string, std::string> pripady[] = {
      {R"({})", ""},
      {R"({"b":true,"t":"","c":1,"m":-1e9,"v":"Satelit"})", ""},
      {R"({"c":5})", ""},
      {R"({"b":"true"})", "b: čakám true/false"},
      {R"({"b":null})", "b: čakám true/false"},
      {R"({"t":5})", "t: čakám text"},
      {R"({"c":0.999})", "c: mimo rozsahu"},
      {R"({"c":5.001})", "c: mimo rozsahu"},
      {R"({"c":"5"})", "c: čakám číslo"},
      {R"({"v":"mapa"})", "v: \"mapa\" nie je medzi možnosťami"},
      {R"({"v":1})", "v: čakám text"},
      {R"({"nie":1})", "neznámy kľúč konfigurácie \"nie\""},
      {R"({"x":1})", "x: neznámy typ poľa \"iny\" v manifeste"},
  };
  for (const auto& [zmeny, chyba] : pripady) {
    auto r = pluginy::overKonfiguraciu(zaklad::json::parse(zmeny), *man);
    EXPECT_EQ(r ? std::string() : r.error().Text(), chyba) << zmeny;
  }
}

TEST(Api, UcinnaKonfiguraciaANastav) {
  // A stored value of a key the manifest no longer declares stays stored, unseen by the plug-in.
  Api a(R"({"zapnute":{},"konfiguracia":{"a":{"farba":"zelena","stary":1}}})");
  // Stored values override the defaults: "farba" is the stored "zelena", "hrubka" the default 2.
  // The undeclared "stary" is left out.
  EXPECT_EQ(a.h->Konfiguracia("a"), zaklad::json::parse(R"({"farba":"zelena","hrubka":2})"));
  EXPECT_EQ(a.h->Konfiguracia("nie"), zaklad::json::object());
  pluginy::Plugin* p = a.h->Najdi("a");
  ASSERT_TRUE(p->Spusti());
  auto env = p->Zavolaj("prostredie", "");
  ASSERT_TRUE(env);
  // The plug-in got its configuration as JSON text in its environment, so "konfig" is compared
  // with a string and not with an object.
  EXPECT_EQ(zaklad::json::parse(*env)["konfig"], R"({"farba":"zelena","hrubka":2})");

  auto o = a.s->Ziadaj("POST", "/pluginy/a/konfiguracia", {"Content-Type: application/json"},
                       R"({"hrubka":5,"podklad":"Mapa"})");
  ASSERT_EQ(o.status, 200) << o.telo;
  // A change is merged into what is stored: "farba" was not sent and keeps its value.
  EXPECT_THAT(o.telo, HasSubstr(R"("konfiguracia":{"farba":"zelena","hrubka":5,"podklad":"Mapa"}})"));
  EXPECT_TRUE(a.z.CakajNaLog("[a] konfigurácia map[hrubka:5 podklad:Mapa]"));
  EXPECT_TRUE(a.CakajNaZaznam(a.zaznamA, R"(nastav {"farba":"zelena","hrubka":5,"podklad":"Mapa"})"));
  // The file still holds "stary" although neither the answer nor the plug-in shows it, so a value
  // survives while a manifest does not declare its key.
  EXPECT_EQ(a.Subor(),
            "{\n  \"zapnute\": {},\n  \"konfiguracia\": {\n    \"a\": {\n      \"farba\": "
            "\"zelena\",\n      \"hrubka\": 5,\n      \"podklad\": \"Mapa\",\n      \"stary\": 1\n"
            "    }\n  }\n}");

  // An empty change: valid, rewritten, logged as an empty map, sent again.
  ASSERT_EQ(a.s->Ziadaj("POST", "/pluginy/a/konfiguracia", {"Content-Type: application/json"}, "{}").status, 200);
  EXPECT_TRUE(a.z.CakajNaLog("[a] konfigurácia map[]"));
  // Counts the configuration messages in the plug-in's record. Two are expected, one for the
  // change above and one for the empty change.
  EXPECT_TRUE(CakajNa([&] {
    std::string t = spolocne::CitajSubor(a.zaznamA);
    std::size_t n = 0;
    for (auto i = t.find("nastav "); i != std::string::npos; i = t.find("nastav ", i + 1)) ++n;
    return n == 2;
  }));
}

TEST(Konfig, PoskodenySuborABezCesty) {
  // Broken syntax, a wrong top-level type and a switch that is no boolean all count as an empty
  // store; the next switch-on then replaces the file as a whole.
  for (std::string_view obsah : {"{nie json", "[]", R"({"zapnute":{"a":"ano"}})"}) {
    Api a(obsah);
    EXPECT_FALSE(a.h->Najdi("a")->Zapnuty()) << obsah;
    ASSERT_TRUE(a.h->Zapni("a"));
    EXPECT_EQ(a.Subor(), "{\n  \"zapnute\": {\n    \"a\": true\n  },\n  \"konfiguracia\": {}\n}");
  }
  // Without a store the switches hold for the run, and nothing is written.
  Zostava z;
  z.Plugin("a", {{"ZV_TP_ID", "a"}});
  auto h = z.Otvor();
  ASSERT_TRUE(h->Zapni("a"));
  EXPECT_TRUE(h->Najdi("a")->Zapnuty());
  ASSERT_TRUE(h->NastavKonfiguraciu("a", zaklad::json::parse(R"({"farba":"biela"})")));
  EXPECT_EQ(h->Konfiguracia("a")["farba"], "biela");
  // Running without a store is a normal mode, so no failed save may be logged, unlike with the
  // unwritable path below.
  EXPECT_EQ(z.PocetVLogu("sa nedá uložiť"), 0u);

  // A store that cannot be written: logged, and the switch still holds.
  auto m = z.Moznosti();
  m.KonfigCesta = z.Cesta("plugins/a/pluginy.json").string();  // "a" is a file, no folder
  auto h2 = z.Otvor(m);
  // A failed save does not fail the switch-on; the caller gets success and only the log tells that
  // the switch will not last.
  ASSERT_TRUE(h2->Zapni("a"));
  EXPECT_TRUE(h2->Najdi("a")->Zapnuty());
  EXPECT_TRUE(z.CakajNaLog("(zapnutie platí len do konca behu)"));
}

TEST(Konfig, PredvolenaCesta) {
  ::setenv("LOCALAPPDATA", "/x/y", 1);
  EXPECT_EQ(pluginy::PredvolenaKonfigCesta(), "/x/y/Zorvan/ZU_Rezero/pluginy.json");
  ::setenv("LOCALAPPDATA", "", 1);
  // A variable that is set but empty gives no path, the same rule as for the settings file of the
  // program.
  EXPECT_EQ(pluginy::PredvolenaKonfigCesta(), "");
  ::unsetenv("LOCALAPPDATA");
}

TEST(Udalosti, VPoradiDvomOdberatelom) {
  Api a;
  std::mutex mu;
  std::vector<std::string> prvy, druhy;
  // Callbacks run without the host's lock: they may call back into it.
  a.h->Odoberaj([&](const pluginy::Udalost& u) {
    (void)a.h->Pluginy();
    // Taken only after the call back into the host, so that mu is not held while the host takes
    // its own lock.
    std::lock_guard<std::mutex> z(mu);
    prvy.push_back(pluginy::KodujUdalost(u));
  });
  // Records the last entry of the first subscriber instead of the event itself. The two lists can
  // be equal only if the first subscriber is called before the second for each event.
  a.h->Odoberaj([&](const pluginy::Udalost&) {
    std::lock_guard<std::mutex> z(mu);
    // The first subscriber has had this event already.
    druhy.push_back(prvy.empty() ? "" : prvy.back());
  });
  pluginy::Plugin* p = a.h->Najdi("a");
  auto r = p->Spusti();
  ASSERT_TRUE(r) << r.error().Text();
  for (int i = 0; i < 5; ++i) {
    // Doubled braces are literal ones for fmt, so the first push is
    // {"udalost":"e0","data":{"a":[1, 2],"b": 0}}. The spaces are there on purpose: the encoded
    // event must come out without them.
    ASSERT_TRUE(p->Zavolaj("push", fmt::format(R"({{"udalost":"e{}","data":{{"a":[1, 2],"b": {}}}}})", i, i)));
  }
  p->zastavProces(true);
  // The end's event follows the end itself.
  EXPECT_TRUE(CakajNa([&] {
    std::lock_guard<std::mutex> z(mu);
    return prvy.size() >= 7;
  }));
  std::lock_guard<std::mutex> z(mu);
  // The wait above accepts more than seven events, so this exact count catches a surplus one; it
  // also guards the indexing below.
  ASSERT_EQ(prvy.size(), 7u);  // the start's state, five pushes, the end
  EXPECT_EQ(prvy.front(), R"({"typ":"stav","plugin":"a","druh":"cad","stav":"bezi_bez_cadu"})");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(prvy[i + 1], fmt::format(R"({{"typ":"push","plugin":"a","druh":"cad","udalost":"e{}","data":{{"a":[1,2],"b":{}}}}})", i, i));
  }
  EXPECT_EQ(prvy.back(), R"({"typ":"stav","plugin":"a","druh":"cad","stav":"nedostupny"})");
  EXPECT_EQ(druhy, prvy);
}

TEST(Udalosti, JsonUdalostiAOdpovede) {
  pluginy::Udalost u;
  u.Typ = "stav";
  u.Plugin = "a";
  u.Druh = "cad";
  u.Stav = "pripojeny";
  u.Subor = "v.dwg";
  EXPECT_EQ(zaklad::KodujJson(pluginy::Json(u)),
            R"({"typ":"stav","plugin":"a","druh":"cad","stav":"pripojeny","subor":"v.dwg"})");
  u.Typ = "push";
  u.Stav.clear();
  u.Subor.clear();
  u.Udalost = "vyber";
  // Chosen so that the two encoders differ. Json parses the text, so 1.50 becomes 1.5 and "<" is
  // escaped by KodujJson. KodujUdalost keeps the plug-in's own spelling and drops only the space
  // and the carriage return. Both keep "z" before "a".
  u.Data = "{\"z\": 1.50,\r\"a\":\"<\"}";
  EXPECT_EQ(zaklad::KodujJson(pluginy::Json(u)),
            R"({"typ":"push","plugin":"a","druh":"cad","udalost":"vyber","data":{"z":1.5,"a":"\u003c"}})");
  // As an event stream sends it: the plug-in's text, white space outside strings removed.
  EXPECT_EQ(pluginy::KodujUdalost(u),
            R"({"typ":"push","plugin":"a","druh":"cad","udalost":"vyber","data":{"z":1.50,"a":"<"}})");
  pluginy::OdpovedAkcie o;
  // Only the error is filled in, and the result has "ok" false and no "plugin" key.
  o.Chyba = protokol::NovaChyba("ZLE_ARGUMENTY", "x");
  EXPECT_EQ(zaklad::KodujJson(pluginy::Json(o)),
            R"({"ok":false,"chyba":{"kod":"ZLE_ARGUMENTY","sprava":"x"}})");
}

TEST(Zavri, VsetkyNaraz) {
  Api a;
  ASSERT_TRUE(a.h->Najdi("a")->Spusti());
  ASSERT_TRUE(a.h->Najdi("s")->Spusti());
  a.h->Zavri();
  EXPECT_FALSE(a.h->Najdi("a")->Bezi());
  EXPECT_FALSE(a.h->Najdi("s")->Bezi());
  // Two lines are expected, one for each process, and both must report an end without an error.
  EXPECT_TRUE(a.z.CakajNaLog("skončil: <nil>", 2));
  a.h->Zavri();  // at once
  // Nothing starts any more.
  EXPECT_TRUE(a.h->Zapni("s"));
  a.h->pockajNaUlohy();
  // The switch itself was accepted after closing. Waiting for the jobs first means that a start it
  // had triggered would be visible here.
  EXPECT_FALSE(a.h->Najdi("s")->Bezi());
}

// The example plug-in of the README works with the host as it stands.
TEST(Priklad, ZapnutyPripojenyANastav) {
  Zostava z;
  // The program has to be in the folder before Otvor, and its file name "priklad" is the name used
  // to look it up below.
  fs::copy_file(ProgramZostavy("zv-priklad-plugin"), z.Priecinok() / "priklad");
  auto h = z.Otvor();
  pluginy::Plugin* p = h->Najdi("priklad");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Chyba(), "");
  // The kind is activated before the switch-on, so that Zapni starts the adapter at once instead
  // of leaving it waiting.
  h->SpustiZapnute("cad");
  ASSERT_TRUE(h->Zapni("priklad"));
  ASSERT_TRUE(CakajNa([&] { return p->StavPluginu() == "pripojeny"; }));
  EXPECT_EQ(p->Subor(), "vykres.dwg");
  // A scale of 0 is refused and 2.5 accepted, so the settings logged below can only come from the
  // second call.
  EXPECT_FALSE(h->NastavKonfiguraciu("priklad", zaklad::json::parse(R"({"mierka":0})")));
  ASSERT_TRUE(h->NastavKonfiguraciu("priklad", zaklad::json::parse(R"({"mierka":2.5})")));
  EXPECT_TRUE(z.CakajNaLog(R"([priklad] nové nastavenia: {"mierka":2.5})"));
  auto r = p->Zavolaj("flyTo", R"({"x":1})");
  ASSERT_TRUE(r) << r.error().Error();
  // The call has its own answer, and the push arrives separately as an event, so it has to be
  // waited for.
  EXPECT_TRUE(z.CakajNaUdalost("push", "presun"));
  ASSERT_TRUE(h->Vypni("priklad"));
  EXPECT_TRUE(z.CakajNaLog("[priklad] skončil: <nil>"));
}

}  // namespace
}  // namespace pluginy_test
