#include "zaklad/kontext.h"

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using zaklad::Kontext;

TEST(Kontext, CancelEndsTheTokenAndItsChildren) {
  Kontext rodic = Kontext::SoZrusenim(Kontext::Pozadie());
  Kontext dieta = Kontext::SoZrusenim(rodic);
  Kontext vnuk = Kontext::STerminom(dieta, Kontext::Hodiny::now() + 1h);
  std::atomic<int> volania{0};
  dieta.PriKonci([&] { volania++; });
  auto odobrane = dieta.PriKonci([&] { volania += 100; });
  dieta.ZrusPriKonci(odobrane);
  EXPECT_FALSE(vnuk.Skoncil());

  rodic.Zrus();
  rodic.Zrus();  // no effect the second time
  for (const Kontext* k : {&rodic, &dieta, &vnuk}) {
    ASSERT_TRUE(k->Koniec().has_value());
    EXPECT_EQ(k->Koniec()->Text(), "context canceled");
    ASSERT_TRUE(k->Koniec()->Je<zaklad::Zrusenie>());
    EXPECT_FALSE(k->Koniec()->Najdi<zaklad::Zrusenie>()->terminUplynul);
  }
  EXPECT_EQ(volania.load(), 1);
  // Registered after the end: runs at once.
  dieta.PriKonci([&] { volania++; });
  EXPECT_EQ(volania.load(), 2);

  // A child of an ended token starts ended.
  EXPECT_TRUE(Kontext::SoZrusenim(rodic).Skoncil());
  EXPECT_FALSE(Kontext::Pozadie().Skoncil());
}

// A token is kept live only where nobody could see it end; anything that could see it gets the
// end.
TEST(Kontext, ZrusAleboPonechajEndsWhatSomeoneCanSee) {
  Kontext rodic = Kontext::SoZrusenim(Kontext::Pozadie());
  {
    Kontext k = Kontext::SoZrusenim(rodic);
    EXPECT_TRUE(k.ZrusAleboPonechaj(1));
    EXPECT_FALSE(k.Skoncil());
    Kontext kopia = k;
    EXPECT_TRUE(k.ZrusAleboPonechaj(2));  // both copies are the owner's
    EXPECT_FALSE(k.Skoncil());
    rodic.Zrus();  // the parent still reaches a kept token
    EXPECT_TRUE(k.Skoncil());
    EXPECT_FALSE(k.ZrusAleboPonechaj(2));
  }
  rodic = Kontext::SoZrusenim(Kontext::Pozadie());
  int volania = 0;
  struct Pripad {
    const char* co;
    std::function<Kontext(const Kontext&)> drz;  // what holds on to the token, or waits for it
  };
  const Pripad pripady[] = {
      {"another copy", [](const Kontext& k) { return k; }},
      {"a callback", [&](const Kontext& k) {
         k.PriKonci([&] { volania++; });
         return Kontext::Pozadie();
       }},
      {"a child", [](const Kontext& k) { return Kontext::SoZrusenim(k); }},
      {"a deadline", [](const Kontext&) { return Kontext::Pozadie(); }},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.co);
    Kontext k = std::string_view(p.co) == "a deadline" ? Kontext::SCasovymLimitom(rodic, 1h)
                                                       : Kontext::SoZrusenim(rodic);
    Kontext drzi = p.drz(k);
    EXPECT_FALSE(k.ZrusAleboPonechaj(1));
    EXPECT_TRUE(k.Skoncil());
    if (std::string_view(p.co) == "a child") {
      EXPECT_TRUE(drzi.Skoncil());
    }
  }
  EXPECT_EQ(volania, 1);
  EXPECT_FALSE(Kontext::Pozadie().ZrusAleboPonechaj(1));  // never ends, never handed out again
}

TEST(Kontext, DeadlineEndsTheToken) {
  Kontext k = Kontext::SCasovymLimitom(Kontext::Pozadie(), 20ms);
  Kontext dieta = Kontext::SoZrusenim(k);
  EXPECT_TRUE(dieta.Cakaj(30s));
  ASSERT_TRUE(k.Koniec().has_value());
  EXPECT_EQ(k.Koniec()->Text(), "context deadline exceeded");
  EXPECT_TRUE(k.Koniec()->Najdi<zaklad::Zrusenie>()->terminUplynul);
  EXPECT_EQ(dieta.Koniec()->Text(), "context deadline exceeded");

  // A deadline already passed ends at once; a later deadline than the parent's is the parent's.
  EXPECT_TRUE(Kontext::STerminom(Kontext::Pozadie(), Kontext::Hodiny::now() - 1s).Skoncil());
  auto skory = Kontext::Hodiny::now() + 1h;
  Kontext r = Kontext::STerminom(Kontext::Pozadie(), skory);
  EXPECT_EQ(Kontext::STerminom(r, skory + 1h).Termin(), skory);
  EXPECT_FALSE(Kontext::Pozadie().Termin().has_value());
  EXPECT_FALSE(r.Cakaj(1ms));
}

TEST(Kontext, CancelFromAnotherThreadWakesAWaiter) {
  Kontext k = Kontext::SoZrusenim(Kontext::Pozadie());
  std::thread t([&] { k.Zrus(); });
  EXPECT_TRUE(k.Cakaj(30s));
  t.join();
}

}  // namespace
