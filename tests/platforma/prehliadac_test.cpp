/*
 * Checks that a web address reaches xdg-open unchanged as one argument, and that a missing
 * launcher is reported as an error.
 */
#include "platforma/prehliadac.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "platforma/prostredie.h"
#include "spolocne/docasny_priecinok.h"

namespace {

using spolocne::DocasnyPriecinok;
using platforma_test::Prostredie;

TEST(Prehliadac, SpustiXdgOpenSAdresou) {
  DocasnyPriecinok tmp;
  // A stand-in launcher that records its argument.
  const std::string skript = tmp / "xdg-open";
  // The script writes to a temporary name and then renames, so the waiting loop below cannot see a
  // half-written record. It calls mv by its full path because PATH will hold only the test's
  // folder.
  std::ofstream(skript) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.arg\"\n";
  std::filesystem::permissions(skript, std::filesystem::perms::owner_all);
  Prostredie env;
  env.Nastav("PATH", tmp.Cesta().string());

  // The space, comma and ampersands would show up as a shortened argument if the address passed
  // through a shell unquoted.
  const std::string url = "http://127.0.0.1:8471/?zvc=a b.zvc,c&d.zvc&api=zvp";
  ASSERT_TRUE(platforma::OtvorURL(url));
  const std::string zaznam = skript + ".arg";
  auto termin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(zaznam) && std::chrono::steady_clock::now() < termin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream f(zaznam);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), url);
}

TEST(Prehliadac, BezSpustacaJeChyba) {
  DocasnyPriecinok tmp;
  Prostredie env;
  env.Nastav("PATH", tmp.Cesta().string());
  auto r = platforma::OtvorURL("http://127.0.0.1:1/");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("xdg-open"), std::string::npos) << r.error().Text();
}

}  // namespace
