// Sidecars that are no plain database files, or that were left broken or hostile: the service
// answers and moves on instead of blocking, hanging or serving torn bytes.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "spolocne/docasny_priecinok.h"
#include "spolocne/falosna_odpoved.h"
#include "zaklad/json.h"
#include "zvpsrv/sluzba.h"

namespace zvpsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::FalosnaOdpoved;
using spolocne::Ziadost;
using zaklad::json;

void sql(sqlite3* db, const std::string& text) {
  char* chyba = nullptr;
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &chyba), SQLITE_OK)
      << (chyba ? chyba : "");
  sqlite3_free(chyba);
}

void sql(const std::string& cesta, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cesta.c_str(), &db), SQLITE_OK);
  sql(db, text);
  sqlite3_close(db);
}

class Odolnost : public ::testing::Test {
 protected:
  void SetUp() override { s_ = Sluzba::Nova(dir_.Cesta()); }
  void vytvor(const std::string& meno) {
    auto v = s_->Vytvor(meno, "", "11111111-2222-4333-8444-555555555555");
    ASSERT_TRUE(v) << v.error().Text();
  }
  std::vector<std::string> mena() {
    std::vector<std::string> o;
    for (const auto& i : s_->List()) o.push_back(i.Name);
    return o;
  }
  std::vector<Op> vlozenie() {
    std::vector<Op> ops(1);
    ops[0].Op = "insert";
    ops[0].Tabulka = "zv_body";
    ops[0].Data = json{{"nazov", "x"}};
    return ops;
  }

  DocasnyPriecinok dir_;
  std::unique_ptr<Sluzba> s_;
};

// A view or trigger that runs an endless query runs out of its time, and a view of endless rows
// out of its rows: the sidecar is left out of the list, and a batch that meets it is refused.
TEST_F(Odolnost, NekonecnyDotazVycerpaCas) {
  vytvor("a.zvp");
  vytvor("z.zvp");
  sql(dir_ / "z.zvp",
      "DROP TABLE zv_meta; CREATE VIEW zv_meta(kluc, hodnota) AS WITH RECURSIVE r(x) AS "
      "(SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT 'nazov', (SELECT count(*) FROM r)");
  vytvor("y.zvp");
  sql(dir_ / "y.zvp",
      "DROP TABLE zv_meta; CREATE VIEW zv_meta(kluc, hodnota) AS WITH RECURSIVE r(x) AS "
      "(SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT 'k' || x, x FROM r");
  vytvor("t.zvp");
  sql(dir_ / "t.zvp",
      "CREATE TRIGGER nekonecny AFTER INSERT ON zv_body BEGIN SELECT count(*) FROM (WITH "
      "RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r); END");

  EXPECT_EQ(mena(), (std::vector<std::string>{"a.zvp", "t.zvp"}));
  auto r = s_->Zapis("t.zvp", vlozenie());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("interrupted"), std::string::npos) << r.error().Text();
  ASSERT_TRUE(s_->Zapis("a.zvp", vlozenie()));
}

// A named pipe called *.zvp is no sidecar: nothing waits for a writer to open it.
TEST_F(Odolnost, PomenovanaRuraNieJeSidecar) {
  vytvor("a.zvp");
  const std::string rura = dir_ / "r.zvp";
  ASSERT_EQ(::mkfifo(rura.c_str(), 0644), 0);
  auto praca = std::async(std::launch::async, [&] {
    std::vector<std::string> o = mena();
    FalosnaOdpoved odp;
    s_->ServujSubor(odp, Ziadost("GET", "/zvp/file"), "r.zvp");
    o.push_back(std::to_string(odp.Status()) + " " + odp.telo);
    auto z = s_->Zapis("r.zvp", vlozenie());
    o.push_back(z ? "ok" : std::to_string(StatusChyby(z.error())) + " " + z.error().Text());
    auto c = s_->Config("r.zvp", "k", json(1));
    o.push_back(c ? "ok" : std::to_string(StatusChyby(c.error())) + " " + c.error().Text());
    return o;
  });
  // Should a call block on the pipe, a writer that opens it lets the test end (as a failure).
  const auto termin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (praca.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() < termin) continue;
    ADD_FAILURE() << "a call blocks on the named pipe";
    if (int fd = ::open(rura.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  }
  EXPECT_EQ(praca.get(),
            (std::vector<std::string>{"a.zvp", R"(404 {"error":"zvp neexistuje: r.zvp"})",
                                      "404 zvp neexistuje: r.zvp", "404 zvp neexistuje: r.zvp"}));
}

// A writer killed in the middle of a batch leaves a hot journal: the file is rolled back before
// it is listed or served.
TEST_F(Odolnost, HorucyZurnalSaVratiPredCitanim) {
  vytvor("p.zvp");
  const std::string p = dir_ / "p.zvp", k = dir_ / "k.zvp";
  const std::string povodny = spolocne::CitajSubor(p);
  {
    // A transaction large enough for its pages to reach the file before the commit; the files
    // copied at that moment are what a killed writer leaves.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    sql(db, "PRAGMA cache_size = 2; BEGIN");
    sql(db,
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 300) "
        "INSERT INTO zv_body(nazov) SELECT printf('%.2000d', i) FROM r");
    std::filesystem::copy_file(p, k);
    std::filesystem::copy_file(p + "-journal", k + "-journal");
    sql(db, "ROLLBACK");
    sqlite3_close(db);
  }
  ASSERT_NE(spolocne::CitajSubor(k), povodny) << "the copy is not torn";

  EXPECT_EQ(mena(), (std::vector<std::string>{"k.zvp", "p.zvp"}));
  FalosnaOdpoved o;
  s_->ServujSubor(o, Ziadost("GET", "/zvp/file"), "k.zvp");
  EXPECT_EQ(o.Status(), 200);
  EXPECT_TRUE(o.telo == povodny) << "served bytes differ from the rolled-back file";
  EXPECT_TRUE(spolocne::CitajSubor(k) == povodny);
}

// A configuration value nested as deep as the decoder reads is stored.
TEST_F(Odolnost, HlbokaHodnotaKonfiguracie) {
  vytvor("p.zvp");
  const std::string text = std::string(zaklad::kMaxHlbkaJson, '[') + "1" +
                           std::string(zaklad::kMaxHlbkaJson, ']');
  auto v = zaklad::DekodujJson(text);
  ASSERT_TRUE(v) << v.error().Text();
  ASSERT_TRUE(s_->Config("p.zvp", "k", *v));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "p.zvp").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hodnota FROM zv_config WHERE kluc = 'k'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_TRUE(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) == text);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace zvpsrv
