// The outbound client against the real server on 127.0.0.1.
#include "http/klient.h"

#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/odpovede.h"
#include "pomoc.h"
#include "spolocne/falosna_odpoved.h"

namespace {

using namespace std::chrono_literals;
using testhttp::BeziaciServer;

// A body made up as it is read, `velkost` bytes of a pattern in pieces of at most `kus`.
class Generator : public http::ZdrojTela {
 public:
  explicit Generator(std::uint64_t velkost, std::size_t kus = 65536) : velkost_(velkost), kus_(kus) {}
  zaklad::Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>({n, kus_, velkost_ - dano_}));
    for (std::size_t i = 0; i < k; i++) buf[i] = Bajt(dano_ + i);
    dano_ += k;
    return k;
  }
  static char Bajt(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

 private:
  std::uint64_t velkost_;
  std::size_t kus_;
  std::uint64_t dano_ = 0;
};

std::shared_ptr<http::ZdrojTela> text(std::string s) {
  struct Zdroj : http::ZdrojTela {
    std::string s;
    std::size_t i = 0;
    zaklad::Vysledok<std::size_t> Citaj(char* b, std::size_t n) override {
      n = std::min(n, s.size() - i);
      std::copy_n(s.data() + i, n, b);
      i += n;
      return n;
    }
  };
  auto z = std::make_shared<Zdroj>();
  z->s = std::move(s);
  return z;
}

// The server tells how the request's body came and answers it back framed as the query asks.
void ozvena(http::Odpoved& o, const http::Poziadavka& p) {
  auto telo = p.CitajTelo(1 << 20);
  if (!telo) {
    http::Zamietni(o, telo.error().Text(), 400);
    return;
  }
  o.Hlavicky().Nastav("X-Prisla-Dlzka", p.hlavicky.Hodnota("Content-Length"));
  o.Hlavicky().Nastav("X-Prislo-Kuskovane", p.hlavicky.Hodnota("Transfer-Encoding"));
  o.Hlavicky().Nastav("X-Metoda", p.metoda + " " + p.ciel);
  if (p.Parameter("ramec") == "dlzka") o.Hlavicky().Nastav("Content-Length", std::to_string(telo->size()));
  // Flushed before the end: without a length the reply goes chunked.
  (void)o.Zapis(telo->substr(0, telo->size() / 2));
  (void)o.Vyprazdni();
  (void)o.Zapis(telo->substr(telo->size() / 2));
}

TEST(Klient, FixedAndChunkedBodiesBothWays) {
  BeziaciServer s(ozvena);
  http::Klient k("127.0.0.1", s.Port());
  struct Pripad {
    bool dlzkaPoziadavky;
    const char* ramec;  // "dlzka": the reply declares its length
  };
  for (auto c : {Pripad{true, "dlzka"}, {true, "kusy"}, {false, "dlzka"}, {false, "kusy"}}) {
    SCOPED_TRACE(std::string(c.dlzkaPoziadavky ? "length" : "chunked") + " / " + c.ramec);
    const std::string telo = "telo poziadavky " + std::string(5000, 'x');
    http::PoziadavkaKlienta z;
    z.metoda = "PUT";
    z.ciel = std::string("/a?ramec=") + c.ramec;
    z.hlavicky.Nastav("Content-Length", "1");  // the client's own framing wins
    z.telo = text(telo);
    if (c.dlzkaPoziadavky) z.dlzkaTela = telo.size();
    auto r = k.Posli(std::move(z));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Status(), 200);
    EXPECT_EQ(r->Hlavicky().Hodnota("X-Metoda"), "PUT /a?ramec=" + std::string(c.ramec));
    EXPECT_EQ(r->Hlavicky().Hodnota("X-Prisla-Dlzka"), c.dlzkaPoziadavky ? std::to_string(telo.size()) : "");
    EXPECT_EQ(r->Hlavicky().Hodnota("X-Prislo-Kuskovane"), c.dlzkaPoziadavky ? "" : "chunked");
    const bool dlzka = std::string_view(c.ramec) == "dlzka";
    EXPECT_EQ(r->DlzkaTela(), dlzka ? std::optional<std::uint64_t>(telo.size()) : std::nullopt);
    auto prijate = r->CitajTelo(1 << 20);
    ASSERT_TRUE(prijate.has_value()) << prijate.error().Text();
    EXPECT_EQ(*prijate, telo);
  }
  // HEAD and a body-less POST.
  http::PoziadavkaKlienta head;
  head.metoda = "HEAD";
  head.ciel = "/?ramec=dlzka";
  auto h = k.Posli(std::move(head));
  ASSERT_TRUE(h.has_value()) << h.error().Text();
  EXPECT_EQ(h->Hlavicky().Hodnota("Content-Length"), "0");
  EXPECT_EQ(h->CitajTelo(10).value_or("chyba"), "");
  http::PoziadavkaKlienta post;
  post.metoda = "POST";
  auto p = k.Posli(std::move(post));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Hlavicky().Hodnota("X-Prisla-Dlzka"), "0");
}

// 16 MiB each way, made up and checked piece by piece on both ends.
TEST(Klient, LargeBodiesStreamBothWays) {
  constexpr std::uint64_t kVelkost = 16u << 20;
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    char b[65536];
    std::uint64_t spolu = 0;
    bool zhoda = true;
    for (;;) {
      auto n = p.telo->Citaj(b, sizeof b);
      if (!n || *n == 0) break;
      for (std::size_t i = 0; i < *n; i++) zhoda = zhoda && b[i] == Generator::Bajt(spolu + i);
      spolu += *n;
    }
    o.Hlavicky().Nastav("X-Prijate", std::to_string(spolu) + (zhoda ? " ok" : " zle"));
    Generator g(kVelkost, 50000);
    for (;;) {
      auto n = g.Citaj(b, sizeof b);
      if (*n == 0 || !o.Zapis(std::string_view(b, *n))) break;
    }
  });
  http::PoziadavkaKlienta z;
  z.metoda = "POST";
  z.telo = std::make_shared<Generator>(kVelkost, 30000);
  auto r = http::Klient("127.0.0.1", s.Port()).Posli(std::move(z));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Hlavicky().Hodnota("X-Prijate"), std::to_string(kVelkost) + " ok");
  char b[100000];
  std::uint64_t spolu = 0;
  bool zhoda = true;
  for (;;) {
    auto n = r->Citaj(b, sizeof b);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; i++) zhoda = zhoda && b[i] == Generator::Bajt(spolu + i);
    spolu += *n;
  }
  EXPECT_EQ(spolu, kVelkost);
  EXPECT_TRUE(zhoda);
}

TEST(Klient, UpgradeHandsBackTheConnection) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    if (!http::MaToken(p.hlavicky.Hodnota("Connection"), "upgrade")) return http::Zamietni(o, "nie", 400);
    auto sp = o.Prevezmi();
    if (!sp) return;
    // The first bytes of the new protocol ride with the 101.
    std::string t = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: ozvena\r\nConnection: Upgrade\r\n\r\nvitaj;";
    (void)::write(sp->Fd(), t.data(), t.size());
    char b[256];
    for (ssize_t n; (n = ::read(sp->Fd(), b, sizeof b)) > 0;) (void)::write(sp->Fd(), b, static_cast<std::size_t>(n));
  });
  http::PoziadavkaKlienta z;
  z.hlavicky.Nastav("Connection", "Upgrade");
  z.hlavicky.Nastav("Upgrade", "ozvena");
  auto r = http::Klient("127.0.0.1", s.Port()).Posli(std::move(z));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->Status(), 101);
  EXPECT_EQ(r->Hlavicky().Hodnota("Upgrade"), "ozvena");
  auto sk = r->Prevezmi();
  ASSERT_TRUE(sk.has_value()) << sk.error().Text();
  std::string prijate = sk->Precitane();
  ASSERT_EQ(::write(sk->Fd(), "ahoj", 4), 4);
  char b[64];
  while (prijate.size() < 10) {
    ssize_t n = ::read(sk->Fd(), b, sizeof b);
    ASSERT_GT(n, 0);
    prijate.append(b, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(prijate, "vitaj;ahoj");
  EXPECT_FALSE(r->Prevezmi().has_value());  // once only
}

// A GET of `ciel` whose token ends once `cakaj` returns (the handler has the request): the
// error it failed with.
zaklad::Chyba zrusenaPoziadavka(const http::Klient& k, const std::string& ciel, const std::function<void()>& cakaj) {
  auto ctx = zaklad::Kontext::SoZrusenim(zaklad::Kontext::Pozadie());
  std::thread zrus([&] {
    cakaj();
    ctx.Zrus();
  });
  http::PoziadavkaKlienta z;
  z.ciel = ciel;
  auto r = k.Posli(std::move(z), ctx);
  zrus.join();
  return r ? zaklad::Chyba("the request did not fail") : r.error();
}

// The token ends the wait for the header, the read of a body in progress, and the opening.
TEST(Klient, CancellationEndsEveryStep) {
  std::promise<void> vHandleri;
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/prud") {
      (void)o.Zapis("data: 1\n\n");
      (void)o.Vyprazdni();
    }
    vHandleri.set_value();
    p.kontext.Cakaj(30s);  // until the client goes away
  });
  http::Klient k("127.0.0.1", s.Port());
  {
    auto c = zrusenaPoziadavka(k, "/hlavicka", [&] { vHandleri.get_future().wait(); });
    EXPECT_TRUE(c.Je<zaklad::Zrusenie>());
    EXPECT_EQ(c.Text(), "Get \"http://127.0.0.1:" + std::to_string(s.Port()) + "/hlavicka\": context canceled");
  }
  {
    vHandleri = {};
    auto ctx = zaklad::Kontext::SoZrusenim(zaklad::Kontext::Pozadie());
    http::PoziadavkaKlienta z;
    z.ciel = "/prud";
    auto r = k.Posli(std::move(z), ctx);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    char b[64];
    auto prvy = r->Citaj(b, sizeof b);
    ASSERT_TRUE(prvy.has_value());
    EXPECT_EQ(std::string(b, *prvy), "data: 1\n\n");
    std::thread zrus([&] { ctx.Zrus(); });
    auto dalsi = r->Citaj(b, sizeof b);  // blocked until the token ends
    zrus.join();
    ASSERT_FALSE(dalsi.has_value());
    EXPECT_TRUE(dalsi.error().Je<zaklad::Zrusenie>());
  }
  auto skoncene = zaklad::Kontext::SoZrusenim(zaklad::Kontext::Pozadie());
  skoncene.Zrus();
  auto r = k.Posli({}, skoncene);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Je<zaklad::Zrusenie>());
}

TEST(Klient, ConnectAndBodyErrors) {
  int port;
  {
    auto p = http::Posluchac::Pocuvaj("127.0.0.1", 0);
    ASSERT_TRUE(p.has_value());
    port = p->Port();
  }  // closed: nothing listens there now
  auto r = http::Klient("127.0.0.1", port).Posli({});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Get \"http://127.0.0.1:" + std::to_string(port) + "/\": dial tcp 127.0.0.1:" +
                                  std::to_string(port) + ": connect: connection refused");
  EXPECT_TRUE(r.error().Je<zaklad::ChybaSystemu>());

  BeziaciServer s(ozvena);
  http::PoziadavkaKlienta z;
  z.metoda = "POST";
  z.telo = text("abc");
  z.dlzkaTela = 5;  // the source gives less than it claims
  auto kratke = http::Klient("127.0.0.1", s.Port()).Posli(std::move(z));
  ASSERT_FALSE(kratke.has_value());
  EXPECT_EQ(kratke.error().Text(), "Post \"http://127.0.0.1:" + std::to_string(s.Port()) +
                                       "/\": http: ContentLength=5 with Body length 3");

  // A field that would end the header early, or that is no field, never goes out.
  const struct {
    std::string meno, hodnota, chyba;
  } zle[] = {
      {"X-A", "a\r\nX-B: b", "invalid header field value for \"X-A\""},
      {"X-A", std::string("a\0b", 3), "invalid header field value for \"X-A\""},
      {"X A", "a", "invalid header field name \"X A\""},
  };
  for (const auto& t : zle) {
    SCOPED_TRACE(t.chyba);
    http::PoziadavkaKlienta z;
    z.hlavicky.Pridaj("X-Dobre", "1");
    z.hlavicky.Pridaj(t.meno, t.hodnota);
    auto r = http::Klient("127.0.0.1", s.Port()).Posli(std::move(z));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "Get \"http://127.0.0.1:" + std::to_string(s.Port()) + "/\": net/http: " + t.chyba);
  }
}

// Which connection a reply came on, as the server saw it: its peer address.
std::string spojenie(const http::OdpovedKlienta& r) { return r.Hlavicky().Hodnota("X-Spojenie"); }

// With a pool, each exchange that ended cleanly leaves its connection for the next request;
// one whose reply was not read to its end, or that said "Connection: close", does not, and a
// request that may not go out twice takes a new connection.
TEST(Klient, KeptConnectionsAreUsedAgain) {
  BeziaciServer s([](http::Odpoved& o, const http::Poziadavka& p) {
    o.Hlavicky().Nastav("X-Spojenie", p.vzdialenaAdresa);
    (void)p.CitajTelo(1 << 20);
    if (p.cesta == "/zatvor") o.Hlavicky().Nastav("Connection", "close");
    if (p.cesta == "/velky") {
      o.Hlavicky().Nastav("Content-Length", std::to_string(4 << 20));
      std::string kus(1 << 20, 'v');
      for (int i = 0; i < 4 && o.Zapis(kus); i++) {
      }
      return;
    }
    if (p.cesta == "/kusy") {
      (void)o.Zapis("prvy;");
      (void)o.Vyprazdni();  // without a length: chunked
    }
    (void)o.Zapis("ok");
  });
  http::Spojenia spojenia;
  http::Klient k("127.0.0.1", s.Port(), spojenia);
  struct Krok {
    const char* metoda;
    const char* ciel;
    bool cele;           // the body is read to its end
    bool rovnake;        // on the connection of the step before
    std::size_t necinne;  // idle connections kept after it
  };
  const Krok kroky[] = {
      {"GET", "/", true, false, 1},
      {"GET", "/", true, true, 1},
      {"GET", "/kusy", true, true, 1},
      {"HEAD", "/velky", true, true, 1},
      {"GET", "/velky", true, true, 1},
      {"GET", "/velky", false, true, 0},  // left unread: closed
      {"GET", "/", true, false, 1},
      {"OPTIONS", "/zatvor", true, true, 0},  // the server closes it
      {"GET", "/", true, false, 1},
      {"POST", "/", true, false, 2},  // with a body: a new connection, kept after
      {"GET", "/", true, true, 2},
      {"DELETE", "/", true, false, 3},
  };
  std::string predosle;
  for (const auto& c : kroky) {
    SCOPED_TRACE(std::string(c.metoda) + " " + c.ciel);
    http::PoziadavkaKlienta z;
    z.metoda = c.metoda;
    z.ciel = c.ciel;
    if (z.metoda == "POST") {
      z.telo = text("telo");
      z.dlzkaTela = 4;
    }
    auto r = k.Posli(std::move(z));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_EQ(r->Status(), 200);
    if (c.cele) {
      auto telo = r->CitajTelo(8 << 20);
      ASSERT_TRUE(telo.has_value()) << telo.error().Text();
    } else {
      char b[10];
      ASSERT_TRUE(r->Citaj(b, sizeof b).has_value());
    }
    EXPECT_FALSE(spojenie(*r).empty());
    EXPECT_EQ(spojenie(*r) == predosle, c.rovnake) << spojenie(*r) << " / " << predosle;
    predosle = spojenie(*r);
    r = zaklad::Zlyhanie(zaklad::Chyba("koniec"));  // the reply is gone
    EXPECT_EQ(spojenia.Necinne(), c.necinne);
  }
}

// A kept connection that the server closes, just as a request comes or right after its
// answer, makes no request fail: one that may go out twice is sent again on a new connection,
// and one that may not never goes out on a kept connection.
TEST(Klient, ServerClosingKeptConnections) {
  std::mutex mu;
  std::map<std::string, int> naSpojeni;  // requests per open connection
  std::vector<std::string> zahodene;
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    int n;
    {
      std::lock_guard<std::mutex> z(mu);
      n = ++naSpojeni[p.vzdialenaAdresa];
      if (n > 1 || p.cesta == "/zavrie") naSpojeni.erase(p.vzdialenaAdresa);
      if (n > 1) zahodene.push_back(p.metoda + " " + p.ciel);
    }
    auto telo = p.CitajTelo(1 << 20);
    const std::string odpoved = p.metoda + " " + telo.value_or("chyba");
    if (n > 1) {
      (void)o.Prevezmi();  // each connection takes one request; the next one is closed unanswered
    } else if (p.cesta == "/zavrie") {
      // Answers in full, and closes without saying so.
      auto sp = o.Prevezmi();
      ASSERT_TRUE(sp.has_value());
      std::string t = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(odpoved.size()) + "\r\n\r\n" + odpoved;
      ASSERT_TRUE(http::detail::PosliVsetko(sp->Fd(), {t}));
    } else {
      (void)o.Zapis(odpoved);
    }
  });
  http::Spojenia spojenia, druhe;
  auto posli = [&](const char* metoda, const char* ciel, const char* telo = nullptr) -> std::string {
    http::Klient k("127.0.0.1", s.Port(), std::string_view(ciel) == "/zavrie" ? druhe : spojenia);
    http::PoziadavkaKlienta z;
    z.metoda = metoda;
    z.ciel = ciel;
    if (telo != nullptr) z.telo = text(telo);
    auto r = k.Posli(std::move(z));
    if (!r) return r.error().Text();
    return r->CitajTelo(1 << 20).value_or("chyba");
  };
  EXPECT_EQ(posli("GET", "/1"), "GET ");  // its connection is kept
  struct Pripad {
    const char* metoda;
    const char* telo;
  };
  for (auto c : {Pripad{"POST", "a"}, {"PUT", nullptr}, {"DELETE", nullptr}, {"PATCH", "b"}, {"GET", "c"}}) {
    SCOPED_TRACE(c.metoda);
    EXPECT_EQ(posli(c.metoda, "/2", c.telo), std::string(c.metoda) + " " + (c.telo ? c.telo : ""));
  }
  for (const char* m : {"GET", "HEAD", "OPTIONS"}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(posli(m, "/3"), std::string(m) == "HEAD" ? "" : std::string(m) + " ");
  }
  for (int i = 0; i < 3; i++) EXPECT_EQ(posli("GET", "/zavrie"), "GET ");
  std::lock_guard<std::mutex> z(mu);
  // Lost on the kept connections and sent again: only the requests that may go out twice.
  EXPECT_EQ(zahodene, (std::vector<std::string>{"GET /3", "HEAD /3", "OPTIONS /3"}));
}

// The token of a request on a kept connection still ends it, and that connection is not kept.
TEST(Klient, CancellationOnAKeptConnection) {
  std::promise<std::string> vHandleri;
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    o.Hlavicky().Nastav("X-Spojenie", p.vzdialenaAdresa);
    if (p.cesta == "/cakaj") {
      vHandleri.set_value(p.vzdialenaAdresa);
      p.kontext.Cakaj(30s);  // until the client goes away
    }
  });
  http::Spojenia spojenia;
  http::Klient k("127.0.0.1", s.Port(), spojenia);
  auto prvy = k.Posli({});
  ASSERT_TRUE(prvy.has_value()) << prvy.error().Text();
  ASSERT_TRUE(prvy->CitajTelo(100).has_value());
  const std::string kept = spojenie(*prvy);

  auto f = vHandleri.get_future();
  auto c = zrusenaPoziadavka(k, "/cakaj", [&] {
    EXPECT_EQ(f.get(), kept);  // the request went out on the kept connection
  });
  EXPECT_TRUE(c.Je<zaklad::Zrusenie>()) << c.Text();

  auto dalsi = k.Posli({});
  ASSERT_TRUE(dalsi.has_value()) << dalsi.error().Text();
  EXPECT_NE(spojenie(*dalsi), kept);
}

// Which fields are hop-by-hop: the fixed ones in any case, and those the Connection fields name
// (several fields, several names, blanks around them, more than a few).
TEST(Klient, HopByHopFields) {
  struct Pripad {
    const char* nazov;
    std::vector<std::pair<std::string, std::string>> polia;
    std::string zostanu;  // the names left, in order
  };
  const Pripad pripady[] = {
      {"fixed",
       {{"connection", "close"}, {"KEEP-ALIVE", "5"}, {"Proxy-Connection", "x"}, {"Proxy-Authenticate", "x"},
        {"Proxy-Authorization", "x"}, {"te", "trailers"}, {"Trailer", "x"}, {"Transfer-Encoding", "chunked"},
        {"Upgrade", "x"}, {"Tex", "1"}, {"Upgrades", "1"}, {"Content-Type", "a/b"}},
       "Tex,Upgrades,Content-Type"},
      {"named",
       {{"Connection", " x-a ,X-B,, "}, {"Connection", "x-c"}, {"X-A", "1"}, {"x-b", "1"}, {"X-C", "1"},
        {"X-AB", "1"}, {"X-", "1"}},
       "X-AB,X-"},
      {"many named",
       {{"Connection", "a1, a2, a3, a4, a5, a6"}, {"A1", "1"}, {"a4", "1"}, {"A5", "1"}, {"A6", "1"}, {"A7", "1"}},
       "A7"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    http::Hlavicky h;
    for (const auto& [k, v] : c.polia) h.Pridaj(k, v);
    http::ZmazMedzikrokove(h);
    std::string mena;
    for (const auto& [k, v] : h.Polozky()) mena += (mena.empty() ? "" : ",") + std::string(k);
    EXPECT_EQ(mena, c.zostanu);
  }
}

// A proxy in front of a server: the request's body streamed on, the reply's fields passed
// without the hop-by-hop ones, and an event stream's pieces delivered as they come.
TEST(Klient, ForwardsAsAReverseProxy) {
  std::promise<void> druha;
  auto druhaF = druha.get_future().share();
  constexpr std::uint64_t kVelky = 3u << 20;
  BeziaciServer sluzba([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/velky") {
      // Of declared length and large: relayed from socket to socket.
      o.Hlavicky().Nastav("Content-Length", std::to_string(kVelky));
      Generator g(kVelky, 40000);
      char b[65536];
      for (auto n = g.Citaj(b, sizeof b); *n > 0 && o.Zapis(std::string_view(b, *n)); n = g.Citaj(b, sizeof b)) {
      }
      return;
    }
    if (p.cesta == "/udalosti") {
      o.Hlavicky().Nastav("Content-Type", "text/event-stream");
      (void)o.Zapis("data: 1\n\n");
      (void)o.Vyprazdni();
      druhaF.wait_for(30s);
      (void)o.Zapis("data: 2\n\n");
      return;
    }
    o.Hlavicky().Nastav("Connection", "X-Spojovacie");
    o.Hlavicky().Nastav("X-Spojovacie", "nie");
    o.Hlavicky().Nastav("X-Koncove", "ano");
    o.Hlavicky().Nastav("X-Videl-Moje", p.hlavicky.Ma("X-Moje") ? "ano" : "nie");
    ozvena(o, p);
  });
  BeziaciServer proxy([&](http::Odpoved& o, const http::Poziadavka& p) {
    auto z = http::PoziadavkaKlienta::Z(p);
    http::ZmazMedzikrokove(z.hlavicky);
    auto r = http::Klient("127.0.0.1", sluzba.Port()).Posli(std::move(z), p.kontext);
    if (!r) return http::Zamietni(o, r.error().Text(), 502);
    (void)r->PrepisDo(o);
  });

  spolocne::HttpKlient k(proxy.Port());
  auto o = k.Ziadaj("POST", "/a?ramec=dlzka", {"Connection: keep-alive, X-Moje", "X-Moje: 1"}, "obsah");
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.telo, "obsah");
  EXPECT_EQ(o.Hlavicka("X-Prisla-Dlzka"), "5");
  EXPECT_EQ(o.Hlavicka("Content-Length"), "5");
  EXPECT_EQ(o.Hlavicka("X-Koncove"), "ano");
  EXPECT_FALSE(o.Ma("X-Spojovacie"));
  EXPECT_EQ(o.Hlavicka("X-Videl-Moje"), "nie");  // named by the client's Connection: not passed on
  k.PosliSurovo("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto kusy = k.Citaj();
  EXPECT_EQ(kusy.telo, "abc");
  EXPECT_EQ(kusy.Hlavicka("X-Prislo-Kuskovane"), "chunked");
  EXPECT_TRUE(kusy.kuskovane);
  auto velky = k.Ziadaj("GET", "/velky");
  ASSERT_EQ(velky.status, 200) << velky.chyba;
  ASSERT_EQ(velky.telo.size(), kVelky);
  bool zhoda = true;
  for (std::size_t i = 0; i < kVelky; i++) zhoda = zhoda && velky.telo[i] == Generator::Bajt(i);
  EXPECT_TRUE(zhoda);

  // The first event arrives while the service still holds the second back.
  spolocne::HttpKlient u(proxy.Port());
  u.PosliSurovo("GET /udalosti HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string prijate;
  while (prijate.find("data: 1\n\n") == std::string::npos) {
    std::string kus = u.CitajKus();
    ASSERT_FALSE(kus.empty()) << prijate;
    prijate += kus;
  }
  EXPECT_EQ(prijate.find("data: 2"), std::string::npos);
  druha.set_value();
  while (!prijate.ends_with("0\r\n\r\n")) {
    std::string kus = u.CitajKus();
    ASSERT_FALSE(kus.empty()) << prijate;
    prijate += kus;
  }
  EXPECT_NE(prijate.find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos) << prijate;
  EXPECT_NE(prijate.find("data: 2\n\n"), std::string::npos) << prijate;
}

}  // namespace
