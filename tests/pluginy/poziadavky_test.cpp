// Requests and replies, time-outs, pushes, the reader's limits, health checks.
#include <gtest/gtest.h>
#include <thread>

#include "pluginy/pomoc.h"

namespace pluginy_test {
namespace {

using Env = std::map<std::string, std::string>;

struct Beziaci {
  Zostava z;
  std::unique_ptr<pluginy::Host> h;
  pluginy::Plugin* p = nullptr;

  explicit Beziaci(Env env = {},
                   std::function<void(pluginy::Moznosti&)> uprav = {}) {
    env["ZV_TP_ID"] = "x";
    z.Plugin("x", env);
    auto m = z.Moznosti();
    if (uprav) uprav(m);
    h = z.Otvor(m);
    p = h->Najdi("x");
    p->nastavZapnuty(true);
    auto r = p->Spusti();
    EXPECT_TRUE(r) << r.error().Text();
  }
};

TEST(Poziadavky, SubezneVolaniaAOdpovedeMimoPoradia) {
  Beziaci b;
  constexpr int kN = 16;
  std::vector<std::string> vysledky(kN);
  std::vector<std::thread> t;
  for (int i = 0; i < kN; ++i) {
    t.emplace_back([&, i] {
      // The first callers get the latest replies.
      auto r = b.p->Zavolaj("oneskor", fmt::format("{{\"ms\":{},\"hodnota\":{}}}", (kN - i) * 3, i));
      vysledky[i] = r ? *r : r.error().Error();
    });
  }
  for (auto& x : t) x.join();
  for (int i = 0; i < kN; ++i) EXPECT_EQ(vysledky[i], std::to_string(i));
  // Arguments and results pass unparsed.
  auto e = b.p->Zavolaj("echo", "{\"a\" : 1.50, \"b\":\"\\u00e9<\"}");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "{\"a\":1.50,\"b\":\"\\u00e9<\"}");
}

TEST(Poziadavky, ChybyVolani) {
  Beziaci b(Env{{"ZV_TP_NASTAV", "nepodporovana"}});
  auto r = b.p->Zavolaj("neznama", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kod, "NEPODPOROVANA_OP");
  EXPECT_EQ(r.error().Sprava, "plugin x operáciu \"neznama\" nedeklaruje");
  // Host operations go out undeclared; the plug-in's own refusal comes back as it is.
  r = b.p->Zavolaj("nastav", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Error(), "NEPODPOROVANA_OP: nie");
  r = b.p->Zavolaj("zlyhaj", R"({"kod":"CAD_ZLYHAL","sprava":"nejde","hresult":"0x80004005"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kod, "CAD_ZLYHAL");
  EXPECT_EQ(r.error().HResult, "0x80004005");
  r = b.p->Zavolaj("zlyhaj_bez", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Error(), "CHYBA_CAD: plugin vrátil ok=false bez chyby");
  EXPECT_EQ(b.p->zavolajDo("zlyhaj_bez", "", 1s).error().Text(), "zlyhaj_bez: ok=false");
  r = b.p->Zavolaj("echo", "{nie json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kod, "ZLE_ARGUMENTY");
  b.p->posliNastav({{"farba", "zelena"}});
  b.p->posliZdroj("/a.zvp");
  EXPECT_EQ(b.z.PocetVLogu("[x] nastav:"), 0u);
  EXPECT_EQ(b.z.PocetVLogu("[x] zdroj:"), 0u);

  b.p->zastavProces(true);
  r = b.p->Zavolaj("echo", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Error(), "CAD_NEDOSTUPNY: plugin x nebeží");
  b.p->nastavZapnuty(false);
  r = b.p->Zavolaj("echo", "");
  EXPECT_EQ(r.error().Error(),
            "CAD_NEDOSTUPNY: plugin x je vypnutý — zapni ho v okne CAD alebo v Nastaveniach › "
            "Pluginy");
  b.p->posliNastav({});
  EXPECT_TRUE(b.z.CakajNaLog("[x] nastav: CAD_NEDOSTUPNY: plugin x je vypnutý"));

  Beziaci s(Env{{"ZV_TP_DRUH", "sluzba"}});
  EXPECT_GT(s.p->Port(), 0);
  s.p->zastavProces(true);
  EXPECT_EQ(s.p->Zavolaj("echo", "").error().Kod, "SLUZBA_NEDOSTUPNA");
  EXPECT_EQ(s.p->Port(), 0);
}

TEST(Poziadavky, TimeoutyZaSebou) {
  Beziaci b({}, [](pluginy::Moznosti& m) { m.Op = 60ms; });
  // Time-outs with replies between them never restart.
  for (int i = 0; i < 2; ++i) {
    auto r = b.p->Zavolaj("ticho", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Error(), "TIMEOUT: plugin x neodpovedal na ticho do 60ms");
    ASSERT_TRUE(b.p->Zavolaj("echo", ""));
  }
  EXPECT_EQ(b.z.PocetVLogu("[x] ticho: timeout 60ms (1. za sebou)"), 2u);
  EXPECT_EQ(b.z.PocetVLogu("za sebou → reštart"), 0u);
  // A late reply is dropped and does not reset the count: the next time-out is the second.
  EXPECT_FALSE(b.p->Zavolaj("oneskor", R"({"ms":120,"push_po":"neskoro"})"));
  ASSERT_TRUE(b.z.CakajNaUdalost("push", "neskoro"));  // the late reply has been read
  EXPECT_FALSE(b.p->Zavolaj("ticho", ""));
  EXPECT_EQ(b.z.PocetVLogu("[x] ticho: timeout 60ms (2. za sebou)"), 1u);
  EXPECT_EQ(b.z.PocetVLogu("[x] druhý timeout za sebou → reštart"), 1u);
  ASSERT_TRUE(b.z.CakajNaLog("[x] spustený", 2));
  ASSERT_TRUE(CakajNa([&] { return b.p->Zavolaj("echo", "").has_value(); }));
  EXPECT_GE(b.p->Restarty(), 1);
}

TEST(Poziadavky, NereagujuciPluginJeRestartovany) {
  // One that stops reading (its pipe fills and the writes wait), one that closes its output.
  for (const char* op : {"necitaj", "zavri_vystup"}) {
    Beziaci b({}, [](pluginy::Moznosti& m) {
      m.Op = 80ms;
      m.Grace = 20ms;
    });
    ASSERT_TRUE(b.p->Zavolaj(op, ""));
    const std::string velke = "\"" + std::string(1 << 20, 'v') + "\"";
    for (int i = 0; i < 2; ++i) {
      auto r = b.p->Zavolaj("echo", velke);
      ASSERT_FALSE(r) << op;
      EXPECT_EQ(r.error().Kod, "TIMEOUT") << op;
    }
    EXPECT_EQ(b.z.PocetVLogu("[x] druhý timeout za sebou → reštart"), 1u) << op;
    ASSERT_TRUE(b.z.CakajNaLog("[x] spustený", 2)) << op;
    ASSERT_TRUE(CakajNa([&] { return b.p->Zavolaj("echo", "").has_value(); })) << op;
  }
}

TEST(Poziadavky, Udalosti) {
  Beziaci b;
  ASSERT_TRUE(b.p->Zavolaj("push", R"({"udalost":"vyber","data":{"n":[1, 2]}})"));
  ASSERT_TRUE(b.z.CakajNaUdalost("push", "vyber"));
  std::vector<pluginy::Udalost> u = b.z.Udalosti();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].Typ, "stav");
  EXPECT_EQ(u[0].Stav, "bezi_bez_cadu");
  EXPECT_EQ(u[1].Plugin, "x");
  EXPECT_EQ(u[1].Druh, "cad");
  EXPECT_EQ(u[1].Data, "{\"n\":[1,2]}");
  // A null id without udalost is nothing; a line with an id and udalost is a reply only.
  EXPECT_FALSE(b.p->zavolaj("riadok", R"({"text":"{\"id\":null,\"udalost\":\"\"}"})", 50ms));
  auto vlastne = b.p->zavolaj("riadok", R"({"text":"{\"id\":5,\"ok\":true,\"udalost\":\"nie\"}"})", 5s);
  ASSERT_TRUE(vlastne);  // the request was number 5 (after identify, ping, push, riadok)
  EXPECT_EQ(vlastne->Udalost, "nie");
  ASSERT_TRUE(b.p->Zavolaj("push", R"({"udalost":"posledna"})"));
  ASSERT_TRUE(b.z.CakajNaUdalost("push", "posledna"));
  EXPECT_EQ(b.z.Udalosti().size(), 3u);
}

TEST(Poziadavky, HraniceRiadkov) {
  Beziaci b({}, [](pluginy::Moznosti& m) { m.Op = 5s; });
  // Undecodable lines are logged cut to 120 characters, and the conversation goes on.
  const std::string zly = "č" + std::string(200, 'z');
  auto r = b.p->zavolaj("riadok", "{\"text\":\"" + zly + "\"}", 50ms);
  ASSERT_FALSE(r);
  ASSERT_TRUE(b.z.CakajNaLog("[x] nečitateľný riadok: č" + std::string(119, 'z') + "\n"));
  ASSERT_TRUE(b.p->Zavolaj("echo", ""));  // a reply between time-outs: no restart
  EXPECT_FALSE(b.p->zavolaj("riadok", R"({"text":"  \r"})", 50ms));  // blank: skipped
  ASSERT_TRUE(b.p->Zavolaj("echo", ""));
  // A line of 4 MiB with its line feed is read; one byte more ends the reading.
  auto presne = b.p->Zavolaj("dlhy", "{\"dlzka\":4194304}");
  EXPECT_TRUE(presne) << presne.error().Error();
  EXPECT_EQ(b.z.PocetVLogu("nečitateľný"), 1u);
  auto dlhsi = b.p->zavolaj("dlhy", "{\"dlzka\":4194305}", 300ms);
  ASSERT_FALSE(dlhsi);
  EXPECT_EQ(protokol::NajdiChybu(dlhsi.error())->Kod, "TIMEOUT");
  EXPECT_EQ(b.z.PocetVLogu("[x] riadok nad 4194304 B — pokazený protokol"), 1u);
}

TEST(Poziadavky, DohladPinguje) {
  // A plug-in that answers nothing but identify is restarted after its second missed ping.
  Beziaci b(Env{{"ZV_TP_PING", "ticho"}}, [](pluginy::Moznosti& m) {
    m.Ping = 30ms;
    m.PingInterval = 20ms;
    m.PauzaRestartu = 24h;
  });
  EXPECT_GE(b.z.PocetVLogu("[x] ping: timeout 30ms (1. za sebou)"), 1u);
  ASSERT_TRUE(b.z.CakajNaLog("[x] ping: timeout 30ms (2. za sebou)"));
  ASSERT_TRUE(b.z.CakajNaLog("[x] druhý timeout za sebou → reštart"));
  ASSERT_TRUE(CakajNa([&] { return !b.p->Bezi(); }));
  EXPECT_EQ(b.p->StavPluginu(), "nedostupny");
}

}  // namespace
}  // namespace pluginy_test
