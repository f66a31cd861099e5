// A job named on the command line: its project is the one the start address shows.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program.h"

namespace {

const std::string kA = "aaaaaaaa-0000-4000-8000-00000000000a";
const std::string kB = "bbbbbbbb-0000-4000-8000-00000000000b";

// Packs one small job with the packer tool of the build.
void zabal(const spolocne::DocasnyPriecinok& d, const std::string& meno, const std::string& projekt) {
  const std::string obsah = d.Zapis(".obsah/" + meno + "/body.bin", "points of " + meno);
  const std::string prikaz = "'" + std::string(std::getenv("ZV_BUILD")) + "/zvc-balik' --projekt " + projekt +
                             " -o '" + (d / meno).string() + "' '" + obsah + "'";
  ASSERT_EQ(std::system(prikaz.c_str()), 0) << prikaz;
}

TEST(Program, PustenaZakazkaJePrvymProjektom) {
  spolocne::DocasnyPriecinok data;
  zabal(data, "A.zvc", kA);
  zabal(data, "A2.zvc", kA);
  zabal(data, "B.zvc", kB);
  struct {
    std::string job, zvc;
  } const pripady[] = {
      {"B.zvc", "B.zvc"},
      {"A2.zvc", "A.zvc,A2.zvc"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.job);
    const int port = e2e::VolnyPort();
    e2e::Program z({"-server", "-port", std::to_string(port), (data / p.job).string()});
    auto url = z.PrvyRiadok();
    ASSERT_TRUE(url) << z.Stderr();
    EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/?zvc=" + p.zvc + "&api=zvp");
  }
}

}  // namespace
