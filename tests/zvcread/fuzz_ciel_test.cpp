// The libFuzzer target's own entry point, built into this suite with the ordinary compiler: a
// change of the reader that breaks the fuzz target shows in every build, and the target runs
// over packed containers and deterministic damage of them (under the sanitizers in the asan
// build).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "spolocne/kontajnery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void beh(const std::string& b) {
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), 0);
}

TEST(FuzzCiel, RunsOverPackedAndDamagedContainers) {
  const std::string zmiesany = spolocne::ZabalDoPamate(
      spolocne::kProjektA, {{"index.html", "<html>hello</html>"}, {"sub/text.txt", std::string(3000, 't')}},
      {{"origin_x", "1"}, {"k", "v"}});
  const std::string stored =
      spolocne::ZabalDoPamate(spolocne::kProjektB, {{"_viewer/a", "abc"}}, {}, zvcbalik::Kompresia::None);
  for (const std::string& b : {zmiesany, stored, spolocne::ZabalDoPamate(spolocne::kProjektA, {})}) {
    beh(b);
    // Every cut of the end, and bytes flipped at random places of the whole file.
    for (std::size_t n = 0; n < b.size(); n += 97) beh(b.substr(0, n));
    std::mt19937 g(11);
    for (int i = 0; i < 300; ++i) {
      std::string m = b;
      for (int k = 0; k < 4; ++k) m[g() % m.size()] ^= static_cast<char>(1u << (g() % 8));
      beh(m);
    }
  }
}

}  // namespace
