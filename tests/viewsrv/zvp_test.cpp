// The sidecar endpoints through the server's one handler.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "spolocne/docasny_priecinok.h"
#include "spolocne/falosna_odpoved.h"
#include "spolocne/http_klient.h"
#include "zaklad/deskriptor.h"
#include "viewsrv/server.h"
#include "viewsrv/zvp.h"
#include "zaklad/json.h"
#include "zvpsrv/sluzba.h"
#include "zvpsrv/zapis.h"

namespace viewsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::FalosnaOdpoved;
using zaklad::json;

// A body made of a text and then `dlzka` more bytes of one character, produced as it is read.
class Telo : public http::ZdrojTela {
 public:
  // The filler is generated on reading and not stored, so a test can offer a body of 70 MiB
  // without holding it in memory.
  explicit Telo(std::string zaciatok, std::size_t dlzka = 0, char znak = 'x')
      : zaciatok_(std::move(zaciatok)), zvysok_(dlzka), znak_(znak) {}
  // One call never mixes the text with the filler; a call that reaches the end of the text returns
  // fewer bytes than asked for. With a text of 10 bytes, 5 of filler and n = 8 the calls return 8,
  // 2, 5 and then 0, which is the end.
  zaklad::Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    std::size_t o = 0;
    if (pos_ < zaciatok_.size()) {
      o = std::min(n, zaciatok_.size() - pos_);
      std::memcpy(buf, zaciatok_.data() + pos_, o);
      pos_ += o;
    } else {
      o = std::min(n, zvysok_);
      std::memset(buf, znak_, o);
      zvysok_ -= o;
    }
    precitane += o;
    return o;
  }
  // Counts the bytes handed out. Tests keep their own pointer to the body and read this
  // afterwards: 0 proves that a request was refused before its body was touched.
  std::size_t precitane = 0;

 private:
  std::string zaciatok_;
  std::size_t pos_ = 0;
  std::size_t zvysok_;
  char znak_;
};

struct Vysledok {
  int status;
  std::string telo;
  std::string povod;  // Access-Control-Allow-Origin
  std::string typ;
};

class Zvp : public ::testing::Test {
 protected:
  void SetUp() override {
    // No socket is involved in this fixture: ziadaj calls the handler directly with a request
    // built by hand.
    server_ = Server::New(dir_.Cesta().string());
    ASSERT_NE(server_, nullptr);
  }

  Vysledok ziadaj(const std::string& metoda, const std::string& ciel, const std::string& telo = "",
                  std::shared_ptr<Telo> zdroj = nullptr,
                  const std::vector<std::pair<std::string, std::string>>& hlavicky = {}) {
    // The target is split as a connection would do it: "/zvp/file?name=x.zvc" gives the path
    // "/zvp/file" and the query "name=x.zvc", while `ciel` keeps the whole. Without a question
    // mark the position is npos, and substr then returns the full text.
    const auto otaznik = ciel.find('?');
    auto p = spolocne::Ziadost(metoda, ciel.substr(0, otaznik));
    for (const auto& [k, v] : hlavicky) p.hlavicky.Pridaj(k, v);
    // The handler reads the host from its own field, which is not filled from the headers here, so
    // a Host header given by a test has to be copied over.
    if (p.hlavicky.Ma("Host")) p.host = p.hlavicky.Hodnota("Host");
    p.ciel = ciel;
    if (otaznik != std::string::npos) p.dotaz = ciel.substr(otaznik + 1);
    // When `zdroj` is given it replaces `telo`, and the caller's share of the pointer keeps it
    // alive for checks after the call.
    p.telo = zdroj ? zdroj : std::make_shared<Telo>(telo);
    FalosnaOdpoved o;
    server_->ServeHTTP(o, p);
    return {o.Status(), o.telo, o.Hodnota("Access-Control-Allow-Origin"),
            o.Hodnota("Content-Type")};
  }
  // A sidecar made beside the server (the server has no job, so it cannot create one itself).
  void sidecar(const std::string& meno) {
    // A second service over the same folder creates the file, and the server finds it there on its
    // next request.
    auto v = zvpsrv::Sluzba::Nova(dir_.Cesta().string())->Vytvor(meno, "", "projekt-uuid");
    ASSERT_TRUE(v) << v.error().Text();
  }

  DocasnyPriecinok dir_;
  // Declared after `dir_` and so destroyed before it: the folder still exists while the server
  // shuts down.
  std::unique_ptr<Server> server_;
};

// Uses the program's own encoder, so quotes and accented letters in the expected body are written
// the same way and bodies can be compared as text.
std::string chyba(const std::string& sprava) { return zaklad::KodujJson(json{{"error", sprava}}); }

TEST_F(Zvp, TabulkaCiest) {
  struct Pripad {
    std::string metoda, ciel, telo;
    int status;
    std::string odpoved;
    // Whether the answer carries Access-Control-Allow-Origin "*". In the table GET and HEAD have
    // it even on an error, and the other methods do not; "get" in small letters is not GET.
    bool povod;
  };
  // The rows run in order against one sidecar. The insert in the last row expects id 1, which
  // holds only if none of the refused writes before it stored a row. In its answer the deletion,
  // which creates nothing, takes the null in "ids".
  const Pripad pripady[] = {
      {"HEAD", "/zvp/list", "", 404, chyba("neznámy zvp endpoint: HEAD …/zvp/list"), true},
      {"GET", "/zvp", "", 404, chyba("neznámy zvp endpoint: GET …/zvp/zvp"), true},
      {"GET", "/zvp/", "", 404, chyba("neznámy zvp endpoint: GET …/zvp/zvp"), true},
      {"POST", "/zvp/list", "", 404, chyba("neznámy zvp endpoint: POST …/zvp/list"), false},
      {"PUT", "/zvp/write", "", 404, chyba("neznámy zvp endpoint: PUT …/zvp/write"), false},
      {"OPTIONS", "/zvp/write", "", 404, chyba("neznámy zvp endpoint: OPTIONS …/zvp/write"),
       false},
      {"get", "/zvp/list", "", 404, chyba("neznámy zvp endpoint: get …/zvp/list"), false},
      {"GET", "/zvp/write", "", 404, chyba("neznámy zvp endpoint: GET …/zvp/write"), true},
      {"GET", "/zvp/file", "", 400, chyba("neplatné meno: \"\""), true},
      {"GET", "/zvp/file?name=x.zvc", "", 400, chyba("čaká sa .zvp: \"x.zvc\""), true},
      {"GET", "/zvp/file?name=nie.zvp", "", 404, chyba("zvp neexistuje: nie.zvp"), true},
      {"POST", "/zvp/create", R"({"name":"n.zvp"})", 400,
       chyba("projekt sa nedá založiť: server nemá otvorenú žiadnu zákazku"), false},
      {"POST", "/zvp/write", R"({"name":"p.zvp","ops":[]})", 400,
       chyba("ops musí byť neprázdny zoznam"), false},
      {"POST", "/zvp/write",
       R"({"name":"p.zvp","ops":[{"op":"delete","tabulka":"zv_body","id":1.5}]})", 400,
       chyba("telo nie je platný JSON: id: čakám celé číslo (json: cannot unmarshal number 1.5 "
             "into Go value of type int64)"),
       false},
      {"POST", "/zvp/write",
       R"({"name":"p.zvp","ops":[{"op":"delete","tabulka":"zv_body","ref":""}]})", 400,
       chyba("telo nie je platný JSON: ref musí byť neprázdny reťazec"), false},
      {"POST", "/zvp/write", R"({"name":"nie.zvp","ops":[{"op":"delete","tabulka":"zv_body","id":1}]})",
       404, chyba("zvp neexistuje: nie.zvp"), false},
      {"POST", "/zvp/write", R"({"name":"p.zvp","ops":[{"op":"x","tabulka":"zv_meta"}]})", 400,
       chyba("tabuľka 'zv_meta' sa cez API nezapisuje"), false},
      {"POST", "/zvp/config", R"({"name":"p.zvp","k":"","v":1})", 400, chyba("chýba kľúč k"),
       false},
      {"POST", "/zvp/config", R"({"name":"p.zvp","k":"a","v":{"b":1,"a":2}})", 200,
       R"({"ok":true})", false},
      // the first JSON value counts and what follows is ignored
      {"POST", "/zvp/config", R"({"name":"p.zvp","k":"a"} a potom hocičo)", 200,
       R"({"ok":true})", false},
      {"POST", "/zvp/write",
       R"({"name":"p.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"nazov":"a"}},{"op":"delete","tabulka":"zv_body","id":99}]}{"x")",
       200, R"({"ids":[1,null],"ok":true})", false},
  };
  // Asked before the sidecar is made: an empty folder must give an empty array, not null or an
  // error.
  const auto prazdny = ziadaj("GET", "/zvp/list");
  EXPECT_EQ(prazdny.status, 200);
  EXPECT_EQ(prazdny.telo, "[]");
  EXPECT_EQ(prazdny.povod, "*");
  sidecar("p.zvp");
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.metoda + " " + p.ciel + " " + p.telo);
    const auto v = ziadaj(p.metoda, p.ciel, p.telo);
    EXPECT_EQ(v.status, p.status);
    EXPECT_EQ(v.telo, p.odpoved);
    EXPECT_EQ(v.povod, p.povod ? "*" : "");
    EXPECT_EQ(v.typ, "application/json; charset=utf-8");
  }
  // The refused create in the table must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "n.zvp"));
}

TEST_F(Zvp, NeplatneTelo) {
  struct Pripad {
    std::string telo;
  };
  const Pripad pripady[] = {{""}, {"nie json"}, {"{\"name\":"}, {"{\"name\":5}"}, {"[1]"}};
  // No sidecar exists in this test, yet the answers are 400 and not 404: the body is decoded
  // before any file is looked up.
  for (const char* cesta : {"/zvp/write", "/zvp/create", "/zvp/config"}) {
    for (const auto& p : pripady) {
      SCOPED_TRACE(std::string(cesta) + " " + p.telo);
      const auto v = ziadaj("POST", cesta, p.telo);
      EXPECT_EQ(v.status, 400);
      auto j = json::parse(v.telo);
      // rfind with position 0 tests the beginning only; what follows the prefix is the parser's
      // detail and differs from case to case.
      EXPECT_EQ(j["error"].get<std::string>().rfind("telo nie je platný JSON: ", 0), 0u) << v.telo;
    }
  }
}

TEST_F(Zvp, TeloNadLimitJeNeuplnyJson) {
  sidecar("p.zvp");
  // A value that is still open when 64 MiB have been read.
  auto dlhe = std::make_shared<Telo>(
      R"({"name":"p.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"nazov":")",
      70u << 20);
  // The body is 70 MiB of a string that never closes, 6 MiB more than the limit. The parser sees
  // the input end inside the string and reports it like any other cut-off JSON, with 400.
  const auto v = ziadaj("POST", "/zvp/write", "", dlhe);
  EXPECT_EQ(v.status, 400);
  EXPECT_EQ(json::parse(v.telo)["error"].get<std::string>().rfind("telo nie je platný JSON: ", 0),
            0u);
  // The rest of the body stays unread: reading stops at 67108864 bytes at the latest.
  EXPECT_LE(dlhe->precitane, std::size_t{64} << 20);

  // A complete value followed by more than the limit of anything is processed.
  auto koniec = std::make_shared<Telo>(
      R"({"name":"p.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"nazov":"a"}}]})",
      70u << 20, ' ');
  // Here the JSON closes within the opening text and the spaces after it do not matter. Id 1 also
  // shows that the cut-off request above stored nothing.
  const auto w = ziadaj("POST", "/zvp/write", "", koniec);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.telo, R"({"ids":[1],"ok":true})");
}

TEST_F(Zvp, LenNaCitanie) {
  // Created before writing is switched off, so that the list and the file request below have
  // something to return.
  sidecar("p.zvp");
  server_->PovolZapisZvp(false);
  const std::string sprava =
      "tento viewer beží len na čítanie (-len-citanie) — zápis do projektu je vypnutý; spusti "
      "ho bez toho prepínača alebo použi projektový server";
  for (const char* cesta : {"/zvp/write", "/zvp/create", "/zvp/config"}) {
    // This text would give 400 if it were decoded. The 405 together with a count of 0 shows that
    // the switch is checked first.
    auto zdroj = std::make_shared<Telo>("toto nie je JSON");
    const auto v = ziadaj("POST", cesta, "", zdroj);
    EXPECT_EQ(v.status, 405) << cesta;
    EXPECT_EQ(v.telo, chyba(sprava));
    EXPECT_EQ(zdroj->precitane, 0u) << "the body was read";
  }
  const auto l = ziadaj("GET", "/zvp/list");
  EXPECT_EQ(l.status, 200);
  auto j = json::parse(l.telo);
  ASSERT_EQ(j.size(), 1u);
  // The list tells the page that it cannot write, so it need not find out from a failed request.
  EXPECT_EQ(j[0]["writable"], false);
  EXPECT_EQ(ziadaj("GET", "/zvp/file?name=p.zvp").status, 200);
}

// A page of another site posts without a preflight; with a rebound name its Origin even equals
// the Host. Neither changes a sidecar, and neither gets its body read.
TEST_F(Zvp, ZapisLenZoStranokProgramu) {
  sidecar("p.zvp");
  using H = std::vector<std::pair<std::string, std::string>>;
  const std::string config = R"({"name":"p.zvp","k":"a","v":1})";
  const std::string zapis = R"({"name":"p.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"nazov":"a"}}]})";
  // In the first three rows the Host is acceptable and the Origin differs from it, once by the
  // port alone. In the fourth the two agree, but the name is not one of this machine's. The fifth
  // has no Origin at all and is refused for its Host.
  const H cudzie[] = {
      {{"Host", "127.0.0.1:8471"}, {"Origin", "https://evil.example"}},
      {{"Host", "127.0.0.1:8471"}, {"Origin", "null"}},
      {{"Host", "127.0.0.1:8471"}, {"Origin", "http://127.0.0.1:8472"}},
      {{"Host", "evil.example:8471"}, {"Origin", "http://evil.example:8471"}},
      {{"Host", "evil.example:8471"}},
  };
  for (const auto& h : cudzie) {
    for (const auto& [cesta, telo] : {std::pair{"/zvp/config", config}, std::pair{"/zvp/write", zapis},
                                      std::pair{"/zvp/create", std::string(R"({"name":"n.zvp"})")}}) {
      SCOPED_TRACE(std::string(cesta) + " " + h[0].second + (h.size() > 1 ? " " + h[1].second : ""));
      auto zdroj = std::make_shared<Telo>(telo);
      const auto v = ziadaj("POST", cesta, "", zdroj, h);
      EXPECT_EQ(v.status, 403);
      EXPECT_EQ(v.telo, chyba("zápis len zo stránok tohto programu"));
      // Without this header a browser also keeps the answer from the page that asked.
      EXPECT_EQ(v.povod, "");
      EXPECT_EQ(zdroj->precitane, 0u) << "the body was read";
    }
  }
  // Nothing was written: the sidecar's first row is still to come.
  const H vlastna = {{"Host", "LOCALHOST:8471"}, {"Origin", "http://localhost:8471"}};
  const auto w = ziadaj("POST", "/zvp/write", zapis, nullptr, vlastna);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.telo, R"({"ids":[1],"ok":true})");
  // A request without an Origin is accepted as long as its Host names this machine.
  EXPECT_EQ(ziadaj("POST", "/zvp/config", config, nullptr, {{"Host", "127.0.0.1:8471"}}).status, 200);
  // Reads stay open to any page.
  const auto l = ziadaj("GET", "/zvp/list", "", nullptr, cudzie[3]);
  EXPECT_EQ(l.status, 200);
  EXPECT_EQ(l.povod, "*");
  EXPECT_EQ(ziadaj("GET", "/zvp/file?name=p.zvp", "", nullptr, cudzie[0]).status, 200);
}

// A download holds its sidecar's lock until the last byte is sent. A client that stops reading
// holds it only until the send limit passes: then its download is broken off and closed.
TEST(ZvpStiahnutie, ZastavenyKlientNedrziZamok) {
  DocasnyPriecinok dir;
  auto sluzba = zvpsrv::Sluzba::Nova(dir.Cesta().string());
  ASSERT_TRUE(sluzba->Vytvor("p.zvp", "", "projekt-uuid"));
  // Larger than what the sockets' buffers take in.
  json ops = json::array();
  // 24 rows of 1 MiB each, filled with the letters "a" to "x", make a file of at least 24 MiB.
  // Were it to fit into the socket buffers, the download would finish at once and release the
  // lock, and the test would show nothing.
  for (int i = 0; i < 24; i++) {
    ops.push_back({{"op", "insert"}, {"tabulka", "zv_body"}, {"data", {{"nazov", std::string(1 << 20, 'a' + i)}}}});
  }
  auto z = zvpsrv::DekodujPoziadavkuZapis(json{{"name", "p.zvp"}, {"ops", ops}});
  ASSERT_TRUE(z);
  ASSERT_TRUE(sluzba->Zapis(z->Name, z->Ops));

  const std::vector<Projekt> projekty;
  const std::function<void()> nic;
  // The last argument is the send limit, cut to 300 ms so that the stalled download is given up
  // soon.
  ZvpEndpointy zvp(*sluzba, projekty, nic, std::chrono::milliseconds(300));
  http::ObsluhaFunkcie obsluha([&](http::Odpoved& o, const http::Poziadavka& p) {
    // The endpoints expect the name after the prefix: "/zvp/file" is passed on as "file".
    zvp.Obsluz(o, p, p.cesta.substr(std::string("/zvp/").size()));
  });
  http::Server server(obsluha);
  auto posluchac = http::Posluchac::Pocuvaj("127.0.0.1", 0);
  ASSERT_TRUE(posluchac);
  // The port was chosen by the system and has to be read now, because the listener is moved into
  // the thread on the next line.
  const int port = posluchac->Port();
  std::thread vlakno([&] { (void)server.Obsluhuj(std::move(*posluchac)); });

  // A client with a small receive window that asks for the file and reads nothing.
  zaklad::Deskriptor stojaci(::socket(AF_INET, SOCK_STREAM, 0));
  // Set before connect, because the receive window is agreed during the connection's handshake. A
  // small one makes the server's sending stall early.
  const int malo = 4096;
  ::setsockopt(stojaci.Fd(), SOL_SOCKET, SO_RCVBUF, &malo, sizeof malo);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stojaci.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string ziadost = "GET /zvp/file?name=p.zvp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(stojaci.Fd(), ziadost.data(), ziadost.size(), 0), static_cast<ssize_t>(ziadost.size()));
  // Its first bytes show that the download holds the lock.
  pollfd pf{stojaci.Fd(), POLLIN, 0};
  // poll only waits until data is there and takes none of it, so the window stays full and the
  // server stays blocked.
  ASSERT_EQ(::poll(&pf, 1, 10000), 1);

  // A write to the same sidecar waits for the lock, and gets it.
  spolocne::HttpKlient k(port, "127.0.0.1", std::chrono::milliseconds(20000));
  auto w = k.Ziadaj("POST", "/zvp/config", {}, R"({"name":"p.zvp","k":"a","v":1})");
  EXPECT_EQ(w.status, 200) << w.chyba;
  EXPECT_EQ(w.telo, R"({"ok":true})");

  // The stalled download's connection was closed: reading it now reaches its end.
  bool koniec = false;
  char buf[65536];
  // What was already buffered has to be read away before the end shows. recv gives 0 for an
  // orderly close and a negative value for a reset, and both count as closed. The count of rounds
  // and the timeout of poll keep the loop finite.
  for (int i = 0; i < 100000 && !koniec; i++) {
    if (::poll(&pf, 1, 10000) != 1) break;
    koniec = ::recv(stojaci.Fd(), buf, sizeof buf, 0) <= 0;
  }
  EXPECT_TRUE(koniec);

  // Closing the server makes Obsluhuj return, which the join needs. A thread still joinable at the
  // end of its scope would terminate the process.
  server.Zavri();
  vlakno.join();
}

TEST_F(Zvp, ZvpChybaRozlisujeKlientaAServer) {
  struct Pripad {
    zaklad::Chyba chyba;
    int status;
    std::string sprava;
  };
  // The table covers an error with its own status, the same one wrapped in another text, one
  // without a status, which becomes 400, and a general error, which becomes 500. The wrapped one
  // must answer with the inner message and status, without the "obal: " in front.
  zaklad::Chyba konflikt = zvpsrv::NovaChybaKlienta("zvp už existuje: a.zvp", 409);
  const Pripad pripady[] = {
      {konflikt, 409, "zvp už existuje: a.zvp"},
      {zaklad::Obalf(konflikt, "obal: {}", konflikt), 409, "zvp už existuje: a.zvp"},
      {zvpsrv::NovaChybaKlienta("zlé"), 400, "zlé"},
      {zaklad::Chyba("disk I/O error"), 500, "disk I/O error"},
  };
  for (const auto& p : pripady) {
    FalosnaOdpoved o;
    zvpChyba(o, p.chyba);
    EXPECT_EQ(o.Status(), p.status);
    EXPECT_EQ(o.telo, chyba(p.sprava));
  }
}

}  // namespace
}  // namespace viewsrv
