#include "zaklad/kontext.h"

#include <atomic>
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
