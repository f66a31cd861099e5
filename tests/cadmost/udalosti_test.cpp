// The event stream with real clients: the snapshot first, the adapters' events in order,
// keep-alive, the queue of a client that does not read, and the end of a stream when its client
// goes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cadmost/pomoc.h"
#include "spolocne/vlakna.h"

namespace cadmost_test {
namespace {

std::string push(int i) {
  return cadmost::Ramec(
      "push", R"({"typ":"push","adapter":"acad","udalost":"u","data":{"i":)" + std::to_string(i) + "}}");
}

// Makes the adapter push the event "u" with {"i": i}; the host reads the push before the reply.
void pushni(Most& m, int i) {
  auto r = m.most->Zavolaj("acad", "push", R"({"udalost":"u","data":{"i":)" + std::to_string(i) + "}}");
  ASSERT_TRUE(r) << r.error().Error();
}

int klienti(Most& m) { return m.most->Stav().Klienti; }

Most sAdapterom(Env env = {}) {
  env["ZV_TP_ID"] = "acad";
  return Most([&](pluginy_test::Zostava& z) { z.Plugin("acad", env); });
}

TEST(Udalosti, SnimkaPotomStavAPushVPoradi) {
  auto m = sAdapterom({{"ZV_TP_SUBOR", "Vykres.dwg"}});
  m.most->KeepAlive = 1h;
  // Switched on but not started: the first stream starts it.
  m.h->Najdi("acad")->nastavZapnuty(true);
  SseKlient k(m.Port());
  ASSERT_EQ(k.Status(), 200);
  EXPECT_NE(k.Hlavicka().find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(k.Hlavicka().find("X-Accel-Buffering: no\r\n"), std::string::npos);
  EXPECT_NE(k.Hlavicka().find("Cache-Control: no-cache\r\n"), std::string::npos);

  auto snimka = k.Ramec();
  ASSERT_TRUE(snimka);
  EXPECT_TRUE(snimka->starts_with("event: snimka\ndata: {\"protokol\":1,\"adaptery\":[{\"id\":\"acad\""))
      << *snimka;
  auto stav = k.Ramec();
  ASSERT_TRUE(stav);
  EXPECT_EQ(*stav, cadmost::Ramec("stav", R"({"typ":"stav","adapter":"acad","stav":"pripojeny","subor":"Vykres.dwg"})"));
  for (int i = 1; i <= 3; ++i) pushni(m, i);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(k.Ramec(), push(i));

  // The second stream switches nothing on again but asks the host once more.
  SseKlient k2(m.Port());
  ASSERT_TRUE(k2.Ramec());
  EXPECT_EQ(m.z.PocetVLogu("CAD most: aktivujem adaptéry (1 nájdených)"), 1u);
  EXPECT_TRUE(m.most->Stav().Zapnute);
  EXPECT_TRUE(CakajNa([&] { return klienti(m) == 2; }));
}

TEST(Udalosti, KeepAliveKedSaNicNedeje) {
  auto m = sAdapterom();
  m.most->KeepAlive = 20ms;
  SseKlient k(m.Port());
  ASSERT_TRUE(k.Ramec());
  EXPECT_EQ(k.Ramec(), std::string(cadmost::kKeepAlive));
  EXPECT_EQ(k.Ramec(), std::string(cadmost::kKeepAlive));
}

TEST(Udalosti, OdchodKlientaBezZapisu) {
  auto m = sAdapterom();
  m.most->KeepAlive = 1h;  // no write would find the connection gone
  SseKlient k(m.Port());
  ASSERT_TRUE(k.Ramec());
  EXPECT_EQ(klienti(m), 1);
  k.Zavri();
  EXPECT_TRUE(CakajNa([&] { return klienti(m) == 0; }));
}

// A response writer whose writes wait while the gate is closed: a client whose connection takes
// nothing more.
class Brana : public http::Odpoved {
 public:
  explicit Brana(http::Odpoved& o) : o_(o) {}
  http::Hlavicky& Hlavicky() override { return o_.Hlavicky(); }
  void ZapisHlavicku(int s) override { o_.ZapisHlavicku(s); }
  zaklad::Vysledok<void> Zapis(std::string_view d) override {
    {
      std::unique_lock<std::mutex> z(mu_);
      cakajuci_ += zatvorena_ ? 1 : 0;
      cv_.notify_all();
      cv_.wait(z, [&] { return !zatvorena_; });
    }
    return o_.Zapis(d);
  }
  zaklad::Vysledok<void> Vyprazdni() override { return o_.Vyprazdni(); }
  int Status() const override { return o_.Status(); }

  static void Zatvor(bool z) {
    std::lock_guard<std::mutex> l(mu_);
    zatvorena_ = z;
    cv_.notify_all();
  }
  // Waits until a write waits at the closed gate.
  static bool CakajNaZapis() {
    std::unique_lock<std::mutex> z(mu_);
    return cv_.wait_for(z, 10s, [] { return cakajuci_ > 0; });
  }

 private:
  http::Odpoved& o_;
  static inline std::mutex mu_;
  static inline std::condition_variable cv_;
  static inline bool zatvorena_ = false;
  static inline int cakajuci_ = 0;
};

TEST(Udalosti, PlnyRadZahodiRamecLenPomalemuKlientovi) {
  auto m = sAdapterom();
  m.Spusti("acad");
  m.most->KeepAlive = 1h;
  m.obsluha = [&](http::Odpoved& o, const http::Poziadavka& r, const std::string& zvysok) {
    if (r.dotaz != "brana") return m.most->ServeHTTP(o, r, zvysok);
    Brana b(o);
    m.most->ServeHTTP(b, r, zvysok);
  };
  SseKlient rychly(m.Port());
  SseKlient pomaly(m.Port(), "/cad/udalosti?brana");
  ASSERT_TRUE(rychly.Ramec());
  ASSERT_TRUE(pomaly.Ramec());
  Brana::Zatvor(true);
  // The slow stream takes event 0 off its queue and hangs in its write; 1 to 64 fill the queue,
  // 65 finds it full.
  pushni(m, 0);
  ASSERT_TRUE(Brana::CakajNaZapis());
  for (int i = 1; i <= 65; ++i) pushni(m, i);
  for (int i = 0; i <= 65; ++i) ASSERT_EQ(rychly.Ramec(), push(i));
  Brana::Zatvor(false);
  // Once the slow client has what its queue held, the queue has room again.
  for (int i = 0; i <= 64; ++i) ASSERT_EQ(pomaly.Ramec(), push(i));
  pushni(m, 66);
  EXPECT_EQ(pomaly.Ramec(), push(66));
  EXPECT_EQ(rychly.Ramec(), push(66));
}

// The threads of this process.
TEST(Udalosti, KlientKtoryNecitaNezdrziOstatnych) {
  auto m = sAdapterom();
  m.Spusti("acad");
  m.most->KeepAlive = 1h;
  SseKlient citajuci(m.Port());
  SseKlient necitajuci(m.Port(), "/cad/udalosti", 4096);
  ASSERT_TRUE(citajuci.Ramec());
  ASSERT_TRUE(necitajuci.Ramec());
  // Far more than the socket buffers hold (some 3 MB on loopback with a small receive window):
  // the slow stream's writes block, then its queue fills and drops frames.
  const std::string velke(16 << 10, 'x');
  for (int i = 0; i < 320; ++i) {
    auto r = m.most->Zavolaj("acad", "push", R"({"udalost":"v","data":")" + velke + R"("})");
    ASSERT_TRUE(r) << r.error().Error();
    auto f = citajuci.Ramec();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), cadmost::Ramec("push", R"({"typ":"push","adapter":"acad","udalost":"v","data":")" + velke + R"("})").size());
  }
  necitajuci.Zavri();
  EXPECT_TRUE(CakajNa([&] { return klienti(m) == 1; }));
}

TEST(Udalosti, PatstoOtvorenychAZahodenychPrudov) {
  auto m = sAdapterom();
  m.most->KeepAlive = 1h;
  const int pred = spolocne::VlaknaProcesu();
  // The server keeps up to one worker per processor, and their overseer, for its kept-alive
  // connections.
  const int bazen = static_cast<int>(std::thread::hardware_concurrency()) + 1;
  {
    std::vector<std::unique_ptr<SseKlient>> k;
    for (int i = 0; i < 500; ++i) k.push_back(std::make_unique<SseKlient>(m.Port()));
    EXPECT_TRUE(CakajNa([&] { return klienti(m) == 500; }, 60s)) << klienti(m);
    // A stream waits without a thread of its own beyond its connection's.
    EXPECT_LE(spolocne::VlaknaProcesu(), pred + 500 + 8 + bazen);
  }
  EXPECT_TRUE(CakajNa([&] { return klienti(m) == 0; }, 60s)) << klienti(m);
  EXPECT_TRUE(CakajNa([&] { return spolocne::VlaknaProcesu() <= pred + 2 + bazen; }, 60s))
      << spolocne::VlaknaProcesu() << " > " << pred;
}

}  // namespace
}  // namespace cadmost_test
