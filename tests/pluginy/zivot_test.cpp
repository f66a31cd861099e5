// Lifecycle: start, identify, restarts with growing pauses, stops, standard error, death with
// the host.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "pluginy/pomoc.h"

namespace pluginy_test {
namespace {

TEST(Zivot, StartProstredieAStav) {
  Zostava z;
  z.Plugin("a.exe", {{"ZV_TP_ID", "a"}, {"ZV_TP_SUBOR", "výkres.dwg"}});
  // An inherited variable of the same name gives way to the host's.
  ::setenv("ZV_PLUGIN_ID", "zdedene", 1);
  auto h = z.Otvor();
  ::unsetenv("ZV_PLUGIN_ID");
  ASSERT_TRUE(h);
  h->NastavVerejnuURL("http://127.0.0.1:8471");
  h->NastavZdroj("/data/Job.zvp");
  pluginy::Plugin* p = h->Najdi("a");
  ASSERT_TRUE(p->Spusti());
  ASSERT_TRUE(p->Spusti());  // already running: nothing new
  EXPECT_EQ(z.PocetVLogu("[a] spustený (pid "), 1u);
  EXPECT_EQ(z.PocetVLogu("[a] identify: Test 1.0 (port 0)"), 1u);
  EXPECT_EQ(z.PocetVLogu("[a] stav nedostupny → pripojeny výkres.dwg"), 1u);
  EXPECT_EQ(p->StavPluginu(), "pripojeny");
  EXPECT_EQ(p->Subor(), "výkres.dwg");
  EXPECT_TRUE(p->Od());
  auto env = p->Zavolaj("prostredie", "");
  ASSERT_TRUE(env) << env.error().Error();
  EXPECT_EQ(*env,
            "{\"id\":\"a\",\"konfig\":\"{\\\"farba\\\":\\\"modra\\\"}\",\"url\":\"http://"
            "127.0.0.1:8471\",\"zdroj\":\"/data/Job.zvp\"}");
  ASSERT_TRUE(z.CakajNaUdalost("stav", "pripojeny"));

  p->zastavProces(true);
  EXPECT_FALSE(p->Bezi());
  EXPECT_EQ(p->StavPluginu(), "nedostupny");
  EXPECT_TRUE(z.CakajNaLog("[a] skončil: <nil>"));  // logged just after the end is raised
  EXPECT_TRUE(z.CakajNaUdalost("stav", "nedostupny"));
}

TEST(Zivot, NeuspesnyStartSaNeopakuje) {
  struct Pripad {
    std::map<std::string, std::string> env;
    std::string chyba;
  };
  const std::vector<Pripad> pripady = {
      {{{"ZV_TP_IDENTIFY", "ticho"}},
       "identify zlyhal: TIMEOUT: plugin x neodpovedal na identify do 80ms"},
      {{{"ZV_TP_IDENTIFY", "protokol=2"}}, "identify hlási protokol 2, hostiteľ má cad/1"},
      {{{"ZV_TP_IDENTIFY", "port=0"}, {"ZV_TP_DRUH", "sluzba"}}, "služba v identify nehlási port"},
      {{{"ZV_TP_IDENTIFY", "koniec"}},
       "identify zlyhal: CAD_NEDOSTUPNY: plugin x skončil počas operácie identify"},
  };
  for (const auto& pr : pripady) {
    Zostava z;
    auto env = pr.env;
    env["ZV_TP_ID"] = "x";
    z.Plugin("x", env);
    auto m = z.Moznosti();
    m.Identify = 80ms;
    auto h = z.Otvor(m);
    pluginy::Plugin* p = h->Najdi("x");
    ASSERT_NE(p, nullptr);
    p->nastavZapnuty(true);
    auto r = p->Spusti();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "x: " + pr.chyba);
    EXPECT_EQ(p->ChybaStartu(), pr.chyba);
    EXPECT_FALSE(p->Bezi());
    EXPECT_EQ(z.PocetVLogu("[x] " + pr.chyba), 1u);
    // The waiter has decided by now (it raised the end before Spusti returned): no restart.
    h->pockajNaUlohy();
    EXPECT_EQ(z.PocetVLogu("[x] skončil: "), 1u);
    EXPECT_EQ(p->Restarty(), 0);
    EXPECT_EQ(z.PocetVLogu("[x] spustený"), 1u);
  }
}

// "start <pid> <ns>" and "pad <ns>" lines of the test plug-in's record.
std::vector<std::pair<std::string, long long>> zaznam(const fs::path& f) {
  std::vector<std::pair<std::string, long long>> out;
  std::istringstream in(spolocne::CitajSubor(f));
  std::string druh;
  while (in >> druh) {
    long long a = 0, b = 0;
    if (druh == "start") {
      in >> a >> b;
      out.emplace_back(druh, b);
    } else {
      in >> a;
      out.emplace_back(druh, a);
    }
  }
  return out;
}

TEST(Zivot, PadyARastucePauzy) {
  Zostava z;
  const auto rec = z.Cesta("zaznam");
  z.Plugin("x", {{"ZV_TP_ID", "x"}, {"ZV_TP_PAD_MS", "0"}, {"ZV_TP_ZAZNAM", rec.string()}});
  auto m = z.Moznosti();
  m.PauzaRestartu = 25ms;
  auto h = z.Otvor(m);
  pluginy::Plugin* p = h->Najdi("x");
  p->nastavZapnuty(true);
  (void)p->Spusti();  // it may be gone before its first ping
  ASSERT_TRUE(z.CakajNaLog("[x] spustený", 5));
  p->nastavZapnuty(false);
  p->zastavProces(true);
  h->pockajNaUlohy();
  EXPECT_GE(z.PocetVLogu("[x] skončil: exit status 3"), 4u);
  // Restart n waits n pauses after the crash before it.
  auto r = zaznam(rec);
  int n = 0;
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    if (r[i].first == "pad" && r[i + 1].first == "start") {
      ++n;
      EXPECT_GE(r[i + 1].second - r[i].second, n * 25'000'000LL) << "restart " << n;
    }
  }
  EXPECT_GE(n, 4);
  EXPECT_GE(p->Restarty(), 4);
}

TEST(Zivot, CistyKoniecAVypnutieVPauze) {
  Zostava z;
  z.Plugin("x", {{"ZV_TP_ID", "x"}});
  auto m = z.Moznosti();
  m.PauzaRestartu = 24h;
  auto h = z.Otvor(m);
  pluginy::Plugin* p = h->Najdi("x");
  p->nastavZapnuty(true);
  ASSERT_TRUE(p->Spusti());
  EXPECT_FALSE(p->Zavolaj("koniec", "{\"kod\":0}"));
  ASSERT_TRUE(z.CakajNaLog("[x] skončil: <nil>"));
  ASSERT_TRUE(CakajNa([&] { return p->Restarty() == 1; }));  // in its pause now
  p->nastavZapnuty(false);
  h->pockajNaUlohy();  // the pause ended at the switch-off, not after a day
  EXPECT_FALSE(p->Bezi());
  EXPECT_EQ(z.PocetVLogu("[x] spustený"), 1u);
}

TEST(Zivot, ZastavenieZabijeSkupinu) {
  Zostava z;
  z.Plugin("x", {{"ZV_TP_ID", "x"}});
  auto m = z.Moznosti();
  m.Grace = 30ms;
  auto h = z.Otvor(m);
  pluginy::Plugin* p = h->Najdi("x");
  ASSERT_TRUE(p->Spusti());
  auto vnuk = p->Zavolaj("vnuk", "{\"drz\":true}");
  ASSERT_TRUE(vnuk);
  ASSERT_TRUE(p->Zavolaj("necitaj", ""));  // it never sees its input close
  p->zastavProces(true);
  EXPECT_EQ(z.PocetVLogu("[x] neskončil do 30ms → kill"), 1u);
  // The end is logged by the waiter just after it raised the end.
  EXPECT_TRUE(z.CakajNaLog("[x] skončil: signal: killed"));
  EXPECT_TRUE(CakajNa([&] { return ProcesJePrec(std::stoi(*vnuk)); }));

  // A plug-in that leaves a child holding its pipes and exits: its end is seen at once, and
  // the child goes with it.
  ASSERT_TRUE(p->Spusti());
  vnuk = p->Zavolaj("vnuk", "{\"drz\":true}");
  ASSERT_TRUE(vnuk);
  EXPECT_FALSE(p->Zavolaj("koniec", "{\"kod\":5}"));
  ASSERT_TRUE(z.CakajNaLog("[x] skončil: exit status 5"));
  EXPECT_TRUE(CakajNa([&] { return ProcesJePrec(std::stoi(*vnuk)); }));
}

TEST(Zivot, ChybovyVystupPoKuskoch) {
  Zostava z;
  z.Plugin("x", {{"ZV_TP_ID", "x"}});
  auto h = z.Otvor();
  pluginy::Plugin* p = h->Najdi("x");
  ASSERT_TRUE(p->Spusti());
  ASSERT_TRUE(p->Zavolaj("stderr", "{\"text\":\"abc\"}"));
  ASSERT_TRUE(p->Zavolaj("stderr", "{\"text\":\"def\\r\\n\\n\\r\\n\"}"));
  // A line without an end is cut at 64 KiB.
  ASSERT_TRUE(p->Zavolaj("stderr", "{\"text\":\"" + std::string(70000, 'y') + "\"}"));
  ASSERT_TRUE(p->Zavolaj("stderr", "{\"text\":\"koniec\\n\"}"));
  ASSERT_TRUE(z.CakajNaLog("[x] " + std::string(70000 - 65536, 'y') + "koniec\n"));
  EXPECT_EQ(z.PocetVLogu("[x] abcdef\n"), 1u);
  EXPECT_EQ(z.PocetVLogu("[x] \n"), 0u);
  EXPECT_EQ(z.PocetVLogu("[x] " + std::string(65536, 'y') + "\n"), 1u);
}

TEST(Zivot, SmrtHostitelaZabijeVsetko) {
  Zostava z;
  const auto rec = z.Cesta("zaznam");
  for (const char* id : {"a", "b"}) {
    z.Plugin(id, {{"ZV_TP_ID", id}, {"ZV_TP_VNUK", "1"}, {"ZV_TP_ZAZNAM", rec.string()}});
  }
  int vystup[2];
  ASSERT_EQ(::pipe(vystup), 0);
  pid_t host = ::fork();
  if (host == 0) {
    ::dup2(vystup[1], 1);
    ::execl(ProgramZostavy("zv-test-host").c_str(), "zv-test-host", z.Priecinok().c_str(),
            nullptr);
    ::_exit(127);
  }
  ::close(vystup[1]);
  std::string riadok;
  char c;
  while (::read(vystup[0], &c, 1) == 1 && c != '\n') riadok += c;
  ::close(vystup[0]);
  ASSERT_EQ(riadok, "pripraveny");
  std::vector<int> pidy;
  std::istringstream in(spolocne::CitajSubor(rec));
  std::string druh;
  while (in >> druh) {
    long long a, b;
    in >> a;
    if (druh == "start") in >> b;
    pidy.push_back(static_cast<int>(a));
  }
  ASSERT_EQ(pidy.size(), 4u);  // two plug-ins, a grandchild each
  for (int pid : pidy) EXPECT_FALSE(ProcesJePrec(pid));
  ::kill(host, SIGKILL);
  int stav;
  ::waitpid(host, &stav, 0);
  for (int pid : pidy) EXPECT_TRUE(CakajNa([&] { return ProcesJePrec(pid); })) << pid;
}

}  // namespace
}  // namespace pluginy_test
