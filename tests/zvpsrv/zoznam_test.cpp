/*
 * Runs the service against real SQLite files in a temporary directory and checks how it lists,
 * serves, tags and configures them. The fixture creates files through the service, while the
 * helpers change or read the same files directly with SQLite, so the expectations don't rest on
 * the service's own view of its data. The tag tests tie the two together: a write must alter the
 * ETag that a later request returns.
 */
#include "zvpsrv/zoznam.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "spolocne/falosna_odpoved.h"
#include "zaklad/json.h"
#include "spolocne/docasny_priecinok.h"
#include "zvpsrv/sluzba.h"

namespace zvpsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::FalosnaOdpoved;
using spolocne::Ziadost;
using zaklad::json;

// A failed statement is only an EXPECT, so the error text is still freed and the handle closed. A
// failed open returns from this helper alone; the calling test goes on.
void sql(const std::string& cesta, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cesta.c_str(), &db), SQLITE_OK);
  char* chyba = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &chyba);
  EXPECT_EQ(rc, SQLITE_OK) << (chyba ? chyba : "");
  sqlite3_free(chyba);
  sqlite3_close(db);
}

// Three results can be told apart: the column text, "NULL" for an SQL NULL, and the marker when
// the open, the prepare or the step gives no row. Opening read-only keeps a wrong path from
// creating an empty database.
std::string jedna(const std::string& cesta, const std::string& text) {
  sqlite3* db = nullptr;
  std::string o = "<žiadny riadok>";
  if (sqlite3_open_v2(cesta.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      // The text belongs to the statement, so it has to be copied before the finalize below.
      o = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return o;
}

class Zoznam : public ::testing::Test {
 protected:
  void SetUp() override { s_ = Sluzba::Nova(dir_.Cesta()); }
  void vytvor(const std::string& meno, const std::string& nazov = "") {
    auto v = s_->Vytvor(meno, nazov, "11111111-2222-4333-8444-555555555555");
    ASSERT_TRUE(v) << v.error().Text();
  }
  // Sends HEAD through the same ServujSubor that the downloads use, so the tag is the one a client
  // would get.
  std::string etag(const std::string& meno) {
    FalosnaOdpoved o;
    auto p = Ziadost("HEAD", "/zvp/file");
    s_->ServujSubor(o, p, meno);
    return o.Hodnota("ETag");
  }

  // Declared before s_ so that it is destroyed after it: the directory outlives the service
  // working in it.
  DocasnyPriecinok dir_;
  std::unique_ptr<Sluzba> s_;
};

TEST_F(Zoznam, PrazdnyPriecinokDavaPrazdnyZoznam) {
  EXPECT_TRUE(s_->List().empty());
  auto chybny = Sluzba::Nova(dir_ / "nie-je");
  EXPECT_TRUE(chybny->List().empty());
}

TEST_F(Zoznam, PoradieAVynechaneSubory) {
  vytvor("b.zvp", "Béčko");
  vytvor("a.zvp");
  std::filesystem::copy_file(dir_ / "a.zvp", dir_ / "A.ZVP");
  std::filesystem::create_directory(dir_ / "c.zvp");
  std::filesystem::copy_file(dir_ / "a.zvp", dir_ / "c.zvp.bak");
  spolocne::ZapisSubor(dir_ / "d.zvp", "toto nie je databáza, ale text dlhší ako hlavička SQLite......");
  vytvor("e.zvp");
  sql(dir_ / "e.zvp", "DROP TABLE zv_meta");
  vytvor("f.zvp");
  // An empty nazov must fall back to the file name without its suffix, and a missing zvp_uuid must
  // come out as JSON null, not as an absent key.
  sql(dir_ / "f.zvp",
      "UPDATE zv_meta SET hodnota = '' WHERE kluc = 'nazov'; DELETE FROM zv_meta WHERE kluc = "
      "'zvp_uuid'");
  vytvor("g.zvp");
  // a name the name rule refuses is still listed
  std::filesystem::rename(dir_ / "g.zvp", dir_ / "g..zvp");

  const auto z = s_->List();
  std::vector<std::string> mena;
  for (const auto& i : z) mena.push_back(i.Name);
  // The order is by bytes, which puts "A.ZVP" before "a.zvp".
  EXPECT_EQ(mena, (std::vector<std::string>{"A.ZVP", "a.zvp", "b.zvp", "f.zvp", "g..zvp"}));
  // Has to be fatal, because the lines below index into the list.
  ASSERT_EQ(z.size(), 5u);
  EXPECT_EQ(z[1].Nazov, "a");
  EXPECT_EQ(z[2].Nazov, "Béčko");
  EXPECT_EQ(z[3].Nazov, "f");
  EXPECT_FALSE(z[3].ZvpUUID);
  EXPECT_EQ(z[3].ProjektUUID, "11111111-2222-4333-8444-555555555555");
  EXPECT_TRUE(z[2].Writable);
  EXPECT_EQ(zaklad::KodujJson(NaJson(z[3])),
            R"({"name":"f.zvp","nazov":"f","zvp_uuid":null,"projekt_uuid":"11111111-2222-4333-8444-555555555555","writable":true})");
  // The flag is read again on the next List; no new service is needed.
  s_->PovolZapis = false;
  EXPECT_FALSE(s_->List()[0].Writable);
}

TEST_F(Zoznam, StiahnutieSRozsahmiATagom) {
  vytvor("p.zvp");
  const std::string cely = spolocne::CitajSubor(dir_ / "p.zvp");
  ASSERT_GT(cely.size(), 100u);
  struct Pripad {
    std::vector<std::pair<std::string, std::string>> hlavicky;
    int status;
    std::string telo;
  };
  const std::string tag = etag("p.zvp");
  ASSERT_FALSE(tag.empty());
  // Range ends are inclusive, so 0-99 gives 100 bytes. Two ranges in one header are answered with
  // the whole file and 200. The "@" body means that only the status is compared.
  const std::vector<Pripad> pripady = {
      {{}, 200, cely},
      {{{"Range", "bytes=0-99"}}, 206, cely.substr(0, 100)},
      {{{"Range", "bytes=0-9,20-29"}}, 200, cely},
      {{{"If-None-Match", tag}}, 304, ""},
      {{{"If-None-Match", "\"iny\""}}, 200, cely},
      {{{"Range", "bytes=999999999-"}}, 416, "@"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.hlavicky.empty() ? "plain" : p.hlavicky[0].second);
    FalosnaOdpoved o;
    auto z = Ziadost("GET", "/zvp/file");
    for (const auto& [k, v] : p.hlavicky) z.hlavicky.Pridaj(k, v);
    s_->ServujSubor(o, z, "p.zvp");
    EXPECT_EQ(o.Status(), p.status);
    if (p.telo != "@") {
      // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of a binary
      // database.
      EXPECT_TRUE(o.telo == p.telo) << o.telo.size();
    }
    if (p.status == 200 || p.status == 206) {
      EXPECT_EQ(o.Hodnota("Content-Type"), "application/x-sqlite3");
      EXPECT_EQ(o.Hodnota("Cache-Control"), "no-cache");
      EXPECT_EQ(o.Hodnota("ETag"), tag);
      EXPECT_EQ(o.Hodnota("Access-Control-Expose-Headers"), "Content-Range, ETag, Content-Length");
      EXPECT_FALSE(o.Hodnota("Last-Modified").empty());
    }
  }

  // The tag changes with a write batch and with a configuration write.
  std::vector<Op> ops(1);
  ops[0].Op = "insert";
  ops[0].Tabulka = "zv_body";
  ops[0].Data = json{{"nazov", "x"}};
  ASSERT_TRUE(s_->Zapis("p.zvp", ops));
  const std::string poZapise = etag("p.zvp");
  EXPECT_NE(poZapise, tag);
  ASSERT_TRUE(s_->Config("p.zvp", "k", json(1)));
  EXPECT_NE(etag("p.zvp"), poZapise);
}

TEST_F(Zoznam, StiahnutieOdmietnutia) {
  struct Pripad {
    std::string meno;
    int status;
    std::string telo;
  };
  const Pripad pripady[] = {
      {"", 400, R"({"error":"neplatné meno: \"\""})"},
      {"x.zvc", 400, R"({"error":"čaká sa .zvp: \"x.zvc\""})"},
      {"nie.zvp", 404, R"({"error":"zvp neexistuje: nie.zvp"})"},
  };
  for (const auto& p : pripady) {
    FalosnaOdpoved o;
    s_->ServujSubor(o, Ziadost("GET", "/zvp/file"), p.meno);
    EXPECT_EQ(o.Status(), p.status) << p.meno;
    EXPECT_EQ(o.telo, p.telo);
  }
}

TEST(Etag, PocitadloVelkostACas) {
  DocasnyPriecinok dir;
  std::string hlavicka(100, '\0');
  // SQLite keeps its change counter big-endian in bytes 24 to 27, so 1, 0, 0, 2 reads as 1 *
  // 16777216 + 2 = 16777218.
  hlavicka[24] = 1;
  hlavicka[27] = 2;
  spolocne::ZapisSubor(dir / "a", hlavicka);
  const auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  EXPECT_EQ(Etag(dir / "a", 100, t), "\"16777218-100-1700000000123456789\"");
  // A file that is missing or too short to hold the counter counts as 0; size and time still come
  // from the arguments.
  EXPECT_EQ(Etag(dir / "nie", 5, t), "\"0-5-1700000000123456789\"");
  spolocne::ZapisSubor(dir / "kratky", "abc");
  EXPECT_EQ(Etag(dir / "kratky", 3, t), "\"0-3-1700000000123456789\"");
  // Past 2262 the nanoseconds still count on.
  const zaklad::CasSuboru neskoro(std::chrono::sys_seconds(std::chrono::seconds(10427918400)), 5);
  // 10427918400 s in nanoseconds exceeds a signed 64-bit integer, which ends near 9.22e18. The 5
  // ns must be padded to nine digits after the seconds.
  EXPECT_EQ(Etag(dir / "kratky", 3, neskoro), "\"0-3-10427918400000000005\"");
}

TEST_F(Zoznam, Konfiguracia) {
  vytvor("p.zvp");
  const std::string cesta = dir_ / "p.zvp";
  ASSERT_TRUE(s_->Config("p.zvp", "k", json::parse(R"({"b":1,"a":[true,null]})")));
  // Object keys are stored sorted, so "a" precedes "b" whatever the input order.
  EXPECT_EQ(jedna(cesta, "SELECT hodnota FROM zv_config WHERE kluc = 'k'"),
            R"({"a":[true,null],"b":1})");
  // Planting a fixed value proves that the next write refreshes the column, without relying on the
  // clock moving between two writes.
  sql(cesta, "UPDATE zv_config SET updated = 'stare'");
  ASSERT_TRUE(s_->Config("p.zvp", "k", json::parse(R"([12345678901234567890,1.5e300,"<"])")));
  // The large integer fits 64 unsigned bits but is stored with double precision, hence the
  // trailing 000; "<" is stored escaped.
  EXPECT_EQ(jedna(cesta, "SELECT hodnota FROM zv_config WHERE kluc = 'k'"),
            R"([12345678901234567000,1.5e+300,"\u003c"])");
  EXPECT_NE(jedna(cesta, "SELECT updated FROM zv_config WHERE kluc = 'k'"), "stare");
  ASSERT_TRUE(s_->Config("p.zvp", "n", json()));
  // JSON null is stored as the text "null"; an SQL NULL would read back as "NULL".
  EXPECT_EQ(jedna(cesta, "SELECT hodnota FROM zv_config WHERE kluc = 'n'"), "null");

  struct Pripad {
    std::string meno, kluc;
    std::string sprava;
    int status;
  };
  const Pripad pripady[] = {
      {"nie.zvp", "k", "zvp neexistuje: nie.zvp", 404},
      {"p.zvp", "", "chýba kľúč k", 400},
      {"../p.zvp", "k", "neplatné meno: \"../p.zvp\"", 400},
  };
  for (const auto& p : pripady) {
    auto r = s_->Config(p.meno, p.kluc, json(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), p.sprava);
    EXPECT_EQ(StatusChyby(r.error()), p.status);
  }
  // The refused write must not have created the file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nie.zvp"));
  s_->PovolZapis = false;
  auto r = s_->Config("p.zvp", "k", json(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "zápis nie je povolený");
}

}  // namespace
}  // namespace zvpsrv
