// The service proxy through the viewer server, with service plug-ins of the test plug-in that
// report the port of a server run by the test (or answer on their own responder).
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "http/odpovede.h"
#include "pomoc.h"

namespace sluzby_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

// A listener on 127.0.0.1 that takes one connection and hands it to `f` on a thread of its own.
class JednoSpojenie {
 public:
  explicit JednoSpojenie(std::function<void(tcp::socket&)> f)
      : a_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    vlakno_ = std::thread([this, f = std::move(f)] {
      beast::error_code ec;
      tcp::socket s(io_);
      a_.accept(s, ec);
      if (!ec) f(s);
    });
  }
  ~JednoSpojenie() {
    // A test that failed before connecting: the blocked accept returns.
    ::shutdown(a_.native_handle(), SHUT_RDWR);
    vlakno_.join();
  }
  int Port() const { return a_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor a_;
  std::thread vlakno_;
};

// Reads on this socket give up after 10 s, so that a relay that hangs fails the test.
void sLimitom(tcp::socket& s) {
  timeval t{10, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// The service answers with its name, the method and the target it saw.
testhttp::Funkcia ozvena(std::string meno) {
  return [meno](http::Odpoved& o, const http::Poziadavka& p) {
    (void)o.Zapis(meno + " " + p.metoda + " " + p.ciel);
  };
}

TEST_F(SoSluzbami, CestyPrvaSluzbaAMetody) {
  BeziaciServer a(ozvena("A")), b(ozvena("B"));
  Sluzba("a-wms", "/wms", a.Port());
  Sluzba("b-wms", "/wms,/b", b.Port());
  Otvor();
  Zapni("a-wms");
  Zapni("b-wms");

  struct Pripad {
    const char* metoda;
    const char* ciel;
    int status;
    std::string telo;  // "" : not checked
  };
  const Pripad pripady[] = {
      {"GET", "/wms", 200, "A GET /wms"},
      {"GET", "/wms/", 200, "A GET /wms/"},
      {"GET", "/wms/GetCapabilities?SERVICE=WMS&x=%2F", 200, "A GET /wms/GetCapabilities?SERVICE=WMS&x=%2F"},
      {"DELETE", "/wms/vrstva/1", 200, "A DELETE /wms/vrstva/1"},
      {"PUT", "/b/c", 200, "B PUT /b/c"},
      // Cleaned for the routing table, found by it, then looked for as received.
      {"GET", "//wms", 404, R"({"error":"žiadna zapnutá služba pre //wms"})"},
      // Routed as "b" (which the second service declares), then resolved as received.
      {"GET", "/wms/../b", 200, "A GET /wms/../b"},
      // Not declared: routed as any other path.
      {"GET", "/wmsx", 404, "404 page not found\n"},
      {"PUT", "/wmsx", 405, "podporované je len GET/HEAD\n"},
      {"GET", "/WMS", 404, "404 page not found\n"},
  };
  spolocne::HttpKlient k(Port());
  for (const auto& c : pripady) {
    SCOPED_TRACE(std::string(c.metoda) + " " + c.ciel);
    auto o = k.Ziadaj(c.metoda, c.ciel);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.telo, c.telo);
  }

  // Switched off, the first service no longer answers; the next one that declares the path does.
  ASSERT_TRUE(host->Vypni("a-wms").has_value());
  EXPECT_EQ(k.Ziadaj("GET", "/wms").telo, "B GET /wms");
  ASSERT_TRUE(host->Vypni("b-wms").has_value());
  EXPECT_EQ(k.Ziadaj("GET", "/wms").status, 404);
}

TEST_F(SoSluzbami, StrazPredSluzbou) {
  BeziaciServer a(ozvena("A"));
  Sluzba("wms", "/wms", a.Port());
  Otvor();
  Zapni("wms");
  const std::string vlastny = "127.0.0.1:" + std::to_string(Port());
  struct Pripad {
    std::vector<std::string> hlavicky;
    int status;
    std::string telo;
  };
  const Pripad pripady[] = {
      {{"Origin: http://" + vlastny, "Host: " + vlastny}, 200, "A GET /wms"},
      {{"Origin: https://" + vlastny, "Host: " + vlastny}, 200, "A GET /wms"},
      {{"Origin: http://zly.example"}, 403, R"({"error":"služba pluginu: cudzí origin http://zly.example"})"},
      {{"Origin: null"}, 403, R"({"error":"služba pluginu: cudzí origin null"})"},
      {{"Origin: http://localhost:" + std::to_string(Port()), "Host: " + vlastny}, 403,
       R"({"error":"služba pluginu: cudzí origin http://localhost:)" + std::to_string(Port()) + "\"}"},
      // A foreign name that resolves here (DNS rebinding), even with the matching Origin.
      {{"Host: zly.example", "Origin: http://zly.example"}, 403,
       R"({"error":"služba pluginu: cudzí host zly.example"})"},
  };
  spolocne::HttpKlient k(Port());
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.hlavicky.front());
    auto o = k.Ziadaj("GET", "/wms", c.hlavicky);
    ASSERT_NE(o.status, 0) << o.chyba;
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.telo, c.telo);
  }
}

// What the service received and what the viewer gets back: method, target, body, the Host of
// the service, end-to-end fields kept, hop-by-hop and forwarding fields left out both ways.
TEST_F(SoSluzbami, PreposlanaPoziadavkaAOdpoved) {
  std::mutex mu;
  http::Hlavicky videne;
  std::string videnyCiel, videnaMetoda, videneTelo;
  BeziaciServer a([&](http::Odpoved& o, const http::Poziadavka& p) {
    auto t = p.CitajTelo(16 << 20);
    {
      std::lock_guard<std::mutex> z(mu);
      videne = p.hlavicky;
      videnyCiel = p.ciel;
      videnaMetoda = p.metoda;
      videneTelo = t.value_or("chyba");
    }
    o.Hlavicky().Nastav("Connection", "X-Spojovacie");
    o.Hlavicky().Nastav("X-Spojovacie", "nie");
    o.Hlavicky().Nastav("Keep-Alive", "timeout=5");
    o.Hlavicky().Nastav("Proxy-Authenticate", "Basic");
    o.Hlavicky().Nastav("X-Koncove", "ano");
    o.Hlavicky().Nastav("Content-Type", "application/x-test");
    o.ZapisHlavicku(207);  // whatever the service answers is passed on
    (void)o.Zapis("prijate " + std::to_string(t ? t->size() : 0));
  });
  Sluzba("wms", "/wms", a.Port());
  Otvor();
  Zapni("wms");

  std::string obsah(300000, 'x');
  for (std::size_t i = 0; i < obsah.size(); i += 7) obsah[i] = static_cast<char>('a' + i % 26);
  spolocne::HttpKlient k(Port());
  auto o = k.Ziadaj("POST", "/wms/nahraj?x=1&y=%20",
                    {"Host: localhost:" + std::to_string(Port()), "Connection: keep-alive, X-Moje", "X-Moje: 1", "Keep-Alive: 300", "TE: trailers",
                     "Proxy-Authorization: Basic eDp5", "Upgrade: nieco",
                     "X-Forwarded-For: 10.1.2.3", "X-Forwarded-Host: zly.example",
                     "X-Forwarded-Proto: https", "Forwarded: for=10.1.2.3", "X-Koncova: 1",
                     "Content-Type: application/octet-stream"},
                    obsah);
  ASSERT_EQ(o.status, 207) << o.chyba;
  EXPECT_EQ(o.telo, "prijate 300000");
  EXPECT_EQ(o.Hlavicka("X-Koncove"), "ano");
  EXPECT_EQ(o.Hlavicka("Content-Type"), "application/x-test");
  for (const char* m : {"X-Spojovacie", "Keep-Alive", "Proxy-Authenticate"}) EXPECT_FALSE(o.Ma(m)) << m;

  std::lock_guard<std::mutex> z(mu);
  EXPECT_EQ(videnaMetoda, "POST");
  EXPECT_EQ(videnyCiel, "/wms/nahraj?x=1&y=%20");
  EXPECT_TRUE(videneTelo == obsah) << videneTelo.size();
  EXPECT_EQ(videne.Hodnota("Host"), "127.0.0.1:" + std::to_string(a.Port()));
  EXPECT_EQ(videne.Hodnota("Content-Length"), "300000");
  EXPECT_EQ(videne.Hodnota("X-Koncova"), "1");
  EXPECT_EQ(videne.Hodnota("Content-Type"), "application/octet-stream");
  for (const char* m : {"X-Moje", "Keep-Alive", "TE", "Proxy-Authorization", "Upgrade", "X-Forwarded-For",
                        "X-Forwarded-Host", "X-Forwarded-Proto", "Forwarded"}) {
    EXPECT_FALSE(videne.Ma(m)) << m;
  }
  EXPECT_FALSE(http::MaToken(videne.Hodnota("Connection"), "X-Moje"));
}

// The proxy keeps its connections to a service: requests one after another, from any viewer
// connection, reach it on one connection; a request with a body takes a new one.
TEST_F(SoSluzbami, SpojeniaSoSluzbouOstavaju) {
  BeziaciServer a([](http::Odpoved& o, const http::Poziadavka& p) {
    (void)p.CitajTelo(1 << 20);
    (void)o.Zapis(p.vzdialenaAdresa);
  });
  Sluzba("wms", "/wms", a.Port());
  Otvor();
  Zapni("wms");
  spolocne::HttpKlient k(Port()), druhy(Port());
  auto prva = k.Ziadaj("GET", "/wms/1");
  ASSERT_EQ(prva.status, 200) << prva.chyba;
  EXPECT_EQ(k.Ziadaj("GET", "/wms/2").telo, prva.telo);
  EXPECT_EQ(druhy.Ziadaj("HEAD", "/wms/3").status, 200);
  EXPECT_EQ(druhy.Ziadaj("GET", "/wms/4").telo, prva.telo);
  auto post = k.Ziadaj("POST", "/wms/5", {}, "telo");
  EXPECT_EQ(post.status, 200);
  EXPECT_NE(post.telo, prva.telo);
}

// An event stream and a body of no declared length reach the viewer piece by piece, while the
// service still holds the rest back.
TEST_F(SoSluzbami, PrudovaOdpovedPrichadzaPriebezne) {
  std::promise<void> pusti;
  std::shared_future<void> pustene = pusti.get_future().share();
  BeziaciServer a([&](http::Odpoved& o, const http::Poziadavka& p) {
    o.Hlavicky().Nastav("Content-Type", p.cesta == "/wms/udalosti" ? "text/event-stream" : "image/png");
    (void)o.Zapis("prvy;");
    (void)o.Vyprazdni();
    pustene.wait_for(30s);
    (void)o.Zapis("druhy;");
  });
  Sluzba("wms", "/wms", a.Port());
  Otvor();
  Zapni("wms");

  spolocne::HttpKlient udalosti(Port()), obrazok(Port());
  udalosti.PosliSurovo("GET /wms/udalosti HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  obrazok.PosliSurovo("GET /wms/dlazdica HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string u, d;
  for (auto [k, prijate] : {std::pair{&udalosti, &u}, std::pair{&obrazok, &d}}) {
    while (prijate->find("prvy;") == std::string::npos) {
      std::string kus = k->CitajKus();
      ASSERT_FALSE(kus.empty()) << *prijate;
      *prijate += kus;
    }
    EXPECT_EQ(prijate->find("druhy;"), std::string::npos);
  }
  pusti.set_value();
  for (auto [k, prijate] : {std::pair{&udalosti, &u}, std::pair{&obrazok, &d}}) {
    while (!prijate->ends_with("0\r\n\r\n")) {
      std::string kus = k->CitajKus();
      ASSERT_FALSE(kus.empty()) << *prijate;
      *prijate += kus;
    }
    EXPECT_NE(prijate->find("druhy;"), std::string::npos);
  }
  EXPECT_NE(u.find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos) << u;
}

TEST_F(SoSluzbami, NedostupnaSluzba) {
  int zatvoreny;
  {
    auto p = http::Posluchac::Pocuvaj("127.0.0.1", 0);
    ASSERT_TRUE(p.has_value());
    zatvoreny = p->Port();
  }  // nothing listens there any more
  // Answers something that is no HTTP, then closes.
  JednoSpojenie smeti([](tcp::socket& s) {
    char b[4096];
    beast::error_code ec;
    s.read_some(asio::buffer(b), ec);
    asio::write(s, asio::buffer(std::string("toto nie je HTTP\r\n\r\n")), ec);
  });
  // Declares more than it sends, then goes.
  BeziaciServer polovicne([](http::Odpoved& o, const http::Poziadavka&) {
    o.Hlavicky().Nastav("Content-Length", "100000");
    (void)o.Zapis(std::string(1000, 'z'));
  });
  Sluzba("nebezi", "/nebezi");
  Sluzba("odmietnuta", "/odmietnuta", zatvoreny);
  Sluzba("smeti", "/smeti", smeti.Port());
  Sluzba("polovicna", "/polovicna", polovicne.Port());
  Sluzba("dobra", "/dobra");
  Otvor();
  host->Najdi("nebezi")->nastavZapnuty(true);  // switched on, no process
  for (const char* id : {"odmietnuta", "smeti", "polovicna", "dobra"}) Zapni(id);

  spolocne::HttpKlient k(Port());
  auto nebezi = k.Ziadaj("GET", "/nebezi/x");
  EXPECT_EQ(nebezi.status, 502);
  EXPECT_EQ(nebezi.telo,
            R"j({"chyba":{"kod":"SLUZBA_NEDOSTUPNA","sprava":"nebezi: služba nebeží (stav nedostupny)"},"ok":false})j");
  EXPECT_EQ(nebezi.Hlavicka("Content-Type"), "application/json; charset=utf-8");

  const std::string z = std::to_string(zatvoreny);
  const std::string odmietnutie = "Get \"http://127.0.0.1:" + z + "/odmietnuta?a=1\": dial tcp 127.0.0.1:" + z +
                                  ": connect: connection refused";
  auto odmietnuta = k.Ziadaj("GET", "/odmietnuta?a=1");
  EXPECT_EQ(odmietnuta.status, 502);
  EXPECT_EQ(odmietnuta.telo, R"({"chyba":{"kod":"SLUZBA_NEDOSTUPNA","sprava":"odmietnuta: služba neodpovedá: )" +
                                 zaklad::KodujJson(zaklad::json(odmietnutie)).substr(1) + R"(},"ok":false})");
  EXPECT_TRUE(zostava.CakajNaLog("[odmietnuta] proxy /odmietnuta: " + odmietnutie)) << zostava.Log();

  auto zle = k.Ziadaj("GET", "/smeti");
  EXPECT_EQ(zle.status, 502);
  EXPECT_NE(zle.telo.find(R"("sprava":"smeti: služba neodpovedá: Get \"http://127.0.0.1:)"), std::string::npos)
      << zle.telo;
  EXPECT_TRUE(zostava.CakajNaLog("[smeti] proxy /smeti: Get ")) << zostava.Log();

  // Begun and broken off: the viewer's connection ends before the declared length.
  spolocne::HttpKlient p(Port());
  p.PosliSurovo("GET /polovicna HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto prijate = p.CitajDoKonca();
  ASSERT_TRUE(prijate.has_value()) << "the connection stayed open";
  EXPECT_TRUE(prijate->starts_with("HTTP/1.1 200 OK\r\n")) << *prijate;
  EXPECT_NE(prijate->find("\r\nContent-Length: 100000\r\n"), std::string::npos);
  EXPECT_LT(prijate->size(), 100000u);

  // None of that holds anything up.
  auto dobra = k.Ziadaj("GET", "/dobra");
  EXPECT_EQ(dobra.status, 200);
  EXPECT_EQ(dobra.telo, "dobra");
}

// A service restarted on another port is reached there from the next request on.
TEST_F(SoSluzbami, ReštartNaInomPorte) {
  Sluzba("r", "/r");
  Otvor();
  Zapni("r");
  pluginy::Plugin* r = host->Najdi("r");
  spolocne::HttpKlient k(Port());
  EXPECT_EQ(k.Ziadaj("GET", "/r").telo, "r");
  const int stary = r->Port();
  r->Restartuj();
  ASSERT_TRUE(CakajNa([&] { return r->Port() != 0 && r->StavPluginu() == "bezi"; }));
  EXPECT_NE(r->Port(), stary);
  auto o = k.Ziadaj("GET", "/r/a");
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.telo, "r");
}

// The service's end of a WebSocket: reads the upgrade request itself (to see what arrived),
// accepts it and runs `f`.
std::function<void(tcp::socket&)> wsSluzba(std::promise<std::string>& videne,
                                           std::function<void(ws::stream<tcp::socket&>&)> f) {
  return [&videne, f](tcp::socket& s) {
    sLimitom(s);
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    beast::error_code ec;
    beast::http::read(s, buf, req, ec);
    videne.set_value(std::string(req.target()) + " " + std::string(req[beast::http::field::host]));
    if (ec) return;
    ws::stream<tcp::socket&> w(s);
    w.accept(req, ec);
    if (!ec) f(w);
  };
}

// The viewer's end: a WebSocket through the proxy to `ciel`.
void pripoj(ws::stream<tcp::socket>& w, int port, const std::string& ciel) {
  w.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  sLimitom(w.next_layer());
  w.handshake("127.0.0.1:" + std::to_string(port), ciel);
}

TEST_F(SoSluzbami, WebSocketCezProxy) {
  std::promise<std::string> videne;
  JednoSpojenie sluzba(wsSluzba(videne, [](ws::stream<tcp::socket&>& w) {
    for (;;) {
      beast::flat_buffer b;
      beast::error_code ec;
      w.read(b, ec);
      if (ec) return;
      w.binary(w.got_binary());
      w.write(b.data(), ec);
      if (ec) return;
    }
  }));
  Sluzba("ws", "/ws", sluzba.Port());
  Otvor();
  Zapni("ws");

  asio::io_context io;
  ws::stream<tcp::socket> w(io);
  pripoj(w, Port(), "/ws/ozvena?k=1");
  auto f = videne.get_future();
  EXPECT_EQ(f.get(), "/ws/ozvena?k=1 127.0.0.1:" + std::to_string(sluzba.Port()));

  std::string velky(3 << 20, '\0');
  for (std::size_t i = 0; i < velky.size(); i++) velky[i] = static_cast<char>(i * 31 + i / 4093);
  for (const std::string& sprava : {std::string("ahoj"), velky}) {
    w.binary(sprava.size() > 4);
    w.write(asio::buffer(sprava));
    beast::flat_buffer b;
    w.read(b);
    EXPECT_TRUE(beast::buffers_to_string(b.data()) == sprava) << sprava.size();
  }
  w.close(ws::close_code::normal);
}

// One side ends its sending only (a half-close): the relay ends, and both the viewer and the
// service see their connection end.
TEST_F(SoSluzbami, WebSocketPolovicneZatvorenie) {
  struct Strana {
    std::string id;
    bool zatvaraSluzba = false;
    std::promise<std::string> videne;
    std::promise<bool> sluzbaVideKoniec;
    std::unique_ptr<JednoSpojenie> sluzba;
  };
  Strana strany[2];
  strany[0].id = "ws-v";
  strany[1].id = "ws-s";
  strany[1].zatvaraSluzba = true;
  for (auto& s : strany) {
    s.sluzba = std::make_unique<JednoSpojenie>(wsSluzba(s.videne, [&s](ws::stream<tcp::socket&>& w) {
      beast::error_code ec;
      if (s.zatvaraSluzba) w.next_layer().shutdown(tcp::socket::shutdown_send, ec);
      char b[64];
      std::size_t n = w.next_layer().read_some(asio::buffer(b), ec);
      s.sluzbaVideKoniec.set_value(n == 0 && ec == asio::error::eof);
    }));
    Sluzba(s.id, "/" + s.id, s.sluzba->Port());
  }
  Otvor();
  for (auto& s : strany) {
    SCOPED_TRACE(s.zatvaraSluzba ? "service half-closes" : "viewer half-closes");
    Zapni(s.id);
    asio::io_context io;
    ws::stream<tcp::socket> w(io);
    pripoj(w, Port(), "/" + s.id);
    if (!s.zatvaraSluzba) w.next_layer().shutdown(tcp::socket::shutdown_send);
    char b[64];
    beast::error_code ec;
    std::size_t n = w.next_layer().read_some(asio::buffer(b), ec);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    EXPECT_TRUE(s.sluzbaVideKoniec.get_future().get());
  }
}

}  // namespace
}  // namespace sluzby_test
