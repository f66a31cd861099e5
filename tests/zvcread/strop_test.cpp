// Hostile containers: payloads that decode to more than may be held, catalogs whose values are
// huge or whose queries never end. The limits are made small here so that no case needs much
// memory or time.
#include <gtest/gtest.h>

#include <chrono>

#include "spolocne/kontajnery.h"
#include "zvcread/katalog.h"
#include "zvcread/reader.h"
#include "zvcread/view.h"

namespace {

using spolocne::Surovy;
using spolocne::SurovyRiadok;

constexpr std::uint64_t kMiB = 1 << 20;
const std::string kSuma = "poškodený payload (checksum nesedí)";

zvcread::Container otvor(const std::string& b) {
  auto c = zvcread::OpenReaderAt(std::make_shared<zvcread::PamatovyZdroj>(b), static_cast<std::int64_t>(b.size()));
  if (!c) ADD_FAILURE() << c.error().Text();
  return c ? std::move(*c) : zvcread::Container{};
}

// The catalog image of container bytes.
std::string obrazKatalogu(const std::string& b) {
  const std::int64_t s = zvc::CitajI64(b.data() + b.size() - 16);
  return b.substr(static_cast<std::size_t>(s), b.size() - 16 - static_cast<std::size_t>(s));
}

// A catalog whose "meta" is a view.
std::string sMetaPohladom(const std::string& select) {
  Surovy s;
  s.schema = std::string(zvcbalik::kSchemaKatalogu) + "DROP TABLE meta; CREATE VIEW meta AS " + select + ";";
  return spolocne::Postav(s);
}

// n numbered rows for a view.
std::string riadkov(int n) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") ";
}

TEST(Strop, PayloadDecodingToMoreThanMayBeHeldFails) {
  const std::string nuly(8 * kMiB, '\0');  // 8 MiB of zeros pack into a few hundred bytes
  const std::string bomba = *zvcbalik::Zstd(nuly);
  const std::string bombaBezVelkosti = spolocne::ZstdBezVelkosti(nuly);
  const std::string presne(kMiB, 'p');
  const std::string ramec(600 << 10, 'r');
  const std::string dvaRamce = *zvcbalik::Zstd(ramec) + *zvcbalik::Zstd(ramec);
  const std::string vela(2 * kMiB, 'n');
  const std::string prekroceny = "payload \"a\" po rozbalení presahuje 1 MiB";
  struct {
    const char* meno;
    SurovyRiadok riadok;
    std::string chyba;  // empty: the read succeeds with exactly 1 MiB
  } pripady[] = {
      {"declared size, dlzka_raw NULL", {.cesta = "a", .ulozene = bomba, .compression = "'zstd'"}, prekroceny},
      {"no size anywhere", {.cesta = "a", .ulozene = bombaBezVelkosti, .compression = "'zstd'"}, prekroceny},
      {"dlzka_raw far too small",
       {.cesta = "a", .ulozene = bombaBezVelkosti, .compression = "'zstd'", .dlzkaRaw = "100"}, prekroceny},
      {"dlzka_raw claims it fits",
       {.cesta = "a", .ulozene = bomba, .compression = "'zstd'", .dlzkaRaw = std::to_string(kMiB)}, prekroceny},
      {"second frame beyond", {.cesta = "a", .ulozene = dvaRamce, .compression = "'zstd'"}, prekroceny},
      {"stored as it is", {.cesta = "a", .ulozene = vela}, prekroceny},
      {"damaged bomb is a checksum error",
       {.cesta = "a", .ulozene = bomba, .compression = "'zstd'", .checksum = "7"}, kSuma + ": a"},
      {"exactly the limit, declared", {.cesta = "a", .ulozene = *zvcbalik::Zstd(presne), .compression = "'zstd'"}, ""},
      {"exactly the limit, streamed",
       {.cesta = "a", .ulozene = spolocne::ZstdBezVelkosti(presne), .compression = "'zstd'"}, ""},
      {"exactly the limit, none", {.cesta = "a", .ulozene = presne}, ""},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.meno);
    const auto c = otvor(spolocne::Postav(Surovy{.riadky = {p.riadok}}));
    ASSERT_EQ(c.Rows.size(), 1u);
    zvcread::Rozpocet rozpocet(zvcread::Stropy{.payload = kMiB, .spolu = 4 * kMiB});
    auto r = c.GetFile(c.Rows[0], rozpocet);
    if (p.chyba.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->size(), kMiB);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), p.chyba);
    }
  }
}

TEST(Strop, WholeApplicationCountsEveryPayload) {
  const std::string b = spolocne::ZabalDoPamate(
      spolocne::kProjektA, {{"a", std::string(400 << 10, 'a')}, {"b", std::string(400 << 10, 'b')},
                          {"c", std::string(400 << 10, 'c')}});
  zvcread::View v({otvor(b)});
  zvcread::Rozpocet rozpocet(zvcread::Stropy{.payload = kMiB, .spolu = kMiB});
  ASSERT_TRUE(v.GetFile("a", rozpocet).has_value());
  ASSERT_TRUE(v.GetFile("b", rozpocet).has_value());
  auto c = v.GetFile("c", rozpocet);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "aplikácia po rozbalení presahuje 1 MiB (payload \"c\")");
  // Without a shared budget each read stands alone.
  EXPECT_TRUE(v.GetFile("c").has_value());
}

TEST(Strop, CatalogValuesAreLimited) {
  // 1000 rows of 200 MB each: refused at the first value, before it is made.
  const std::string obri = sMetaPohladom(riadkov(1000) + "SELECT 'k' AS kluc, zeroblob(200000000) AS hodnota FROM n");
  auto c = zvcread::OpenReaderAt(std::make_shared<zvcread::PamatovyZdroj>(obri), static_cast<std::int64_t>(obri.size()));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "select meta: hodnota v katalógu je dlhšia ako 16 MiB");

  // Values each within the limit, but many distinct ones: what is kept is bounded too.
  const std::string vela = sMetaPohladom(riadkov(1000) + "SELECT 'k' || i AS kluc, zeroblob(100000) AS hodnota FROM n");
  const zvcread::LimityKatalogu limity{.dlzkaHodnoty = 1 << 20};
  const std::string obraz = obrazKatalogu(vela);
  auto k = zvcread::NacitajKatalog(obraz, limity);
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error().Text(), "katalóg: hodnoty spolu presahujú " + std::to_string(obraz.size() + (1 << 20)) + " B");
}

TEST(Strop, CatalogQueriesEndAtTheDeadline) {
  // Heavy work on every row, short values: only the clock ends it.
  const std::string b =
      sMetaPohladom(riadkov(100000) + "SELECT 'k' AS kluc, length(hex(randomblob(1000000))) AS hodnota FROM n");
  const zvcread::LimityKatalogu limity{.trvanie = std::chrono::milliseconds(200)};
  auto k = zvcread::NacitajKatalog(obrazKatalogu(b), limity);
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error().Text(), "select meta: čítanie katalógu trvá dlhšie ako 200ms");

  // An ordinary catalog is far within both limits.
  auto ok = zvcread::NacitajKatalog(obrazKatalogu(spolocne::ZabalDoPamate(spolocne::kProjektA, {{"a", "x"}})), limity);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->rows.size(), 1u);
}

}  // namespace
