#include "http/server.h"

#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/odpovede.h"
#include "pomoc.h"
#include "spolocne/vlakna.h"

namespace {

using namespace std::chrono_literals;
using testhttp::BeziaciServer;
using Klient = spolocne::HttpKlient;

TEST(Server, ListensOnTheChosenPortAndReportsABusyOne) {
  auto p = http::Posluchac::Pocuvaj("127.0.0.1", 0);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_GT(p->Port(), 0);
  EXPECT_EQ(p->Adresa(), "127.0.0.1:" + std::to_string(p->Port()));
  auto druhy = http::Posluchac::Pocuvaj("127.0.0.1", p->Port());
  ASSERT_FALSE(druhy.has_value());
  EXPECT_EQ(druhy.error().Text(),
            "listen tcp 127.0.0.1:" + std::to_string(p->Port()) + ": bind: address already in use");
}

TEST(Server, RequestFieldsAndKeepAlive) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    zaklad::ordered_json j;
    j["metoda"] = p.metoda;
    j["cesta"] = p.cesta;
    j["surova"] = p.surovaCesta;
    j["dotaz"] = p.dotaz;
    j["x"] = p.Parameter("x");
    j["y"] = p.Parameter("y");
    j["nie"] = p.Parameter("nie");
    j["host"] = p.host;
    j["vzdialena"] = p.vzdialenaAdresa.substr(0, 10);
    j["test"] = p.hlavicky.Vsetky("X-TEST");
    http::Json(o, 201, j);
  });
  Klient k(s.Port());
  auto o = k.Ziadaj("GET", "/a%20b/c%2Fd?x=1&y=a+b%21&z", {"X-Test: 1", "x-test: 2"});
  EXPECT_EQ(o.status, 201);
  EXPECT_EQ(o.Hlavicka("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(o.Hlavicka("cache-control"), "no-cache");
  EXPECT_EQ(o.telo,
            R"({"metoda":"GET","cesta":"/a b/c/d","surova":"/a%20b/c%2Fd","dotaz":"x=1\u0026y=a+b%21\u0026z",)"
            R"("x":"1","y":"a b!","nie":"","host":"127.0.0.1","vzdialena":"127.0.0.1:","test":["1","2"]})");
  // The same connection serves the next request.
  auto druha = k.Ziadaj("DELETE", "/");
  EXPECT_EQ(druha.status, 201);
}

// What each path of the framing handler writes, and how the reply must be framed.
TEST(Server, BodyFraming) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/maly") {
      (void)o.Zapis("ahoj");
    } else if (p.cesta == "/velky") {
      (void)o.Zapis(std::string(100000, 'x'));
    } else if (p.cesta == "/vyprazdni") {
      (void)o.Zapis("a");
      (void)o.Vyprazdni();
      (void)o.Zapis("b");
    } else if (p.cesta == "/dlzka") {
      o.Hlavicky().Nastav("Content-Length", "100000");
      for (int i = 0; i < 10; i++) (void)o.Zapis(std::string(10000, 'y'));
    } else if (p.cesta == "/html") {
      (void)o.Zapis("<html><body>x</body></html>");
    } else if (p.cesta == "/204") {
      o.ZapisHlavicku(204);
      o.Hlavicky().Nastav("X-Neskoro", "1");  // after the header: has no effect
      if (o.Zapis("nie").has_value()) o.Hlavicky().Nastav("X-Chyba", "1");
    } else {
      http::Zamietni(o, "404 page not found", 404);
    }
  });
  struct Pripad {
    const char* metoda;
    const char* cesta;
    int status;
    std::string telo;
    bool kuskovane;
    const char* dlzka;  // Content-Length, "" when absent
    const char* typ;
  };
  const Pripad pripady[] = {
      {"GET", "/maly", 200, "ahoj", false, "4", "text/plain; charset=utf-8"},
      {"HEAD", "/maly", 200, "", false, "4", "text/plain; charset=utf-8"},
      {"GET", "/velky", 200, std::string(100000, 'x'), true, "", "text/plain; charset=utf-8"},
      {"HEAD", "/velky", 200, "", false, "", "text/plain; charset=utf-8"},
      {"GET", "/vyprazdni", 200, "ab", true, "", "text/plain; charset=utf-8"},
      {"GET", "/dlzka", 200, std::string(100000, 'y'), false, "100000", "text/plain; charset=utf-8"},
      {"GET", "/html", 200, "<html><body>x</body></html>", false, "27", "text/html; charset=utf-8"},
      {"GET", "/204", 204, "", false, "", ""},
      {"GET", "/nic", 404, "404 page not found\n", false, "19", "text/plain; charset=utf-8"},
  };
  Klient k(s.Port());
  for (const auto& p : pripady) {
    SCOPED_TRACE(std::string(p.metoda) + " " + p.cesta);
    auto o = k.Ziadaj(p.metoda, p.cesta);
    EXPECT_EQ(o.status, p.status);
    EXPECT_EQ(o.telo, p.telo);
    EXPECT_EQ(o.kuskovane, p.kuskovane);
    EXPECT_EQ(o.Hlavicka("content-length"), p.dlzka);
    EXPECT_EQ(o.Hlavicka("content-type"), p.typ);
    EXPECT_FALSE(o.Ma("x-neskoro"));
    EXPECT_FALSE(o.Ma("x-chyba"));
    EXPECT_TRUE(o.Ma("date"));
  }
  auto o = k.Ziadaj("GET", "/nic");
  EXPECT_EQ(o.Hlavicka("x-content-type-options"), "nosniff");
}

// A reply broken off after it began leaves the client a cut body and a closed connection: a
// chunked body gets no last chunk, a declared length stays short.
TEST(Server, BrokenOffReplyIsNeverComplete) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/dlzka") o.Hlavicky().Nastav("Content-Length", "10");
    (void)o.Zapis("zaciatok");
    o.Prerus();
    (void)o.Zapis("nikdy");
  });
  for (const char* cesta : {"/kusy", "/dlzka"}) {
    SCOPED_TRACE(cesta);
    spolocne::HttpKlient k(s.Port());
    ASSERT_TRUE(k.PosliSurovo(std::string("GET ") + cesta + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto vsetko = k.CitajDoKonca();
    ASSERT_TRUE(vsetko.has_value());  // the server closed the connection
    EXPECT_NE(vsetko->find("zaciatok"), std::string::npos) << *vsetko;
    EXPECT_EQ(vsetko->find("nikdy"), std::string::npos) << *vsetko;
    EXPECT_EQ(vsetko->find("\r\n0\r\n\r\n"), std::string::npos) << *vsetko;
  }
}

TEST(Server, RequestBodies) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/necitaj") {
      (void)o.Zapis("nečítal");
      return;
    }
    auto telo = p.CitajTelo(10);
    if (!telo) {
      http::Zamietni(o, telo.error().Text(), telo.error().Je<http::TeloPrilisVelke>() ? 413 : 400);
      return;
    }
    (void)o.Zapis("[" + *telo + "]");
  });
  Klient k(s.Port());
  EXPECT_EQ(k.Ziadaj("POST", "/", {}, "0123456789").telo, "[0123456789]");
  auto velke = k.Ziadaj("POST", "/", {}, "0123456789A");
  EXPECT_EQ(velke.status, 413);
  EXPECT_EQ(velke.telo, "http: request body too large\n");
  EXPECT_EQ(k.Ziadaj("GET", "/").telo, "[]");
  // A body the handler left unread is skipped; the connection goes on.
  EXPECT_EQ(k.Ziadaj("POST", "/necitaj", {}, std::string(1000, 'z')).telo, "nečítal");
  k.PosliSurovo("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(k.Citaj().telo, "[abcde]");
  // A client that waits for "100 Continue" gets it when the handler reads.
  k.PosliSurovo("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(k.Citaj().status, 100);
  k.PosliSurovo("ok");
  EXPECT_EQ(k.Citaj().telo, "[ok]");
}

// A chunk's line (size and extensions) and the trailer fields are held whole until they end:
// both are bounded, for a handler that reads the body and for one that leaves it to be skipped.
TEST(Server, ChunkLinesAndTrailersAreBounded) {
  http::MoznostiServera m;
  m.maxHlavicka = 8192;  // trailers get the header's limit
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/necitaj") {
      (void)o.Zapis("nečítal");
      return;
    }
    auto telo = p.CitajTelo(1 << 20);
    if (!telo) {
      http::Zamietni(o, telo.error().Text(), 400);
      return;
    }
    (void)o.Zapis("[" + *telo + "]");
  }, m);
  const std::string hlava = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The line of a 3-byte chunk, `n` bytes long without its line end; 4096 is the most.
  auto riadok = [](std::size_t n) { return "3;" + std::string(n - 2, 'e') + "\r\n"; };
  const std::string privesok = "X-Privesok: " + std::string(8000, 'p') + "\r\n";
  // Trailers are checked while they wait for their end; what one read brings may complete them.
  std::string privesky;
  for (int i = 0; i < 12; i++) privesky += privesok;
  struct Pripad {
    std::string nazov, telo, odpoved;
  };
  const Pripad pripady[] = {
      {"longest chunk line", riadok(4096) + "abc\r\n0\r\n\r\n", "[abc]"},
      {"chunk line one byte longer", riadok(4097) + "abc\r\n0\r\n\r\n", "http: chunk line too long\n"},
      {"last chunk line too long", "0;" + std::string(5000, 'e') + "\r\n\r\n", "http: chunk line too long\n"},
      {"trailer within the limit", "3\r\nabc\r\n0\r\n" + privesok + "\r\n", "[abc]"},
      {"trailers past the limit", "3\r\nabc\r\n0\r\n" + privesky + "\r\n",
       "http: chunked trailer too large\n"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.nazov);
    Klient k(s.Port());
    k.PosliSurovo(hlava + p.telo);
    auto o = k.Citaj();
    EXPECT_EQ(o.telo, p.odpoved);
    if (!p.odpoved.starts_with("[")) {
      EXPECT_EQ(o.status, 400);
      EXPECT_TRUE(k.CitajDoKonca().has_value()) << "the connection stays open";
    }
  }
  // A line that never ends, also where the handler does not read the body: the server stops
  // reading it and closes, instead of keeping all of it.
  for (const char* cesta : {"/", "/necitaj"}) {
    SCOPED_TRACE(cesta);
    Klient k(s.Port());
    k.PosliSurovo(std::string("POST ") + cesta + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;");
    bool poslane = true;
    for (int i = 0; i < 64 && poslane; i++) poslane = k.PosliSurovo(std::string(1024, 'e'));
    auto zvysok = k.CitajDoKonca();
    ASSERT_TRUE(zvysok.has_value()) << "the connection stays open";
  }
}

TEST(Server, RefusesBadRequests) {
  http::MoznostiServera m;
  m.maxHlavicka = 1024;
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka&) { (void)o.Zapis("ok"); }, m);
  struct Pripad {
    std::string poziadavka;
    std::string zaciatok;
  };
  const Pripad pripady[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Velka: " + std::string(4096, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"NIECO\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& p : pripady) {
    Klient k(s.Port());
    k.PosliSurovo(p.poziadavka);
    std::string odpoved = k.CitajDoKonca().value_or("(still open)");  // the server closes it
    EXPECT_TRUE(odpoved.starts_with(p.zaciatok)) << odpoved;
  }
  // One field longer than 65,535 bytes, within the limit of the whole header.
  BeziaciServer velky([](http::Odpoved& o, const http::Poziadavka&) { (void)o.Zapis("ok"); });
  for (const char* pole : {"X-Velka: ", "X-Velka-"}) {
    Klient k(velky.Port());
    const std::string dlhe = std::string(pole) + std::string(70000, 'a') +
                             (pole[7] == ':' ? "" : ": 1");
    k.PosliSurovo("GET / HTTP/1.1\r\nHost: x\r\n" + dlhe + "\r\n\r\n");
    std::string odpoved = k.CitajDoKonca().value_or("(still open)");
    EXPECT_TRUE(odpoved.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << odpoved.substr(0, 100);
  }
  Klient k(s.Port());
  k.PosliSurovo("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(k.CitajDoKonca().value_or("").ends_with("400 Bad Request: missing required Host header"));
}

TEST(Server, HeaderTimeLimitClosesASlowClient) {
  http::MoznostiServera m;
  m.limitHlavicky = 100ms;
  std::atomic<bool> volany{false};
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka&) {
    volany = true;
    (void)o.Zapis("ok");
  }, m);
  Klient k(s.Port());
  k.PosliSurovo("GET / HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(k.CitajDoKonca(), "");
  EXPECT_FALSE(volany.load());
}

TEST(Server, CloseDropsConnectionsAndBlockedWriters) {
  std::promise<void> zacal;
  std::promise<std::pair<bool, bool>> skoncil;  // (write failed, context ended)
  auto s = std::make_unique<BeziaciServer>([&](http::Odpoved& o, const http::Poziadavka& p) {
    zacal.set_value();
    std::string kus(65536, 'e');
    bool zlyhal = false;
    // The client never reads: the writes block once the socket's buffers are full.
    for (int i = 0; i < 100000 && !zlyhal; i++) zlyhal = !o.Zapis(kus).has_value() || !o.Vyprazdni().has_value();
    skoncil.set_value({zlyhal, p.kontext.Cakaj(30s)});
  });
  Klient k(s->Port());
  Klient necinny(s->Port());  // an idle keep-alive connection
  k.PosliSurovo("GET /udalosti HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(zacal.get_future().wait_for(30s), std::future_status::ready);

  auto koniec = s->Zavri();
  ASSERT_FALSE(koniec.has_value());
  EXPECT_EQ(koniec.error().Text(), "http: Server closed");
  EXPECT_TRUE(koniec.error().Je<http::ServerZatvoreny>());
  auto f = skoncil.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  auto [zlyhal, kontextSkoncil] = f.get();
  EXPECT_TRUE(zlyhal);
  EXPECT_TRUE(kontextSkoncil);
  EXPECT_TRUE(necinny.CitajDoKonca().has_value());  // the idle connection was dropped too

  // A closed server serves no more.
  auto p = http::Posluchac::Pocuvaj("127.0.0.1", 0);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(s->Server().Obsluhuj(std::move(*p)).error().Je<http::ServerZatvoreny>());
}

template <class F>
bool DoTerminu(F f, std::chrono::milliseconds max = 30s) {
  for (auto koniec = std::chrono::steady_clock::now() + max; std::chrono::steady_clock::now() < koniec;) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// A server that answers "ok <path>", and holds a request for /blok until `pustene` is ready
// (counted in `blokovane` as it begins to wait).
std::unique_ptr<BeziaciServer> blokujuciServer(int pracovnici, std::shared_future<void> pustene,
                                               std::atomic<int>& blokovane) {
  http::MoznostiServera m;
  m.pracovnici = pracovnici;
  return std::make_unique<BeziaciServer>(
      [pustene, &blokovane](http::Odpoved& o, const http::Poziadavka& p) {
        if (p.cesta == "/blok") {
          blokovane++;
          pustene.wait();
        }
        (void)o.Zapis("ok " + p.cesta);
      },
      m);
}

// Kept-alive connections wait without threads; handlers that block hold up only their own
// requests, even when they hold every worker; closing the server ends the waiting connections.
TEST(Server, WaitingConnectionsAndBlockingHandlers) {
  std::promise<void> pusti;
  std::atomic<int> blokovane{0};
  auto s = blokujuciServer(1, pusti.get_future().share(), blokovane);
  std::vector<std::unique_ptr<Klient>> k;
  k.push_back(std::make_unique<Klient>(s->Port()));
  ASSERT_EQ(k.back()->Ziadaj("GET", "/").telo, "ok /");
  // The second request is served by the one worker (the connection's thread, which stayed),
  // with the overseer beside it.
  ASSERT_EQ(k.back()->Ziadaj("GET", "/").telo, "ok /");
  const int pred = spolocne::VlaknaProcesu();
  for (int i = 1; i < 40; i++) {
    k.push_back(std::make_unique<Klient>(s->Port()));
    ASSERT_EQ(k.back()->Ziadaj("GET", "/").telo, "ok /");
  }
  // Not a thread per connection.
  EXPECT_TRUE(DoTerminu([&] { return spolocne::VlaknaProcesu() <= pred; }))
      << spolocne::VlaknaProcesu() << " > " << pred;

  // Three requests that block: the one worker and two more the overseer adds.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(k[i]->PosliSurovo("GET /blok HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(DoTerminu([&] { return blokovane.load() == 3; }));
  for (int i = 3; i < 40; i += 9) EXPECT_EQ(k[i]->Ziadaj("GET", "/dalsi").telo, "ok /dalsi");
  pusti.set_value();
  for (int i = 0; i < 3; i++) EXPECT_EQ(k[i]->Citaj().telo, "ok /blok");
  // The workers added for them leave once they are not needed.
  EXPECT_TRUE(DoTerminu([&] { return spolocne::VlaknaProcesu() <= pred; }))
      << spolocne::VlaknaProcesu() << " > " << pred;

  ASSERT_EQ(k[5]->Ziadaj("GET", "/").telo, "ok /");
  (void)s->Zavri();
  for (int i : {5, 6, 39}) EXPECT_TRUE(k[i]->CitajDoKonca().has_value()) << i;
}

// With two workers each serves its own share of the connections: a share whose worker a handler
// holds up is still served (a stand-in joins it) while the other worker has nothing to do.
TEST(Server, HeldUpWorkersShareIsServedWhileAnotherWorkerIdles) {
  std::promise<void> pusti;
  std::atomic<int> blokovane{0};
  auto s = blokujuciServer(2, pusti.get_future().share(), blokovane);
  std::vector<std::unique_ptr<Klient>> k;
  for (int i = 0; i < 6; i++) {
    k.push_back(std::make_unique<Klient>(s->Port()));
    ASSERT_EQ(k.back()->Ziadaj("GET", "/").telo, "ok /");
  }
  ASSERT_TRUE(k[0]->PosliSurovo("GET /blok HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(DoTerminu([&] { return blokovane.load() == 1; }));
  for (int kolo = 0; kolo < 2; kolo++) {
    for (int i = 1; i < 6; i++) EXPECT_EQ(k[i]->Ziadaj("GET", "/dalsi").telo, "ok /dalsi") << i;
  }
  pusti.set_value();
  EXPECT_EQ(k[0]->Citaj().telo, "ok /blok");
  EXPECT_EQ(k[0]->Ziadaj("GET", "/").telo, "ok /");
}

// Handlers that wait for a descriptor of their own (PockajNa) hold no thread meanwhile, may
// wait again, and complete their replies when they go on; a client that leaves ends the wait
// through the request's token; closing the server drops the requests still waiting.
TEST(Server, HandlersWaitWithoutAThread) {
  constexpr int kCakajucich = 30;
  struct Rura {
    int citanie = -1, zapis = -1;
  };
  std::vector<Rura> rury(kCakajucich + 3);
  for (auto& r : rury) {
    int f[2];
    ASSERT_EQ(::pipe2(f, O_CLOEXEC | O_NONBLOCK), 0);
    r = {f[0], f[1]};
  }
  std::atomic<int> cakaju{0}, znovu{0}, zrusene{0};
  http::MoznostiServera m;
  m.pracovnici = 1;
  auto s = std::make_unique<BeziaciServer>([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (!p.cesta.starts_with("/caka/")) {
      (void)o.Zapis("ok " + p.cesta);
      return;
    }
    const int i = std::stoi(p.cesta.substr(6));
    const int fd = rury[static_cast<std::size_t>(i)].citanie;
    const int zapis = rury[static_cast<std::size_t>(i)].zapis;
    // The wait ends with the request's token too.
    p.kontext.PriKonci([zapis] { (void)!::write(zapis, "z", 1); });
    auto druhe = [&, fd, i](http::Odpoved& o2, const http::Poziadavka& p2) {
      char b;
      (void)!::read(fd, &b, 1);
      if (p2.kontext.Skoncil()) {
        zrusene++;
        return;
      }
      (void)o2.Zapis("hotovo " + std::to_string(i));
    };
    auto prve = [&, fd, druhe](http::Odpoved& o2, const http::Poziadavka& p2) mutable {
      char b;
      (void)!::read(fd, &b, 1);
      if (p2.kontext.Skoncil()) {
        zrusene++;
        return;
      }
      znovu++;
      ASSERT_TRUE(o2.PockajNa(fd, std::move(druhe)));
    };
    ASSERT_TRUE(o.PockajNa(fd, std::move(prve)));
    cakaju++;
  }, m);
  std::vector<std::unique_ptr<Klient>> k;
  for (int i = 0; i < kCakajucich + 3; i++) k.push_back(std::make_unique<Klient>(s->Port()));
  ASSERT_EQ(k[0]->Ziadaj("GET", "/").telo, "ok /");
  ASSERT_EQ(k[0]->Ziadaj("GET", "/").telo, "ok /");
  const int pred = spolocne::VlaknaProcesu();

  for (int i = 0; i < kCakajucich; i++) {
    ASSERT_TRUE(k[i]->PosliSurovo(fmt::format("GET /caka/{} HTTP/1.1\r\nHost: x\r\n\r\n", i)));
  }
  ASSERT_TRUE(DoTerminu([&] { return cakaju.load() == kCakajucich; }));
  // No thread waits for them, and the one worker serves others meanwhile.
  EXPECT_TRUE(DoTerminu([&] { return spolocne::VlaknaProcesu() <= pred; }))
      << spolocne::VlaknaProcesu() << " > " << pred;
  EXPECT_EQ(k[kCakajucich]->Ziadaj("GET", "/medzitym").telo, "ok /medzitym");

  for (int i = 0; i < kCakajucich; i++) ASSERT_EQ(::write(rury[i].zapis, "1", 1), 1);
  ASSERT_TRUE(DoTerminu([&] { return znovu.load() == kCakajucich; }));
  for (int i = 0; i < kCakajucich; i++) ASSERT_EQ(::write(rury[i].zapis, "2", 1), 1);
  for (int i = 0; i < kCakajucich; i++) {
    EXPECT_EQ(k[i]->Citaj().telo, "hotovo " + std::to_string(i)) << i;
    // The connection goes on with its next request.
    EXPECT_EQ(k[i]->Ziadaj("GET", "/dalej").telo, "ok /dalej") << i;
  }

  // A client that leaves while its request waits.
  const int odide = kCakajucich + 1;
  ASSERT_TRUE(k[odide]->PosliSurovo(fmt::format("GET /caka/{} HTTP/1.1\r\nHost: x\r\n\r\n", odide)));
  ASSERT_TRUE(DoTerminu([&] { return cakaju.load() == kCakajucich + 1; }));
  k[odide].reset();
  EXPECT_TRUE(DoTerminu([&] { return zrusene.load() == 1; }));

  // The server closes with a request still waiting.
  const int posledny = kCakajucich + 2;
  ASSERT_TRUE(k[posledny]->PosliSurovo(fmt::format("GET /caka/{} HTTP/1.1\r\nHost: x\r\n\r\n", posledny)));
  ASSERT_TRUE(DoTerminu([&] { return cakaju.load() == kCakajucich + 2; }));
  (void)s->Zavri();
  EXPECT_TRUE(k[posledny]->CitajDoKonca().has_value());
  s.reset();
  for (auto& r : rury) {
    ::close(r.citanie);
    ::close(r.zapis);
  }
}

// A descriptor waited for request after request with a lasting registration (a kept
// connection to a service): the registration made by the first wait serves the next ones,
// whether the descriptor became readable before the wait began or only during it, from one
// connection or another; it outlives the server that made it.
TEST(Server, LastingRegistrationServesWaitAfterWait) {
  int f[2];
  ASSERT_EQ(::pipe2(f, O_CLOEXEC | O_NONBLOCK), 0);
  std::unique_ptr<http::Odpoved::Registracia> reg;  // the requests come one after another
  std::atomic<int> caka{0};
  // Reads the byte the request waits for; on a report with nothing to read it waits again.
  struct Citaj {
    int fd;
    std::unique_ptr<http::Odpoved::Registracia>* reg;
    void operator()(http::Odpoved& o, const http::Poziadavka& p) {
      char b;
      if (::read(fd, &b, 1) == 1) {
        (void)o.Zapis(std::string(1, b));
      } else if (!p.kontext.Skoncil()) {
        ASSERT_TRUE(o.PockajNa(fd, *reg, Citaj(*this)));
      }
    }
  };
  http::MoznostiServera m;
  m.pracovnici = 2;
  auto s = std::make_unique<BeziaciServer>([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/vopred") {
      ASSERT_EQ(::write(f[1], "v", 1), 1);
    }
    ASSERT_TRUE(o.PockajNa(f[0], reg, Citaj{f[0], &reg}));
    caka++;
  }, m);
  Klient k(s->Port()), druhy(s->Port());
  ASSERT_EQ(k.Ziadaj("GET", "/vopred").telo, "v");
  // The handler made the registration before it counted its wait (the reply may come first).
  ASSERT_TRUE(DoTerminu([&] { return caka.load() == 1; }));
  http::Odpoved::Registracia* prva = reg.get();
  ASSERT_NE(prva, nullptr);
  for (int i = 0; i < 20; i++) {
    Klient& c = i % 2 ? druhy : k;
    if (i % 3 == 0) {
      ASSERT_EQ(c.Ziadaj("GET", "/vopred").telo, "v") << i;
    } else {
      ASSERT_TRUE(c.PosliSurovo("GET /potom HTTP/1.1\r\nHost: x\r\n\r\n"));
      ASSERT_TRUE(DoTerminu([&] { return caka.load() == i + 2; }));
      std::this_thread::sleep_for(5ms);
      ASSERT_EQ(::write(f[1], "p", 1), 1);
      EXPECT_EQ(c.Citaj().telo, "p") << i;
    }
    EXPECT_EQ(reg.get(), prva) << i;
  }

  // The server closes while a request waits; the registration is dropped after it.
  ASSERT_TRUE(k.PosliSurovo("GET /potom HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(DoTerminu([&] { return caka.load() == 22; }));
  (void)s->Zavri();
  EXPECT_TRUE(k.CitajDoKonca().has_value());
  s.reset();
  EXPECT_EQ(reg.get(), prva);
  reg.reset();
  ::close(f[0]);
  ::close(f[1]);
}

// A handler that computes for long holds up only its own request: the others get a worker.
TEST(Server, ComputingHandlerHoldsUpOnlyItsRequest) {
  http::MoznostiServera m;
  m.pracovnici = 1;
  std::atomic<bool> pocita{false}, dopocitane{false};
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/pocitaj") {
      pocita = true;
      const auto koniec = std::chrono::steady_clock::now() + 3s;
      while (std::chrono::steady_clock::now() < koniec) {
      }
      dopocitane = true;
    }
    (void)o.Zapis("ok " + p.cesta);
  }, m);
  Klient a(s.Port()), b(s.Port());
  ASSERT_EQ(a.Ziadaj("GET", "/").telo, "ok /");
  ASSERT_EQ(b.Ziadaj("GET", "/").telo, "ok /");
  ASSERT_TRUE(a.PosliSurovo("GET /pocitaj HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(DoTerminu([&] { return pocita.load(); }));
  EXPECT_EQ(b.Ziadaj("GET", "/medzitym").telo, "ok /medzitym");
  EXPECT_FALSE(dopocitane.load());
  EXPECT_EQ(a.Citaj().telo, "ok /pocitaj");
}

// Connections that woke together go on without the one taken first: when its handler computes,
// the one taken with it is not held up until it ends.
TEST(Server, ConnectionWokenWithAComputingOneIsNotHeldUp) {
  http::MoznostiServera m;
  m.pracovnici = 1;
  std::atomic<int> pocitaju{0}, dopocitane{0};
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/pocitaj") {
      pocitaju++;
      const auto koniec = std::chrono::steady_clock::now() + 3s;
      while (std::chrono::steady_clock::now() < koniec) {
      }
      dopocitane++;
    }
    (void)o.Zapis("ok " + p.cesta);
  }, m);
  Klient a(s.Port()), b(s.Port()), c(s.Port());
  for (Klient* k : {&a, &b, &c}) ASSERT_EQ(k->Ziadaj("GET", "/").telo, "ok /");
  ASSERT_TRUE(a.PosliSurovo("GET /pocitaj HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(DoTerminu([&] { return pocitaju.load() == 1; }));
  // Both arrive while the only worker computes: the worker started for the wait takes them at once.
  ASSERT_TRUE(b.PosliSurovo("GET /pocitaj HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.PosliSurovo("GET /rychlo HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.Citaj().telo, "ok /rychlo");
  EXPECT_EQ(dopocitane.load(), 0);
  EXPECT_EQ(a.Citaj().telo, "ok /pocitaj");
  EXPECT_EQ(b.Citaj().telo, "ok /pocitaj");
}

// A request that arrives while the one before it on its connection is being served is
// answered after it: the report of its arrival is not lost while nobody waits for it.
TEST(Server, RequestArrivingWhileTheLastIsServed) {
  http::MoznostiServera m;
  m.pracovnici = 1;
  std::atomic<int> zacate{0};
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/pomaly") {
      zacate++;
      std::this_thread::sleep_for(50ms);
    }
    (void)o.Zapis("ok " + p.cesta);
  }, m);
  Klient k(s.Port());
  ASSERT_EQ(k.Ziadaj("GET", "/").telo, "ok /");  // the connection now waits in the server's epoll
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(k.PosliSurovo("GET /pomaly HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(DoTerminu([&] { return zacate.load() == i + 1; }));
    ASSERT_TRUE(k.PosliSurovo("GET /dalsi HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(k.Citaj().telo, "ok /pomaly");
    EXPECT_EQ(k.Citaj().telo, "ok /dalsi");
  }
}

TEST(Server, ClientGoneEndsTheRequestContext) {
  std::promise<bool> koniec;
  std::promise<void> zacal;
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    (void)o.Zapis("data: 1\n\n");
    (void)o.Vyprazdni();
    zacal.set_value();
    koniec.set_value(p.kontext.Cakaj(30s));
  });
  {
    Klient k(s.Port());
    k.PosliSurovo("GET /udalosti HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(zacal.get_future().wait_for(30s), std::future_status::ready);
  }  // the client closes its connection
  auto f = koniec.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(Server, HandsOverTheConnection) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/neskoro") {
      (void)o.Zapis("x");
      (void)o.Vyprazdni();
      if (!o.Prevezmi().has_value()) (void)o.Zapis("nedalo sa");
      return;
    }
    auto sp = o.Prevezmi();
    if (!sp) return;
    std::string t = "HTTP/1.1 101 Switching Protocols\r\n\r\n" + sp->Precitane();
    (void)::write(sp->Fd(), t.data(), t.size());
    char b[16];
    ssize_t n = ::read(sp->Fd(), b, sizeof b);
    if (n > 0) (void)::write(sp->Fd(), b, static_cast<std::size_t>(n));
    sp->Zatvor();
  });
  {
    Klient k(s.Port());
    k.PosliSurovo("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: test\r\n\r\nuz");
    std::string prijate;
    while (!prijate.ends_with("uz")) {
      std::string kus = k.CitajKus();
      ASSERT_FALSE(kus.empty()) << prijate;
      prijate += kus;
    }
    EXPECT_EQ(prijate, "HTTP/1.1 101 Switching Protocols\r\n\r\nuz");
    k.PosliSurovo("ozvena");
    EXPECT_EQ(k.CitajDoKonca(), "ozvena");
  }
  Klient k(s.Port());
  EXPECT_EQ(k.Ziadaj("GET", "/neskoro").telo, "xnedalo sa");
}

}  // namespace

namespace {

// A relay that copies until its socket ends, run in the handler or after it on a thread of its
// own: closing the server must end both, or shutting down would wait for them.
TEST(Server, CloseEndsConnectionsHandedOver) {
  std::promise<bool> vObsluhe;       // the read in the handler ended; whether it saw an end
  std::promise<bool> poObsluhe;      // the same for the thread, and its Soket's token ended
  std::thread vlakno;
  std::mutex mu;
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    auto sp = o.Prevezmi();
    if (!sp) return;
    std::string t = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
    (void)::write(sp->Fd(), t.data(), t.size());
    auto cakaj = [](http::Soket& sk) {
      char b[16];
      return ::read(sk.Fd(), b, sizeof b) <= 0;
    };
    if (p.cesta == "/v-obsluhe") {
      vObsluhe.set_value(cakaj(*sp));
      return;
    }
    std::lock_guard<std::mutex> z(mu);
    vlakno = std::thread([&, sk = std::move(*sp)]() mutable {
      bool koniec = cakaj(sk);
      poObsluhe.set_value(koniec && sk.Kontext().Cakaj(30s));
    });
  });
  Klient a(s.Port()), b(s.Port());
  for (auto [k, cesta] : {std::pair{&a, "/v-obsluhe"}, {&b, "/po-obsluhe"}}) {
    k->PosliSurovo(std::string("GET ") + cesta + " HTTP/1.1\r\nHost: x\r\nUpgrade: test\r\n\r\n");
    EXPECT_EQ(k->CitajKus(), "HTTP/1.1 101 Switching Protocols\r\n\r\n");
  }
  auto koniec = s.Zavri();
  EXPECT_TRUE(koniec.error().Je<http::ServerZatvoreny>());
  auto f1 = vObsluhe.get_future(), f2 = poObsluhe.get_future();
  ASSERT_EQ(f1.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(f2.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(f1.get());
  EXPECT_TRUE(f2.get());
  {
    std::lock_guard<std::mutex> z(mu);
    vlakno.join();
  }
  EXPECT_TRUE(a.CitajDoKonca().has_value());
  EXPECT_TRUE(b.CitajDoKonca().has_value());
}

// Pass-through adds nothing beyond framing: no judged type, no date.
TEST(Server, PassThroughAddsOnlyFraming) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.Parameter("priepustne") == "1") o.Priepustne();
    if (p.cesta == "/prud") {
      (void)o.Zapis("<html>");
      (void)o.Vyprazdni();
      (void)o.Zapis("</html>");
      return;
    }
    (void)o.Zapis("<html></html>");
  });
  struct Pripad {
    const char* ciel;
    bool typADatum;
    bool kuskovane;
    const char* dlzka;
  };
  const Pripad pripady[] = {
      {"/cele", true, false, "13"},
      {"/cele?priepustne=1", false, false, "13"},
      {"/prud", true, true, ""},
      {"/prud?priepustne=1", false, true, ""},
  };
  Klient k(s.Port());
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.ciel);
    auto o = k.Ziadaj("GET", c.ciel);
    EXPECT_EQ(o.telo, "<html></html>");
    EXPECT_EQ(o.Ma("content-type"), c.typADatum);
    EXPECT_EQ(o.Ma("date"), c.typADatum);
    EXPECT_EQ(o.kuskovane, c.kuskovane);
    EXPECT_EQ(o.Hlavicka("content-length"), c.dlzka);
  }
}

}  // namespace
