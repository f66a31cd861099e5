/*
 * Checks how errors carry typed tags and causes through layers of wrapping, and how system error
 * numbers become text and are classified.
 */
#include "zaklad/chyba.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

struct ChybaKodu {
  int kod;
};

TEST(Chyba, TagsAreFoundDownTheChain) {
  zaklad::Chyba vnutorna = zaklad::Chyba("poškodený katalóg").Oznac(ChybaKodu{3});
  // The first argument becomes the cause and the rest only fill in the text. The tag therefore
  // sits two causes below the outer error, and the outer message holds no "čítanie", because
  // wrapping does not join the texts of the chain.
  zaklad::Chyba vonkajsia = zaklad::Obalf(zaklad::Obalf(vnutorna, "čítanie {}: {}", "a.zvc", vnutorna),
                                          "otvor: {}", vnutorna);
  EXPECT_EQ(vonkajsia.Text(), "otvor: poškodený katalóg");
  ASSERT_NE(vonkajsia.Najdi<ChybaKodu>(), nullptr);
  EXPECT_EQ(vonkajsia.Najdi<ChybaKodu>()->kod, 3);
  EXPECT_FALSE(vonkajsia.Je<zaklad::Zrusenie>());
  ASSERT_NE(vonkajsia.Pricina(), nullptr);
  EXPECT_EQ(vonkajsia.Pricina()->Text(), "čítanie a.zvc: poškodený katalóg");

  // The nearest tag wins, and a later tag of the same type replaces the earlier one.
  zaklad::Chyba prekryta = vonkajsia.Obal("x").Oznac(ChybaKodu{1}).Oznac(ChybaKodu{7});
  // The chain now holds code 3 at the bottom and 7 at the top; 1 was replaced by 7.
  EXPECT_EQ(prekryta.Najdi<ChybaKodu>()->kod, 7);
  EXPECT_EQ(fmt::format("{}", prekryta), "x");
}

TEST(Chyba, OperatingSystemErrors) {
  auto c = zaklad::ChybaCesty("open", "/nie/je", ENOENT);
  EXPECT_EQ(c.Text(), "open /nie/je: no such file or directory");
  EXPECT_EQ(c.Najdi<zaklad::ChybaSystemu>()->kod, ENOENT);
  EXPECT_EQ(zaklad::ChybaOS("bind", EADDRINUSE).Text(), "bind: address already in use");
  EXPECT_EQ(zaklad::ChybaOS("", EACCES).Text(), "permission denied");

  EXPECT_FALSE(zaklad::JePristupOdmietnuty(c));
  // Both EACCES and EPERM count as denied access, and the code is found even under a wrapper that
  // has none itself.
  EXPECT_TRUE(zaklad::JePristupOdmietnuty(zaklad::ChybaCesty("open", "/x", EACCES).Obal("obal")));
  EXPECT_TRUE(zaklad::JePristupOdmietnuty(zaklad::ChybaOS("rename", EPERM)));
  EXPECT_FALSE(zaklad::JePristupOdmietnuty(zaklad::Chyba("bez kódu")));
}

}  // namespace
