/*
 * Checks that Migruj brings an existing file up to the schema script. An old file is made by
 * cutting pieces out of the current script, then migrated and compared with a newly built one.
 * Other tests require that a current file and a failed migration leave the bytes on disk
 * unchanged, that a differing version row is rewritten, and that a script without a version is
 * refused.
 */
#include <gtest/gtest.h>

#include <string>

#include <re2/re2.h>

#include "spolocne/docasny_priecinok.h"
#include "zvpsrv/sluzba.h"

namespace zvpsrv {
namespace {

using spolocne::DocasnyPriecinok;

// A script edited by replacing every match of a pattern.
std::string uprav(std::string skript, const char* vzor, const char* nahrada) {
  // GlobalReplace edits the text in place and returns the number of matches. Zero means the schema
  // is now worded differently, and the test would go on with a file that was never made old.
  EXPECT_GT(RE2::GlobalReplace(&skript, vzor, nahrada), 0) << vzor;
  return skript;
}

// Opens a file, runs a script in it, and leaves the version row as given.
void postavZoSkriptu(const std::string& cesta, const std::string& skript, const char* verzia) {
  // Opening a path that doesn't exist yet gives an empty database for the script to fill. A failed
  // ASSERT leaves this helper but not the calling test.
  auto db = otvorNaZapis(cesta);
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE(vykonajSql(db->get(), skript));
  ASSERT_TRUE(vykonajSql(db->get(), std::string("INSERT INTO zv_meta VALUES ('schema_version', '") +
                                        verzia + "')"));
}

// First column of the first row, as text. A failed statement or an empty result gives a marker
// instead, so the caller's comparison fails with a readable value and the test can go on.
std::string jednaHodnota(sqlite3* db, const std::string& sql) {
  auto p = Prikaz::Priprav(db, sql);
  EXPECT_TRUE(p) << sql;
  if (!p || !p->Krok().value_or(false)) return "<žiadny riadok>";
  return p->Text(0);
}

// The tables of a file with their columns, and its indexes: what an upgrade must make equal.
std::map<std::string, std::set<std::string>> tvar(sqlite3* db) {
  // Column names are held as sets because ALTER TABLE appends a column at the end, where a new
  // file may have it elsewhere. Types and defaults are not compared.
  std::map<std::string, std::set<std::string>> t;
  const auto tabulky = menaZMastra(db, "table", "").value();
  for (const auto& meno : tabulky) t[meno] = menaStlpcov(db, meno).value();
  t["<indexy>"] = menaZMastra(db, "index", "sqlite_%").value();
  return t;
}

// The old file lacks a table, a column, an index and the registration of a layer, and has one
// layer registered under a different geometry type. The migration has to repair all five in a
// single commit.
TEST(Migruj, StarySuborDoplniVJednejTransakcii) {
  DocasnyPriecinok d;
  std::string stary(SchemaSkript());
  // The (?s) lets the match run over line ends, and the lazy .*? stops at the first closing ");"
  // so that later tables survive.
  stary = uprav(stary, R"((?s)CREATE TABLE zv_orezy.*?\);)", "");
  // The comma before the column goes too, otherwise the shortened CREATE TABLE would not parse.
  stary = uprav(stary, R"(,\s*\n\s*gpkg INTEGER[^\n]*)", "");
  stary = uprav(stary, R"(CREATE INDEX IF NOT EXISTS idx_zv_stromy_povod[^;]*;)", "");
  stary = uprav(stary, R"(INSERT INTO gpkg_\w+[^;]*'zv_stromy'[^;]*;)", "");
  stary = uprav(stary, R"(\('zv_prvky', 'geom', 'GEOMETRY')", "('zv_prvky', 'geom', 'POINT'");
  postavZoSkriptu(d / "stary.zvp", stary, "17");
  ASSERT_TRUE(postavZvp(d / "novy.zvp", "p", "n", "u"));

  auto db = otvorNaZapis(d / "stary.zvp");
  ASSERT_TRUE(db);
  sqlite3* s = db->get();
  // Confirms the starting state, so that finding the table later proves the migration created it.
  ASSERT_EQ(jednaHodnota(s, "SELECT count(*) FROM sqlite_master WHERE name = 'zv_orezy'"), "0");

  int potvrdenia = 0;
  // SQLite calls the hook at each commit that writes. The comma expression counts and then returns
  // 0, since any other value would turn the commit into a rollback.
  sqlite3_commit_hook(
      s, [](void* n) { return ++*static_cast<int*>(n), 0; }, &potvrdenia);
  auto r = Migruj(s, SchemaSkript());
  // Removed before anything else runs on the connection, because the hook holds a pointer to a
  // local variable.
  sqlite3_commit_hook(s, nullptr, nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(potvrdenia, 1);

  EXPECT_TRUE(menaStlpcov(s, "zv_rendre")->contains("gpkg"));
  // "0" means that the table exists and is empty. A missing table would fail to prepare and give
  // the marker.
  EXPECT_EQ(jednaHodnota(s, "SELECT count(*) FROM zv_orezy"), "0");
  // SQLite stores the statement without IF NOT EXISTS, so the expected text differs from the
  // script here.
  EXPECT_EQ(jednaHodnota(s, "SELECT sql FROM sqlite_master WHERE name = 'idx_zv_stromy_povod'"),
            "CREATE INDEX idx_zv_stromy_povod ON zv_stromy(povod)");
  EXPECT_EQ(jednaHodnota(s, "SELECT description FROM gpkg_contents WHERE table_name = 'zv_stromy'"),
            "ZVP: stromy (stred kmeňa, polomer, výška)");
  // Three columns joined into one text: POINT, z = 1 and srs_id = 8353.
  EXPECT_EQ(jednaHodnota(s, "SELECT geometry_type_name || z || srs_id FROM gpkg_geometry_columns "
                            "WHERE table_name = 'zv_stromy'"),
            "POINT18353");
  EXPECT_EQ(jednaHodnota(s, "SELECT geometry_type_name FROM gpkg_geometry_columns "
                            "WHERE table_name = 'zv_prvky'"),
            "GEOMETRY");
  EXPECT_EQ(jednaHodnota(s, "SELECT hodnota FROM zv_meta WHERE kluc = 'schema_version'"), "18");

  auto novy = otvorNaZapis(d / "novy.zvp");
  ASSERT_TRUE(novy);
  EXPECT_EQ(tvar(s), tvar(novy->get()));
}

// Running the migration on a current file must not start a write that changes anything, not even
// the version row being set to the same value.
TEST(Migruj, AktualnySuborNezapiseNic) {
  DocasnyPriecinok d;
  const std::string cesta = d / "a.zvp";
  ASSERT_TRUE(postavZvp(cesta, "p", "n", "u"));
  const std::string pred = spolocne::CitajSubor(cesta);
  {
    // The inner block closes the connection before the file is read again.
    auto db = otvorNaZapis(cesta);
    ASSERT_TRUE(db);
    ASSERT_TRUE(Migruj(db->get(), SchemaSkript()));
  }
  // Byte for byte the same, the header's change counter included.
  EXPECT_EQ(spolocne::CitajSubor(cesta), pred);
}

// The added table could be created without trouble, but the added column can't, because ALTER
// TABLE in SQLite refuses a default that is an expression. Identical bytes afterwards show that
// the table created first was undone as well.
TEST(Migruj, NekonstantnyDefaultNechaSuborTakAkoBol) {
  DocasnyPriecinok d;
  const std::string cesta = d / "a.zvp";
  ASSERT_TRUE(postavZvp(cesta, "p", "n", "u"));
  const std::string pred = spolocne::CitajSubor(cesta);

  // A new table (created first) and then a new column with a time-stamp default.
  std::string skript = uprav(std::string(SchemaSkript()), R"((CREATE TABLE gpkg_spatial_ref_sys))",
                             "CREATE TABLE zv_skuska (a TEXT);\n\\1");
  // The captured start of the table is put back through \\1, with the new column following its
  // first one.
  skript = uprav(skript, R"((CREATE TABLE zv_poznamky \(\s*fid[^,]*,))",
                 "\\1\n  novy TEXT DEFAULT (strftime('%s','now')),");
  {
    auto db = otvorNaZapis(cesta);
    ASSERT_TRUE(db);
    auto r = Migruj(db->get(), skript);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "zv_poznamky.novy: ALTER TABLE nevie nekonštantný default — nový stĺpec v schéme "
              "píš bez (strftime…) defaultu");
    // Status 500, not 400: the schema script is at fault, not the request.
    EXPECT_EQ(StatusChyby(r.error()), 500);
  }
  EXPECT_EQ(spolocne::CitajSubor(cesta), pred);
}

// The stored version is compared for difference, not for order: 19 is set back to 18, and a
// missing row is inserted.
TEST(Migruj, VerziaSaZapiseAkSaLisi) {
  const std::vector<std::pair<const char*, const char*>> pripady = {
      {"vyššia verzia", "UPDATE zv_meta SET hodnota = '19' WHERE kluc = 'schema_version'"},
      {"chýbajúci riadok", "DELETE FROM zv_meta WHERE kluc = 'schema_version'"},
  };
  for (const auto& [nazov, sql] : pripady) {
    SCOPED_TRACE(nazov);
    DocasnyPriecinok d;
    ASSERT_TRUE(postavZvp(d / "a.zvp", "p", "n", "u"));
    auto db = otvorNaZapis(d / "a.zvp");
    ASSERT_TRUE(db);
    ASSERT_TRUE(vykonajSql(db->get(), sql));
    ASSERT_TRUE(Migruj(db->get(), SchemaSkript()));
    EXPECT_EQ(jednaHodnota(db->get(), "SELECT hodnota FROM zv_meta WHERE kluc = 'schema_version'"),
              "18");
  }
}

// The version is read from a comment line in the script, so valid SQL without that line is still
// refused.
TEST(Migruj, SkriptBezVerzie) {
  DocasnyPriecinok d;
  auto db = otvorNaZapis(d / "a.zvp");
  ASSERT_TRUE(db);
  auto r = Migruj(db->get(), "CREATE TABLE t (a);");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "schema.sql: chýba riadok '-- schema_version: N'");
}

}  // namespace
}  // namespace zvpsrv
