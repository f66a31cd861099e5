#include "viewsrv/servir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "spolocne/docasny_priecinok.h"
#include "spolocne/falosna_odpoved.h"
#include "viewsrv/kontajnery.h"
#include "viewsrv/server.h"
#include "zaklad/cas.h"

namespace viewsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::FalosnaOdpoved;
using spolocne::Ziadost;

TEST(MimeTyp, PodlaPripony) {
  struct Pripad {
    const char* meno;
    const char* typ;
  };
  const Pripad pripady[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/b/APP.JS", "text/javascript; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"},
      {"s.Css", "text/css; charset=utf-8"},
      {"info.json", "application/json; charset=utf-8"},
      {"x.wasm", "application/wasm"},
      {"i.svg", "image/svg+xml"},
      {"i.png", "image/png"},
      {"i.jpg", "image/jpeg"},
      {"i.jpeg", "image/jpeg"},
      {"i.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff2", "font/woff2"},
      {"Job.ZVC", "application/octet-stream"},
      {"model.glb", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.html/file", "application/octet-stream"},  // the dot stands before the last "/"
      {"dir.html\\file", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& p : pripady) EXPECT_EQ(mimeTyp(p.meno), p.typ) << p.meno;
}

TEST(HashovanyAsset, VzorACache) {
  const std::string rok = "public, max-age=31536000, immutable";
  struct Pripad {
    const char* cesta;
    bool hashovany;
  };
  const Pripad pripady[] = {
      {"assets/main-AbC_9-xy.js", true},
      {"main-abcdefgh.css", true},
      {"pkg/core-12345678.wasm", true},
      {"main-AbC_9-x.js", false},     // seven characters
      {"main-AbC_9-xyz.js", false},   // nine characters
      {"main-AbC_9-xy.JS", false},    // extension is case-sensitive
      {"main-AbC_9-xy.js.map", false},
      {"main-AbC_9.xy.js", false},
      {"x--abcdefg.js", true},        // a dash may be one of the eight
      {"main_AbC_9xyz.js", false},
      {"index.html", false},
  };
  for (const auto& p : pripady) {
    EXPECT_EQ(jeHashovanyAsset(p.cesta), p.hashovany) << p.cesta;
    EXPECT_EQ(cacheViewera(p.cesta), p.hashovany ? rok : "no-cache") << p.cesta;
  }
}

TEST(HoleMeno, LenSuborDatovehoPriecinka) {
  for (const char* ano : {"Job.zvc", "a..zvc", "..x.zvc", "12:x.zvc"}) {
    EXPECT_TRUE(jeHoleMeno(ano)) << ano;
  }
  for (const char* nie : {"sub/x.zvc", "..\\x.zvc", "sub\\x.zvc", "C:x.zvc", "x:y.zvc", "c:\\x.zvc",
                          "/x.zvc", "x.zvc/", ".", "..", ""}) {
    EXPECT_FALSE(jeHoleMeno(nie)) << nie;
  }
}

constexpr const char* kIndex = "<!doctype html><p>viewer</p>";

class Servirovanie : public ::testing::Test {
 protected:
  void SetUp() override {
    server = Server::New(data.Cesta().string());
    ASSERT_TRUE(server);
  }
  void NacitajViewer() {
    std::map<std::string, std::string> subory{{"index.html", kIndex},
                                              {"app-AbC_9-xy.js", std::string(300, 'j')},
                                              {"data/model.glb", "glTF"}};
    ASSERT_TRUE(server->prijmiViewer(subory, "test"));
  }
  // A viewer file through the server's routing.
  FalosnaOdpoved Viewer(const std::string& cesta,
                        std::initializer_list<std::pair<std::string, std::string>> h = {}) {
    FalosnaOdpoved o;
    server->ServeHTTP(o, Ziadost("GET", "/" + cesta, h));
    return o;
  }
  // A container file from the family itself, given paths the routing would have cleaned.
  FalosnaOdpoved Zvc(const std::string& cesta,
                     std::initializer_list<std::pair<std::string, std::string>> h = {},
                     const char* metoda = "GET") {
    FalosnaOdpoved o;
    SuboryKontajnerov(dataDir).Obsluz(o, Ziadost(metoda, "/" + cesta, h), cesta);
    return o;
  }
  static void JeNenajdene(const FalosnaOdpoved& o, const std::string& co) {
    EXPECT_EQ(o.Status(), 404) << co;
    EXPECT_EQ(o.telo, "404 page not found\n") << co;
    EXPECT_EQ(o.Hodnota("Content-Type"), "text/plain; charset=utf-8") << co;
  }

  DocasnyPriecinok data;
  std::string dataDir = data.Cesta().string();
  std::unique_ptr<Server> server;
};

TEST_F(Servirovanie, BezViewera404) {
  JeNenajdene(Viewer("index.html"), "index.html without a viewer");
  JeNenajdene(Viewer("app.js"), "app.js without a viewer");
}

TEST_F(Servirovanie, ViewerZPamateSCacheABezValidatorov) {
  NacitajViewer();
  auto index = Viewer("index.html", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  EXPECT_EQ(index.Status(), 200);
  EXPECT_EQ(index.telo, kIndex);
  EXPECT_EQ(index.Hodnota("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.Hodnota("Cache-Control"), "no-cache");
  EXPECT_EQ(index.Hodnota("Accept-Ranges"), "bytes");
  EXPECT_FALSE(index.Hlavicky().Ma("Last-Modified"));
  EXPECT_FALSE(index.Hlavicky().Ma("ETag"));

  auto js = Viewer("app-AbC_9-xy.js", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(js.Status(), 206);
  EXPECT_EQ(js.telo, std::string(10, 'j'));
  EXPECT_EQ(js.Hodnota("Content-Range"), "bytes 10-19/300");
  EXPECT_EQ(js.Hodnota("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.Hodnota("Cache-Control"), "public, max-age=31536000, immutable");

  auto glb = Viewer("data/model.glb");
  EXPECT_EQ(glb.telo, "glTF");
  EXPECT_EQ(glb.Hodnota("Content-Type"), "application/octet-stream");

  JeNenajdene(Viewer("INDEX.HTML"), "lookup is case-sensitive");
  JeNenajdene(Viewer("missing.js"), "missing file");
}

TEST_F(Servirovanie, NovyViewerNahradiStaryCely) {
  // Requests served while viewers are being replaced see one whole viewer, never a mix.
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  ASSERT_TRUE(server->prijmiViewer({{"index.html", a}, {"x.js", a}}, "a"));
  std::atomic<bool> koniec{false};
  std::thread nakladac([&] {
    for (int i = 0; !koniec; ++i) {
      const std::string& obsah = i % 2 ? a : b;
      ASSERT_TRUE(server->prijmiViewer({{"index.html", obsah}, {"x.js", obsah}}, "v"));
    }
  });
  bool videlA = false, videlB = false;
  auto termin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(videlA && videlB) && std::chrono::steady_clock::now() < termin) {
    auto o = Viewer("index.html");
    ASSERT_EQ(o.Status(), 200);
    ASSERT_TRUE(o.telo == a || o.telo == b);
    (o.telo == a ? videlA : videlB) = true;
  }
  koniec = true;
  nakladac.join();
  EXPECT_TRUE(videlA && videlB);
}

TEST_F(Servirovanie, KorenCezSmerovanieJeIndex) {
  NacitajViewer();
  FalosnaOdpoved o;
  server->ServeHTTP(o, Ziadost("GET", "/"));
  EXPECT_EQ(o.Status(), 200);
  EXPECT_EQ(o.telo, kIndex);
  EXPECT_EQ(o.Hodnota("Cache-Control"), "no-cache");
}

TEST_F(Servirovanie, KontajnerSRozsahmiHeadAPodmienkami) {
  std::string obsah;
  for (int i = 0; i < 1000; ++i) obsah += static_cast<char>('a' + i % 26);
  spolocne::ZapisSubor(data / "Job.zvc", obsah);
  spolocne::ZapisSubor(data / "Job.zvp", "sidecar");

  auto cely = Zvc("Job.zvc");
  EXPECT_EQ(cely.Status(), 200);
  EXPECT_EQ(cely.telo, obsah);
  EXPECT_EQ(cely.Hodnota("Content-Type"), "application/octet-stream");
  EXPECT_EQ(cely.Hodnota("Cache-Control"), "no-cache");
  EXPECT_EQ(cely.Hodnota("Accept-Ranges"), "bytes");
  const std::string zmenene = cely.Hodnota("Last-Modified");
  std::chrono::sys_seconds t;
  ASSERT_TRUE(zaklad::ParsujCasHTTP(zmenene, t)) << zmenene;

  auto rozsah = Zvc("Job.zvc", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(rozsah.Status(), 206);
  EXPECT_EQ(rozsah.telo, obsah.substr(0, 100));
  EXPECT_EQ(rozsah.Hodnota("Content-Range"), "bytes 0-99/1000");

  auto head = Zvc("Job.zvc", {}, "HEAD");
  EXPECT_EQ(head.Status(), 200);
  EXPECT_EQ(head.Hodnota("Content-Length"), "1000");
  EXPECT_EQ(head.telo, "");

  auto nezmeneny = Zvc("Job.zvc", {{"If-Modified-Since", zmenene}});
  EXPECT_EQ(nezmeneny.Status(), 304);
  EXPECT_EQ(nezmeneny.telo, "");

  auto mimo = Zvc("Job.zvc", {{"Range", "bytes=5000-"}});
  EXPECT_EQ(mimo.Status(), 416);

  auto zvp = Zvc("Job.zvp");
  EXPECT_EQ(zvp.telo, "sidecar");
  EXPECT_EQ(zvp.Hodnota("Content-Type"), "application/octet-stream");
  EXPECT_EQ(zvp.Hodnota("Cache-Control"), "no-cache");
}

TEST_F(Servirovanie, KontajnerLenHoleMenoDatovehoPriecinka) {
  spolocne::ZapisSubor(data / "sub" / "x.zvc", "inner");
  spolocne::ZapisSubor(data.Cesta().parent_path() / "outside.zvc", "outside");
  std::filesystem::create_directory(data / "folder.zvc");
  for (const char* cesta : {"sub/x.zvc", "sub\\x.zvc", "..\\outside.zvc", "../outside.zvc",
                            "C:outside.zvc", "missing.zvc", "folder.zvc", ".."}) {
    JeNenajdene(Zvc(cesta), cesta);
  }
  // Through the routing the cleaned path of /sub/x.zvc still has its folder part.
  FalosnaOdpoved o;
  server->ServeHTTP(o, Ziadost("GET", "/sub/x.zvc"));
  JeNenajdene(o, "/sub/x.zvc routed");
  std::filesystem::remove(data.Cesta().parent_path() / "outside.zvc");
}

}  // namespace
}  // namespace viewsrv
