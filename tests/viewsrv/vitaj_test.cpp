// Welcome mode through the program's real HTTP server on 127.0.0.1: the "_vitaj/" endpoints,
// the background download from a folder or HTTP source signed with a key made in the test, and
// the upload of an application file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "http/odpovede.h"
#include "http/pomoc.h"
#include "spolocne/kontajnery.h"
#include "spolocne/projekty.h"
#include "viewsrv/server.h"
#include "vydania/podpis.h"

namespace viewsrv {
namespace {

namespace fs = std::filesystem;
using spolocne::DocasnyPriecinok;
using nlohmann::json;

// One name fills three roles: the release's "meno", its relative "url" in the default list, and
// the file expected in the target folder after a download or an upload. Its number 26.42.1 also
// stands as "cislo" in the list and as the running version that spusti passes.
const std::string kMeno = "Zorvan3D_pro_26.42.1.zvc";

struct Odpoved {
  int status = 0;
  std::string typ, cache, telo;
  // Parses with exceptions off: a body that is not JSON becomes a discarded value, so a comparison
  // with the expected object fails and reports instead of throwing.
  json Json() const { return json::parse(telo, nullptr, false); }
};

// A source folder, the program's folders and a server in welcome mode.
class Vitanie_ : public ::testing::Test {
 protected:
  // Packs a small application and publishes it, but starts no server: a test may first rewrite the
  // source or choose other folders and then call spusti. The "nazov" in zostava.json is the title
  // that StiahnutieNacitaViewer later expects in `tituly`.
  void SetUp() override {
    spolocne::Zabal((d / "app.zvc").string(), "", {{"index.html", "<p>viewer</p>"},
                                {"zostava.json", R"({"id": "pro", "nazov": "Zorvan3D Pro"})"}});
    aplikacia = spolocne::CitajSubor(d / "app.zvc");
    fs::create_directories(d / "data");
    zverejni(aplikacia, kMeno);
  }
  // The HTTP server goes first because its handler calls through `server`; the other order would
  // leave a window where a request meets a null pointer. A test may call this itself and then
  // spusti again: the folders in `d` stay, and resetting an empty pointer does nothing.
  void TearDown() override {
    http_.reset();
    server.reset();
  }

  // The list with one "pro" release of `obsah` at `url`, the file itself beside it.
  void zverejni(const std::string& obsah, const std::string& url, std::string sha = "") {
    spolocne::ZapisSubor(d / "zdroj" / kMeno, obsah);
    // An empty `sha` means the true digest. A caller's own value goes into a list that is still
    // correctly signed, so the mismatch shows only once the file has been downloaded and hashed.
    if (sha.empty()) sha = vydania::test::Sha256(obsah);
    const std::string list = zaklad::KodujJson(json{
        {"format", 1},
        {"prirucka", "https://web.example/prirucka"},
        {"vydania", json::array({json{{"edicia", "pro"}, {"nazov", "Pro"}, {"popis", "<b>&"},
                                      {"cislo", "26.42.1"}, {"meno", kMeno}, {"url", url},
                                      {"velkost", obsah.size()}, {"sha256", sha}}})}});
    vydania::test::Zverejni(d / "zdroj", kluce, list);
  }

  // Starts the server over the folders (exe, then the download folder) and a source.
  void spusti(std::vector<std::string> adresare = {}, std::string zdroj = "") {
    // Empty arguments stand for the defaults, so a test can replace the folders alone or, with
    // spusti({}, url), the source alone.
    if (adresare.empty()) adresare = {(d / "exe").string(), (d / "stiahnute").string()};
    if (zdroj.empty()) zdroj = (d / "zdroj").string();
    server = Server::New((d / "data").string());
    // The public key comes from the same pair that signed the list in zverejni; with another key
    // the server would refuse the list. Welcome mode is set before the HTTP server below exists,
    // so no request can arrive ahead of it.
    server->NastavVitanie(Vitanie{zdroj, kluce.Verejny(), adresare, "26.42.1",
                                  [this](const std::string& t) {
                                    // The title arrives while the server works, not on the test's
                                    // own thread, so writing and reading `tituly` both take `mu`.
                                    std::lock_guard z(mu);
                                    tituly.push_back(t);
                                  }});
    http_ = std::make_unique<testhttp::BeziaciServer>(
        [this](http::Odpoved& o, const http::Poziadavka& p) { server->ServeHTTP(o, p); });
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(http_->Port()); }

  Odpoved ziadaj(const std::string& metoda, const std::string& cesta,
                 const std::vector<std::string>& hlavicky = {}, const std::string& telo = "",
                 std::string hostitel = "") {
    // An empty `hostitel` means the address the server really listens on. A test of the write
    // guard passes another name here, while the connection still goes to the same port.
    if (hostitel.empty()) hostitel = host();
    spolocne::HttpKlient k(http_->Port());
    std::string r = metoda + " " + cesta + " HTTP/1.1\r\nHost: " + hostitel + "\r\n";
    for (const auto& h : hlavicky) r += h + "\r\n";
    // The length is sent with every request, also as 0 for a GET, so the server knows where the
    // body ends and does not wait for more.
    r += "Content-Length: " + std::to_string(telo.size()) + "\r\n\r\n" + telo;
    k.PosliSurovo(r);
    // An answer to HEAD has no body even when its headers give a length, so the reader must be
    // told not to wait for one.
    auto o = k.Citaj(metoda == "HEAD");
    return Odpoved{o.status, o.Hlavicka("content-type"), o.Hlavicka("cache-control"), o.telo};
  }

  // Polls "_vitaj/stav" until no download runs (with a deadline).
  json cakajNaKoniec() {
    const auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      json s = ziadaj("GET", "/_vitaj/stav").Json();
      // A state without "bezi" counts as still running. After 30 seconds the last state is
      // returned as it is, so a stuck download shows up in the caller's checks and not as an
      // endless loop.
      if (!s.value("bezi", true) || std::chrono::steady_clock::now() > koniec) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  DocasnyPriecinok d;
  vydania::test::Kluce kluce;
  std::string aplikacia;
  std::unique_ptr<Server> server;
  std::unique_ptr<testhttp::BeziaciServer> http_;
  // These two are declared after `http_` and would be destroyed before it. The resets in TearDown
  // end the server while the title callback can still use them.
  std::mutex mu;
  std::vector<std::string> tituly;
};

TEST_F(Vitanie_, BezVitaniaJeVsetko404) {
  // Built by hand and not through spusti, which would turn welcome mode on. Without that mode the
  // endpoints must look like any unknown path, down to the plain text body.
  server = Server::New((d / "data").string());
  http_ = std::make_unique<testhttp::BeziaciServer>(
      [this](http::Odpoved& o, const http::Poziadavka& p) { server->ServeHTTP(o, p); });
  for (const auto& [metoda, cesta] : {std::pair{"GET", "/_vitaj/stav"}, {"POST", "/_vitaj/stiahni"}}) {
    auto o = ziadaj(metoda, cesta);
    EXPECT_EQ(o.status, 404);
    EXPECT_EQ(o.telo, "404 page not found\n");
  }
}

TEST_F(Vitanie_, StrankaZoznamAStav) {
  spusti();
  auto stranka = ziadaj("GET", "/");
  EXPECT_EQ(stranka.status, 200);
  EXPECT_EQ(stranka.typ, "text/html; charset=utf-8");
  EXPECT_EQ(stranka.cache, "no-store");
  EXPECT_NE(stranka.telo.find("<title>Vitaj v Zorvan3D</title>"), std::string::npos);
  EXPECT_EQ(stranka.telo.find("@WEB@"), std::string::npos);
  EXPECT_EQ(ziadaj("GET", "/iny.js").status, 404);

  auto z = ziadaj("GET", "/_vitaj/zoznam");
  EXPECT_EQ(z.status, 200);
  EXPECT_EQ(z.typ, "application/json; charset=utf-8");
  EXPECT_EQ(z.cache, "no-store");
  const std::string sha = vydania::test::Sha256(aplikacia);
  // The body is compared as text, not as parsed JSON, which also fixes the order of the keys, the
  // escapes, the final line break and the empty "subor" that the source list does not contain.
  EXPECT_EQ(z.telo, R"({"exe":"26.42.1","prirucka":"https://web.example/prirucka","vydania":[{"edicia":"pro","nazov":"Pro","subor":"","popis":"\u003cb\u003e\u0026","cislo":"26.42.1","meno":")" +
                        kMeno + R"(","url":")" + kMeno + R"(","velkost":)" + std::to_string(aplikacia.size()) +
                        R"(,"sha256":")" + sha + "\"}]}\n");

  auto stav = ziadaj("GET", "/_vitaj/stav");
  // Before any download the state has no "start" key; it appears once an application has been
  // loaded.
  EXPECT_EQ(stav.telo, "{\"bezi\":false,\"celkom\":0,\"chyba\":\"\",\"hotovo\":false,\"stiahnute\":0}\n");
  // Cancelling with nothing running still answers ok, so a caller need not check first whether a
  // download runs.
  EXPECT_EQ(ziadaj("PUT", "/_vitaj/zrus").telo, "{\"ok\":true}\n");
  EXPECT_EQ(ziadaj("GET", "/_vitaj/nic").telo, "404 page not found\n");

  // A list that fails its signature is reported with the source, never partly used.
  spolocne::ZapisSubor(d / "zdroj" / "vydania.json", spolocne::CitajSubor(d / "zdroj" / "vydania.json") + " ");
  // The appended space leaves the JSON's meaning unchanged but not its bytes, and the signature
  // covers the bytes. The earlier request got the good list from the same server, so the list is
  // read anew for each request.
  auto zly = ziadaj("GET", "/_vitaj/zoznam").Json();
  EXPECT_EQ(zly, (json{{"chyba", "zoznam vydaní nie je podpísaný naším kľúčom — odmietam ho (pozmenený alebo cudzí)"},
                       {"exe", "26.42.1"},
                       {"zdroj", (d / "zdroj").string()}}));
  // A download request checks the list before any job starts, so it gives the same message at once
  // and not through "_vitaj/stav".
  EXPECT_EQ(ziadaj("POST", "/_vitaj/stiahni", {}, R"({"edicia": "pro"})").Json(), (json{{"chyba", zly["chyba"]}}));
}

TEST_F(Vitanie_, PovodAHostitelZapisu) {
  spusti();
  const std::string port = std::to_string(http_->Port());
  struct Pripad {
    std::string povod, host;
    int status;
  };
  // A body that is not JSON: a request that passes the guard ends with 400.
  const Pripad pripady[] = {
      {"", "", 400},
      {"null", "", 403},
      {"http://127.0.0.1:" + port, "", 400},
      {"HTTPS://127.0.0.1:" + port, "", 400},
      {"http://localhost:" + port, "", 403},
      {"http://127.0.0.1:1", "", 403},
      {"http://localhost:" + port, "LOCALHOST:" + port, 400},
      {"http://[::1]:" + port, "[::1]:" + port, 400},
      // DNS rebinding: the foreign name is both the Origin and the Host.
      {"http://evil.example:" + port, "evil.example:" + port, 403},
      {"", "evil.example:" + port, 403},
  };
  for (const auto& p : pripady) {
    std::vector<std::string> h;
    // A missing Origin and the literal value "null" are different cases: the first passes the
    // guard and ends with 400, the second is refused with 403.
    if (!p.povod.empty()) h.push_back("Origin: " + p.povod);
    auto o = ziadaj("POST", "/_vitaj/stiahni", h, "nie json", p.host);
    EXPECT_EQ(o.status, p.status) << p.povod << " / " << p.host;
    if (p.status == 403) {
      EXPECT_EQ(o.Json(), (json{{"chyba", "len z uvítacej stránky programu"}}));
    }
  }
  // Reads do not ask.
  EXPECT_EQ(ziadaj("GET", "/_vitaj/stav", {"Origin: null"}).status, 200);
}

TEST_F(Vitanie_, ZiadostOStiahnutie) {
  spusti();
  EXPECT_EQ(ziadaj("GET", "/_vitaj/stiahni").status, 405);
  EXPECT_EQ(ziadaj("GET", "/_vitaj/stiahni").Json(), (json{{"chyba", "POST"}}));
  // Each body fails at a different point: no JSON at all, an array, a bare string, an "edicia" of
  // the wrong type, and nothing. They share one answer.
  for (const std::string telo : {"nie json", "[1]", "\"pro\"", "{\"edicia\": 5}", ""}) {
    auto o = ziadaj("POST", "/_vitaj/stiahni", {}, telo);
    EXPECT_EQ(o.status, 400) << telo;
    EXPECT_EQ(o.Json(), (json{{"chyba", "čakám {edicia}"}})) << telo;
  }
  // Editions are matched with letter case, so "PRO" does not find "pro". A well-formed request
  // that cannot be met answers 200 with "chyba", unlike the malformed bodies above.
  auto nie = ziadaj("POST", "/_vitaj/stiahni", {}, R"({"edicia": "PRO"})");
  EXPECT_EQ(nie.status, 200);
  EXPECT_EQ(nie.Json(), (json{{"chyba", "edícia PRO v zozname vydaní nie je"}}));
}

TEST_F(Vitanie_, StiahnutieNacitaViewer) {
  spusti();
  auto o = ziadaj("POST", "/_vitaj/stiahni", {"Content-Type: application/json"}, R"({"edicia": "pro"})");
  // 202 says only that the job has started; its result has to be read from "_vitaj/stav".
  EXPECT_EQ(o.status, 202);
  EXPECT_EQ(o.telo, "{\"ok\":true}\n");
  json s = cakajNaKoniec();
  EXPECT_EQ(s, (json{{"bezi", false}, {"celkom", aplikacia.size()}, {"chyba", ""}, {"hotovo", true},
                     {"start", "/?api=zvp"}, {"stiahnute", aplikacia.size()}}));
  EXPECT_EQ(spolocne::CitajSubor(d / "exe" / kMeno), aplikacia);
  // The same running server now gives the application's index.html at "/", where the welcome page
  // was before.
  EXPECT_EQ(ziadaj("GET", "/").telo, "<p>viewer</p>");
  std::lock_guard z(mu);
  EXPECT_EQ(tituly, (std::vector<std::string>{"Zorvan3D Pro"}));
}

TEST_F(Vitanie_, NezapisatelnyPriecinokProgramuPadneNaStiahnute) {
  // A folder below a plain file cannot be made, whoever runs the test.
  spolocne::ZapisSubor(d / "subor", "x");
  spusti({(d / "subor" / "exe").string(), (d / "stiahnute").string()});
  EXPECT_EQ(ziadaj("POST", "/_vitaj/stiahni", {}, R"({"edicia": "pro"})").status, 202);
  // The default "?" makes a missing "chyba" fail the check, since success is an empty text that is
  // present.
  EXPECT_EQ(cakajNaKoniec().value("chyba", "?"), "");
  EXPECT_EQ(spolocne::CitajSubor(d / "stiahnute" / kMeno), aplikacia);

  // With no folder at all.
  TearDown();
  spusti({(d / "subor" / "a").string()});
  EXPECT_EQ(ziadaj("POST", "/_vitaj/stiahni", {}, R"({"edicia": "pro"})").status, 202);
  // With no other folder to fall back on, the error of the last attempt becomes the job's "chyba".
  // The request itself has already been answered with 202. The path in the text is the plain file
  // "subor", not the folder "a" asked for below it.
  EXPECT_EQ(cakajNaKoniec().value("chyba", ""), "mkdir " + (d / "subor").string() + ": not a directory");
}

TEST_F(Vitanie_, ZlyOdtlacokNepadaNaDalsiPriecinok) {
  // Publishes again over SetUp's list, before the server starts: the signature and the size are
  // right, the digest alone is wrong.
  zverejni(aplikacia, kMeno, std::string(64, 'f'));
  spusti();
  EXPECT_EQ(ziadaj("POST", "/_vitaj/stiahni", {}, R"({"edicia": "pro"})").status, 202);
  json s = cakajNaKoniec();
  EXPECT_NE(s.value("chyba", "").find(kMeno + " nesedí s podpísaným zoznamom (sha256 " +
                                      vydania::test::Sha256(aplikacia).substr(0, 12)),
            std::string::npos)
      << s;
  EXPECT_FALSE(s.value("hotovo", true));
  // The first folder was made and the rejected file removed from it. The second was never created:
  // a wrong digest belongs to the file, not to the folder, so trying elsewhere is pointless.
  EXPECT_TRUE(fs::is_empty(d / "exe"));
  EXPECT_FALSE(fs::exists(d / "stiahnute"));
}

TEST_F(Vitanie_, DruhaZiadostPocasStahovania409AZrusenie) {
  // An HTTP source that sends the first part of the file and then holds on.
  std::mutex m;
  std::condition_variable cv;
  bool pusti = false;
  testhttp::BeziaciServer zdroj([&](http::Odpoved& o, const http::Poziadavka& p) {
    // The leading slash has to go: joining a path with an absolute one drops the left side, and
    // the lookup would leave the source folder.
    const fs::path subor = d / "zdroj" / p.cesta.substr(1);
    if (!fs::is_regular_file(subor)) return http::Zamietni(o, "404 page not found", 404);
    std::string obsah = spolocne::CitajSubor(subor);
    if (p.cesta.ends_with(".zvc")) {
      // The full length is announced but only half of the bytes follow, so the client keeps
      // waiting for the rest and the job stays running for as long as the test needs.
      o.Hlavicky().Nastav("Content-Length", std::to_string(obsah.size()));
      (void)o.Zapis(obsah.substr(0, obsah.size() / 2));
      (void)o.Vyprazdni();
      std::unique_lock z(m);
      // The predicate covers a wake-up without cause and also a release that comes before the wait
      // begins.
      cv.wait(z, [&] { return pusti; });
      return;
    }
    (void)o.Zapis(obsah);
  });
  spusti({}, "http://127.0.0.1:" + std::to_string(zdroj.Port()) + "/");
  EXPECT_EQ(ziadaj("POST", "/_vitaj/stiahni", {}, R"({"edicia": "pro"})").status, 202);
  // The first job cannot have finished, as its file is held halfway, so this request meets a
  // running download every time.
  auto druha = ziadaj("POST", "/_vitaj/stiahni", {}, R"({"edicia": "pro"})");
  EXPECT_EQ(druha.status, 409);
  EXPECT_EQ(druha.Json(), (json{{"chyba", "sťahovanie už beží"}}));
  EXPECT_EQ(ziadaj("POST", "/_vitaj/zrus").Json(), (json{{"ok", true}}));
  json s = cakajNaKoniec();
  EXPECT_EQ(s.value("chyba", ""), "sťahovanie zrušené");
  EXPECT_FALSE(s.value("hotovo", true));
  EXPECT_TRUE(fs::is_empty(d / "exe"));
  {
    // Lets the handler return before `zdroj`, `cv` and `m` go out of scope. The checks above are
    // EXPECT and not ASSERT, because an early return would skip this release.
    std::lock_guard z(m);
    pusti = true;
  }
  cv.notify_all();
}

TEST_F(Vitanie_, NahranieSuboru) {
  spolocne::Zabal((d / "zakazka.zvc").string(), spolocne::kProjektA, {{"a.txt", "zákazka"}});
  const std::string zakazka = spolocne::CitajSubor(d / "zakazka.zvc");
  spusti();
  EXPECT_EQ(ziadaj("GET", "/_vitaj/subor").Json(), (json{{"chyba", "POST"}}));
  const std::string zleMeno = "vyber súbor .zvc aplikácie (Zorvan3D_<Edícia>_<číslo>.zvc), nie ";
  // The header is percent-encoded and only its last path part counts: "a%2F.zvc%2F" becomes
  // "a/.zvc/" and then ".zvc", and "C%3A" loses its drive and is left as ".". The ending is
  // compared with letter case. The last row has an acceptable name and is refused for its content.
  const std::pair<std::string, std::string> odmietnute[] = {
      {"Zorvan3D_pro_1.2.3.ZVC", zleMeno + "\"Zorvan3D_pro_1.2.3.ZVC\""},
      {"Zorvan3D_pro_1.2.3.zip", zleMeno + "\"Zorvan3D_pro_1.2.3.zip\""},
      {"a%2F.zvc%2F", zleMeno + "\".zvc\""},
      {"C%3A", zleMeno + "\".\""},
      {"a%3Cb%3E.zvc", zleMeno + "\"a<b>.zvc\""},
      {"%zz.zvc", "invalid URL escape \"%zz\""},
      {"zakazka.zvc", "zakazka.zvc nie je aplikácia Zorvan3D (zákazka alebo iný súbor) — vyber Zorvan3D_<Edícia>_<číslo>.zvc"},
  };
  for (const auto& [meno, chyba] : odmietnute) {
    auto o = ziadaj("POST", "/_vitaj/subor", {"X-Meno: " + meno}, zakazka);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.Json(), (json{{"chyba", chyba}})) << meno;
  }
  // The texts reach the page with "<" and ">" escaped.
  EXPECT_NE(ziadaj("POST", "/_vitaj/subor", {"X-Meno: x.zip"}).telo.find("\\u003cEdícia\\u003e"), std::string::npos);
  // Nothing was left behind, not even the refused job's temporary file.
  EXPECT_TRUE(fs::is_empty(d / "exe"));

  // The decoded name is "C:\priecinok/" followed by kMeno: a drive and both kinds of separator are
  // cut off, and the file is stored under the bare name.
  auto o = ziadaj("POST", "/_vitaj/subor", {"X-Meno: C%3A%5Cpriecinok%2F" + kMeno}, aplikacia);
  EXPECT_EQ(o.Json(), (json{{"start", "/?api=zvp"}})) << o.telo;
  EXPECT_EQ(spolocne::CitajSubor(d / "exe" / kMeno), aplikacia);
  EXPECT_EQ(fs::directory_iterator(d / "exe")->path().filename(), kMeno);
  EXPECT_EQ(ziadaj("GET", "/").telo, "<p>viewer</p>");
  // An upload sets "start" in the state as well, although no download has run.
  EXPECT_EQ(ziadaj("GET", "/_vitaj/stav").Json().value("start", ""), "/?api=zvp");
}

}  // namespace
}  // namespace viewsrv
