/*
 * Checks how the schema script is read in two ways: for the write policy carried by its "-- api:"
 * comment markers, and for its structure, meaning version, tables, columns, indexes and GeoPackage
 * registration rows. The tests on the built-in script pin exact results, so a change to that
 * script has to be matched here. The tests on small scripts cover the marker grammar, the refusals
 * with their line numbers and the splitting of column lists.
 */
#include "zvpsrv/politika.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvpsrv {
namespace {

using Mapa = std::map<std::string, std::vector<Vazba>>;

TEST(Politika, VstavanySkript) {
  auto p = ParsujPolitiku(SchemaSkript());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Zapisovatelne,
            (std::set<std::string>{"zv_body", "zv_poznamky", "zv_linie", "zv_plochy", "zv_pohlady",
                                   "zv_prilohy", "zv_vrstvy", "zv_rendre", "zv_rendre_dlazdice",
                                   "zv_rendre_lod", "zv_rendre_hlbka", "zv_rezy", "zv_podlazia",
                                   "zv_kody", "zv_roviny", "zv_vykresy", "zv_anotacie", "zv_prvky",
                                   "zv_stromy", "zv_ifc_model", "zv_ifc_objekty", "zv_orezy"}));
  EXPECT_EQ(p->Bloby, (std::set<std::string>{"zv_prilohy.data", "zv_rendre_dlazdice.data",
                                             "zv_rendre_lod.data", "zv_rendre_hlbka.data"}));
  // The key is the parent table, and an entry names a child table with the column that points back
  // at the parent. The entries are vectors, so their order counts; here it follows the order of
  // the CREATE TABLE statements.
  EXPECT_EQ(p->Kaskady, (Mapa{{"zv_rendre",
                               {{"zv_rendre_dlazdice", "render_id"},
                                {"zv_rendre_lod", "render_id"},
                                {"zv_rendre_hlbka", "render_id"}}},
                              {"zv_ifc_model", {{"zv_ifc_objekty", "model_id"}}}}));
  // Same shape as the cascades, but these children outlive the parent: deleting a zv_rezy row, for
  // instance, sets rez_id to NULL in zv_rendre and zv_anotacie.
  EXPECT_EQ(p->Nulovania,
            (Mapa{{"zv_pohlady", {{"zv_rendre", "pohlad_id"}}},
                  {"zv_rezy", {{"zv_rendre", "rez_id"}, {"zv_anotacie", "rez_id"}}},
                  {"zv_rendre", {{"zv_podlazia", "render_id"}, {"zv_anotacie", "render_id"}}},
                  {"zv_body", {{"zv_anotacie", "body_fid"}}}}));

  // The shared policy is read after InicializujPolitiku has succeeded, and it has to agree with a
  // fresh parse of the same script.
  ASSERT_TRUE(InicializujPolitiku());
  EXPECT_EQ(PolitikaZapisu().Zapisovatelne, p->Zapisovatelne);
}

TEST(Politika, MarkeryAIchChyby) {
  struct Pripad {
    const char* nazov;
    std::string skript;
    std::string chyba;                 // "" = parses
    std::set<std::string> zapis = {};  // expected write set when it parses
    std::set<std::string> bloby = {};
    Mapa kaskady = {};
  };
  const std::vector<Pripad> pripady = {
      {"upper-case kind and no spaces count", "--api:WRITE\r\nCREATE TABLE t (a);\n", "", {"t"}},
      {"upper-case API is no marker", "-- API: write\nCREATE TABLE t (a);\n", "", {}},
      {"documentation line inside a comment", "--   -- api: write\nCREATE TABLE t (a);\n", "", {}},
      {"write with further words", "-- api: write everything\nCREATE TABLE t (a);\n", "", {"t"}},
      {"markers wait across other lines",
       "-- api: blob data\n\n-- other comment\nSELECT 1;\n  CREATE TABLE t (data BLOB);\n", "", {},
       {"t.data"}},
      {"cascade without spaces", "-- api: cascade r_id->p\nCREATE TABLE c (r_id);\n", "", {}, {},
       {{"p", {{"c", "r_id"}}}}},
      {"blob with two words", "CREATE TABLE a (x);\n-- api: blob data more\nCREATE TABLE t (a);\n",
       "schema.sql:2: 'api: blob' čaká meno stĺpca"},
      {"nulluj without an arrow", "\n\n-- api: nulluj r_id\nCREATE TABLE t (a);\n",
       "schema.sql:3: 'api: nulluj' čaká '<fk> -> <rodic>'"},
      {"cascade with two arrows", "-- api: Cascade a -> b -> c\nCREATE TABLE t (a);\n",
       "schema.sql:1: 'api: cascade' čaká '<fk> -> <rodic>'"},
      {"unknown kind", "-- api: write\n-- api: zapis\nCREATE TABLE t (a);\n",
       "schema.sql:2: neznámy marker 'api: zapis'"},
      {"markers left at the end",
       "-- api: write\nCREATE TABLE t (a);\n-- api: write\n-- api: blob x\n",
       "schema.sql:3: marker 'api:' bez CREATE TABLE za ním"},
      {"a lower-case create is no table start", "-- api: write\ncreate table t (a);\n",
       "schema.sql:1: marker 'api:' bez CREATE TABLE za ním"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto p = ParsujPolitiku(c.skript);
    if (!c.chyba.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().Text(), c.chyba);
      continue;
    }
    ASSERT_TRUE(p) << p.error().Text();
    // Sets that a case leaves out default to empty and are compared too, so a marker that landed
    // in the wrong set fails here.
    EXPECT_EQ(p->Zapisovatelne, c.zapis);
    EXPECT_EQ(p->Bloby, c.bloby);
    EXPECT_EQ(p->Kaskady, c.kaskady);
  }
}

TEST(Schema, VstavanySkript) {
  auto s = ParsujSchemu(SchemaSkript());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Verzia, "18");
  EXPECT_EQ(s->PoradieTabuliek,
            (std::vector<std::string>{
                "gpkg_spatial_ref_sys", "gpkg_contents", "gpkg_geometry_columns",
                "gpkg_tile_matrix_set", "gpkg_tile_matrix", "zv_body", "zv_poznamky", "zv_linie",
                "zv_plochy", "zv_meta", "zv_config", "zv_pohlady", "zv_prilohy", "zv_vrstvy",
                "zv_rendre", "zv_rendre_dlazdice", "zv_rendre_lod", "zv_rendre_hlbka", "zv_rezy",
                "zv_podlazia", "zv_kody", "zv_roviny", "zv_vykresy", "zv_anotacie", "zv_prvky",
                "zv_stromy", "zv_ifc_model", "zv_ifc_objekty", "zv_orezy"}));
  EXPECT_EQ(s->Tabulky.size(), s->PoradieTabuliek.size());

  std::vector<std::string> indexy;
  for (const auto& [meno, _] : s->Indexy) indexy.push_back(meno);
  EXPECT_EQ(indexy, (std::vector<std::string>{
                        "idx_zv_anotacie_render", "idx_zv_anotacie_rez", "idx_zv_body_cislo",
                        "idx_zv_ifc_objekty_guid", "idx_zv_ifc_objekty_trieda", "idx_zv_prvky_povod",
                        "idx_zv_prvky_typ", "idx_zv_stromy_povod"}));
  EXPECT_EQ(s->Indexy.at("idx_zv_body_cislo"),
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_zv_body_cislo ON zv_body(cislo) WHERE cislo IS "
            "NOT NULL;");

  // gpkg_contents rows have no geometry type, so their joined text ends in a space.
  std::vector<std::string> gpkg;
  for (const auto& r : s->Gpkg) gpkg.push_back(r.Gpkg + " " + r.Tabulka + " " + r.Typ);
  const std::string c = "gpkg_contents ", g = "gpkg_geometry_columns ";
  EXPECT_EQ(gpkg, (std::vector<std::string>{
                      c + "zv_body ", c + "zv_poznamky ", c + "zv_linie ", c + "zv_plochy ",
                      g + "zv_body POINT", g + "zv_poznamky POINT", g + "zv_linie LINESTRING",
                      g + "zv_plochy POLYGON", c + "zv_anotacie ", g + "zv_anotacie GEOMETRY",
                      c + "zv_prvky ", g + "zv_prvky GEOMETRY", c + "zv_stromy ",
                      g + "zv_stromy POINT"}));
  EXPECT_EQ(s->Gpkg[0].Insert,
            "INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id) "
            "VALUES ('zv_body', 'features', 'zv_body', 'ZVP: body', 8353)");
  // Positions 0 to 3 are gpkg_contents rows, so 4 is the first geometry row. Its INSERT has no
  // column list, and the two spaces before VALUES belong to the expected text.
  EXPECT_EQ(s->Gpkg[4].Insert,
            "INSERT INTO gpkg_geometry_columns  VALUES ('zv_body', 'geom', 'POINT', 8353, 2, 0)");

  const Tabulka& rendre = s->Tabulky.at("zv_rendre");
  ASSERT_EQ(rendre.Poradie.size(), 33u);
  EXPECT_EQ(rendre.Poradie.front(), "id");
  EXPECT_EQ(rendre.Poradie.back(), "gpkg");
  // Takes indexes 8 to 13; the size asserted above keeps both iterators inside the vector.
  EXPECT_EQ(std::vector<std::string>(rendre.Poradie.begin() + 8, rendre.Poradie.begin() + 14),
            (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
  EXPECT_EQ(rendre.Stlpce.at("sklon"), "sklon REAL NOT NULL DEFAULT 0");
  // The comma inside strftime must not end the column definition.
  EXPECT_EQ(rendre.Stlpce.at("created"),
            "created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))");

  // The uniqueness of render_id, x and y is a rule of the table and not a column, so it adds no
  // entry here.
  EXPECT_EQ(s->Tabulky.at("zv_rendre_dlazdice").Poradie,
            (std::vector<std::string>{"id", "render_id", "x", "y", "data"}));
  EXPECT_EQ(s->Tabulky.at("gpkg_geometry_columns").Poradie,
            (std::vector<std::string>{"table_name", "column_name", "geometry_type_name", "srs_id",
                                      "z", "m"}));

  const std::string& create = s->Tabulky.at("zv_linie").Create;
  EXPECT_TRUE(create.starts_with("CREATE TABLE zv_linie ("));
  EXPECT_TRUE(create.ends_with(");"));
  EXPECT_EQ(create.find("--"), std::string::npos);  // comments are gone
  EXPECT_EQ(s->Tabulky.at("zv_linie").Stlpce.at("typ"), "typ TEXT NOT NULL DEFAULT 'kresba'");
}

TEST(Schema, BezRiadkuVerzie) {
  // A space in place of the underscore and the colon does not make a version line.
  auto s = ParsujSchemu("-- schema version 18\nCREATE TABLE t (a);\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "schema.sql: chýba riadok '-- schema_version: N'");

  // The spaces around the key are optional, and the carriage return must not end up in the
  // version.
  auto crlf = ParsujSchemu("--schema_version:7\r\nCREATE TABLE t (a);\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->Verzia, "7");
}

TEST(Schema, RozdelStlpce) {
  struct Pripad {
    std::string text;
    std::vector<std::string> kusy;
  };
  // Commas inside parentheses do not split, and the pieces are trimmed. An empty piece in the
  // middle is kept, so "a, ,b" gives three, but a blank rest after the last comma is dropped, so
  // "a, b,  " gives two.
  const std::vector<Pripad> pripady = {
      {" a INTEGER,\n b TEXT DEFAULT (strftime('%Y','now')) ,c",
       {"a INTEGER", "b TEXT DEFAULT (strftime('%Y','now'))", "c"}},
      {"a, ,b", {"a", "", "b"}},
      {"a, b,  ", {"a", "b"}},
      {"UNIQUE (x, y), z", {"UNIQUE (x, y)", "z"}},
      {"", {}},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rozdelStlpce(c.text), c.kusy);
  }
}

}  // namespace
}  // namespace zvpsrv
