/*
 * Exercises the service that creates .zvp files, together with the helpers it relies on: name
 * checking, mapping of errors to HTTP-like statuses, UUIDs, time stamps and opening a database for
 * writing. The creation tests run against a real temporary folder and then look at the finished
 * SQLite file through a connection of their own, so they check what reached the disk and not just
 * the reply. Refused or failed creations are also checked for what they leave behind, above all
 * the ".tmp" file that stands beside the target while it is being built.
 */
#include "zvpsrv/sluzba.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <thread>

#include <re2/re2.h>

#include "spolocne/docasny_priecinok.h"

namespace zvpsrv {
namespace {

using spolocne::DocasnyPriecinok;

TEST(BezpecneMeno, Tabulka) {
  struct Pripad {
    std::string meno;
    std::string chyba;  // "" = accepted
  };
  // A name is refused as invalid when it is empty or holds a slash, a backslash, ".." or a zero
  // byte; after that it has to end in ".zvp", and ".zvp" alone is enough. The explicit length 10
  // keeps the zero byte inside the string, because a plain literal would be cut to "a.zvc".
  // Messages quote the name with escapes, so the backslash appears doubled and the zero byte as
  // \x00.
  const std::vector<Pripad> pripady = {
      {"Projekt.ZVP", ""},
      {"a.b.zvp", ""},
      {".zvp", ""},
      {"", "neplatné meno: \"\""},
      {"../x.zvp", "neplatné meno: \"../x.zvp\""},
      {"a..zvp", "neplatné meno: \"a..zvp\""},
      {"sub/x.zvp", "neplatné meno: \"sub/x.zvp\""},
      {"sub\\x.zvp", "neplatné meno: \"sub\\\\x.zvp\""},
      {std::string("a.zvc\0.zvp", 10), "neplatné meno: \"a.zvc\\x00.zvp\""},
      {"x.zvc", "čaká sa .zvp: \"x.zvc\""},
      {"zvp", "čaká sa .zvp: \"zvp\""},
      {"x.zvp.tmp", "čaká sa .zvp: \"x.zvp.tmp\""},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.meno);
    auto r = bezpecneMeno(c.meno);
    if (c.chyba.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.meno);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.chyba);
    EXPECT_EQ(StatusChyby(r.error()), 400);
  }
}

TEST(ChybaKlienta, StatusPrezijeObalenie) {
  Chyba konflikt = NovaChybaKlienta("zvp už existuje: a.zvp", 409);
  EXPECT_EQ(konflikt.Text(), "zvp už existuje: a.zvp");
  // The status is found through the wrapping error, so adding context does not turn a 409 into a
  // 500. A client error without a status of its own counts as 400, and an ordinary error as 500.
  EXPECT_EQ(StatusChyby(zaklad::Obalf(konflikt, "kontext: {}", konflikt)), 409);
  EXPECT_EQ(StatusChyby(NovaChybaKlienta("zlé")), 400);
  EXPECT_EQ(StatusChyby(Chyba("disk full")), 500);
}

TEST(Uuid4, TvarVerzie4) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, which are
  // the values the variant bits allow.
  static const RE2 tvar("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto a = uuid4(), b = uuid4();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(RE2::FullMatch(*a, tvar)) << *a;
  EXPECT_NE(*a, *b);
}

TEST(UtcTeraz, Tvar) {
  // Whole seconds here, unlike the column default of the schema, which adds milliseconds.
  EXPECT_TRUE(RE2::FullMatch(utcTeraz(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")) << utcTeraz();
}

// Reads the zv_meta of a file and two pragmas.
struct Obsah {
  std::map<std::string, std::string> meta;
  long long applicationId = 0, userVersion = 0;
};
// Returns a value, so it can't use the ASSERT macros, which need a void function; a failed open is
// recorded and gives an empty result. A failed step counts as false and ends the reading like the
// end of the rows does.
Obsah precitaj(const std::string& cesta) {
  Obsah o;
  auto db = otvorNaZapis(cesta);
  EXPECT_TRUE(db) << db.error().Text();
  if (!db) return o;
  auto p = Prikaz::Priprav(db->get(), "SELECT kluc, hodnota FROM zv_meta");
  EXPECT_TRUE(p);
  while (p && p->Krok().value_or(false)) o.meta[p->Text(0)] = p->Text(1);
  auto a = Prikaz::Priprav(db->get(), "PRAGMA application_id");
  if (a && a->Krok().value_or(false)) o.applicationId = a->Cele(0);
  auto u = Prikaz::Priprav(db->get(), "PRAGMA user_version");
  if (u && u->Krok().value_or(false)) o.userVersion = u->Cele(0);
  return o;
}

TEST(Vytvor, NovySubor) {
  DocasnyPriecinok d;
  auto s = Sluzba::Nova(d.Cesta());
  // A stale temporary file of an earlier crash is removed, not reused.
  spolocne::ZapisSubor(d / "Projekt.zvp.tmp", "zvyšky po páde");

  auto r = s->Vytvor("Projekt.zvp", "", "11111111-2222-4333-8444-555555555555");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Ok);
  EXPECT_EQ(r->Name, "Projekt.zvp");
  EXPECT_EQ(r->ProjektUUID, "11111111-2222-4333-8444-555555555555");
  // Compares the encoded text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(zaklad::KodujJson(NaJson(*r)),
            R"({"ok":true,"name":"Projekt.zvp","zvp_uuid":")" + r->ZvpUUID +
                R"(","projekt_uuid":"11111111-2222-4333-8444-555555555555"})");
  EXPECT_FALSE(std::filesystem::exists(d / "Projekt.zvp.tmp"));
  EXPECT_FALSE(std::filesystem::exists(d / "Projekt.zvp.tmp-journal"));

  Obsah o = precitaj(d / "Projekt.zvp");
  EXPECT_EQ(o.applicationId, 1196444487);
  EXPECT_EQ(o.userVersion, 10300);
  ASSERT_EQ(o.meta.size(), 5u);
  EXPECT_EQ(o.meta["schema_version"], "18");
  EXPECT_EQ(o.meta["projekt_uuid"], r->ProjektUUID);
  EXPECT_EQ(o.meta["zvp_uuid"], r->ZvpUUID);
  // An empty title falls back to the file name without its extension, so "Projekt.zvp" gives
  // "Projekt".
  EXPECT_EQ(o.meta["nazov"], "Projekt");
  EXPECT_TRUE(RE2::FullMatch(o.meta["created"], R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));

  // The name is taken now, so a different title and project make no difference: the answer is 409.
  auto znova = s->Vytvor("Projekt.zvp", "Iný", "x");
  ASSERT_FALSE(znova);
  EXPECT_EQ(znova.error().Text(), "zvp už existuje: Projekt.zvp");
  EXPECT_EQ(StatusChyby(znova.error()), 409);

  auto sNazvom = s->Vytvor("b.zvp", "Moja zákazka", "p");
  ASSERT_TRUE(sNazvom);
  EXPECT_EQ(precitaj(d / "b.zvp").meta["nazov"], "Moja zákazka");
}

// The rules a new file's schema holds by itself, also for rows written by other software:
// uniqueness, NOT NULL columns, constant defaults and the time-stamp default.
TEST(Vytvor, SchemaNovehoSuboruDrziPravidla) {
  DocasnyPriecinok d;
  ASSERT_TRUE(Sluzba::Nova(d.Cesta())->Vytvor("s.zvp", "", "p"));
  auto db = otvorNaZapis(d / "s.zvp");
  ASSERT_TRUE(db) << db.error().Text();

  struct Vlozenie {
    const char* sql;
    const char* chyba;  // "" = accepted
  };
  // The statements run in this order on one database, and accepted rows stay, so the second row of
  // a pair collides with the first. The tile and IFC pairs differ in the columns outside the key,
  // which shows that the key alone decides.
  const Vlozenie vlozenia[] = {
      {"INSERT INTO zv_body (nazov) VALUES ('a')", ""},
      {"INSERT INTO zv_body (nazov) VALUES ('b')", ""},  // two rows without a number coexist
      {"INSERT INTO zv_body (cislo) VALUES ('A-12')", ""},
      {"INSERT INTO zv_body (cislo) VALUES ('A-12')", "UNIQUE constraint failed: zv_body.cislo"},
      {"INSERT INTO zv_vrstvy (nazov) VALUES ('v')", ""},
      {"INSERT INTO zv_vrstvy (nazov) VALUES ('v')", "UNIQUE constraint failed: zv_vrstvy.nazov"},
      {"INSERT INTO zv_kody (kod) VALUES ('k')", ""},
      {"INSERT INTO zv_kody (kod) VALUES ('k')", "UNIQUE constraint failed: zv_kody.kod"},
      {"INSERT INTO zv_podlazia (podlazie) VALUES ('1NP')", ""},
      {"INSERT INTO zv_podlazia (podlazie) VALUES ('1NP')",
       "UNIQUE constraint failed: zv_podlazia.podlazie"},
      {"INSERT INTO zv_rendre_dlazdice (render_id, x, y, data) VALUES (1, 0, 0, x'00')", ""},
      {"INSERT INTO zv_rendre_dlazdice (render_id, x, y, data) VALUES (1, 0, 0, x'01')",
       "UNIQUE constraint failed: zv_rendre_dlazdice.render_id, zv_rendre_dlazdice.x, "
       "zv_rendre_dlazdice.y"},
      {"INSERT INTO zv_ifc_objekty (model_id, guid, trieda, poradie, fragment) "
       "VALUES (1, 'g', 'IFCMEMBER', 1, '')",
       ""},
      {"INSERT INTO zv_ifc_objekty (model_id, guid, trieda, poradie, fragment) "
       "VALUES (1, 'g', 'IFCBEAM', 2, '')",
       "UNIQUE constraint failed: zv_ifc_objekty.model_id, zv_ifc_objekty.guid"},
      {"INSERT INTO zv_poznamky (nazov) VALUES ('n')", "NOT NULL constraint failed: zv_poznamky.text"},
  };
  for (const auto& p : vlozenia) {
    SCOPED_TRACE(p.sql);
    auto r = vykonajSql(db->get(), p.sql);
    // Looks at the first character, because comparing the pointer with "" would compare addresses
    // and not text.
    if (*p.chyba == '\0') {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), p.chyba);
    }
  }

  struct Predvolba {
    const char* insert;
    const char* select;  // one value of the row just inserted
    const char* hodnota;
  };
  // The tables filled here got no rows from the statements above, so a SELECT without WHERE reads
  // the row just inserted. Zero defaults are tested as "sklon = 0", which yields 1 whether the
  // value is stored as 0 or 0.0. The last two entries insert nothing and pin that these tables
  // have no updated column.
  const Predvolba predvolby[] = {
      {"INSERT INTO zv_linie (nazov) VALUES ('l')", "SELECT typ FROM zv_linie", "kresba"},
      {"INSERT INTO zv_plochy (nazov) VALUES ('p')", "SELECT typ FROM zv_plochy", "kresba"},
      {"INSERT INTO zv_prvky (typ) VALUES ('strom')", "SELECT povod FROM zv_prvky", "rucne"},
      {"INSERT INTO zv_stromy (nazov) VALUES ('s')", "SELECT povod FROM zv_stromy", "rucne"},
      {"INSERT INTO zv_rendre (nazov) VALUES ('r')", "SELECT sklon = 0 FROM zv_rendre", "1"},
      {"INSERT INTO zv_rezy (cx, cy, cz, sx, sy, sz) VALUES (1, 2, 3, 4, 5, 6)",
       "SELECT sklon = 0 FROM zv_rezy", "1"},
      {"INSERT INTO zv_orezy (nazov, cx, cy, cz, sx, sy, sz) VALUES ('o', 1, 2, 3, 4, 5, 6)",
       "SELECT rot = 0 FROM zv_orezy", "1"},
      {"", "SELECT count(*) FROM pragma_table_info('zv_prilohy') WHERE name = 'updated'", "0"},
      {"", "SELECT count(*) FROM pragma_table_info('zv_rendre') WHERE name = 'updated'", "0"},
  };
  for (const auto& p : predvolby) {
    SCOPED_TRACE(p.select);
    if (*p.insert != '\0') {
      ASSERT_TRUE(vykonajSql(db->get(), p.insert));
    }
    auto q = Prikaz::Priprav(db->get(), p.select);
    ASSERT_TRUE(q) << q.error().Text();
    ASSERT_TRUE(q->Krok().value_or(false));
    EXPECT_EQ(q->Text(0), p.hodnota);
  }

  // A row written without its time stamps gets the current UTC time with milliseconds.
  auto q = Prikaz::Priprav(db->get(), "SELECT created, updated FROM zv_body WHERE fid = 1");
  ASSERT_TRUE(q && q->Krok().value_or(false));
  for (int i : {0, 1}) {
    EXPECT_TRUE(RE2::FullMatch(q->Text(i), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")) << q->Text(i);
  }
}

// Walks through three refusals, from the cheapest check to the last step of the creation, and
// looks at the folder after each.
TEST(Vytvor, OdmietnutiaNechajuPriecinokPrazdny) {
  DocasnyPriecinok d;
  auto s = Sluzba::Nova(d.Cesta());
  auto zle = s->Vytvor("../x.zvp", "", "p");
  ASSERT_FALSE(zle);
  EXPECT_EQ(zle.error().Text(), "neplatné meno: \"../x.zvp\"");
  EXPECT_FALSE(std::filesystem::exists(d / "../x.zvp"));

  s->PovolZapis = false;
  auto ro = s->Vytvor("a.zvp", "", "p");
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().Text(), "zápis nie je povolený");
  EXPECT_EQ(StatusChyby(ro.error()), 400);
  EXPECT_TRUE(std::filesystem::is_empty(d.Cesta()));

  // A failure at the last step (a folder holds the name) leaves no temporary file either.
  s->PovolZapis = true;
  // A folder under the target name does not count as an existing file, so the result is a plain
  // failure with status 500 and not the 409 of a duplicate.
  std::filesystem::create_directory(d / "Dir.zvp");
  auto priecinok = s->Vytvor("Dir.zvp", "", "p");
  ASSERT_FALSE(priecinok);
  EXPECT_EQ(StatusChyby(priecinok.error()), 500);
  EXPECT_TRUE(std::filesystem::is_empty(d / "Dir.zvp"));
  // The one entry left is Dir.zvp itself, so a forgotten temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.Cesta()), {}), 1);
}

// A folder in which this process may not create files: a read-only folder for an ordinary user;
// root passes permission bits, so there a sysfs folder stands in. "" when neither works here.
std::string priecinokBezZapisu(const DocasnyPriecinok& d) {
  if (::geteuid() != 0) {
    // Replaces the permission bits: the folder can still be listed and entered, but nothing can be
    // created in it.
    std::filesystem::permissions(d.Cesta(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_exec);
    return d.Cesta();
  }
  // Tries a real creation, since root's rights can't be told from the permission bits. If it
  // succeeds, the probe file is removed and the folder is no use for the test.
  int fd = ::open("/sys/zvp-skuska.zvp", O_CREAT | O_RDWR, 0644);
  if (fd >= 0) {
    ::close(fd);
    ::unlink("/sys/zvp-skuska.zvp");
    return "";
  }
  // Just a refusal for lack of rights qualifies; another error, such as a missing /sys, would make
  // the service fail for a different reason than the test expects.
  return errno == EACCES || errno == EPERM ? "/sys" : "";
}

TEST(Vytvor, PriecinokBezPrava) {
  DocasnyPriecinok d;
  const std::string dir = priecinokBezZapisu(d);
  if (dir.empty()) GTEST_SKIP() << "no folder without write access is available here";
  auto s = Sluzba::Nova(dir);
  auto r = s->Vytvor("Projekt.zvp", "", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "nedá sa písať do " + dir + " — presuň zákazku do vlastného priečinka");
  // Missing rights are reported as 400 because the user can cure them by moving the folder, as the
  // message says.
  EXPECT_EQ(StatusChyby(r.error()), 400);
  EXPECT_FALSE(std::filesystem::exists(dir + "/Projekt.zvp"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/Projekt.zvp.tmp"));
}

TEST(Vytvor, DvaNaRazJedenSubor) {
  DocasnyPriecinok d;
  auto s = Sluzba::Nova(d.Cesta());
  // Both results start as an error, so a thread that never stored its outcome can't pass for a
  // success.
  Vysledok<OdpovedVytvor> a = zaklad::Zlyhanie(Chyba("nespustené"));
  Vysledok<OdpovedVytvor> b = a;
  // Each thread writes to its own variable, and the joins below order those writes before the
  // reads.
  std::thread t1([&] { a = s->Vytvor("Spolu.zvp", "", "p"); });
  std::thread t2([&] { b = s->Vytvor("Spolu.zvp", "", "p"); });
  t1.join();
  t2.join();
  // Exactly one of the two has to succeed; two successes or two failures both stop the test.
  ASSERT_NE(a.has_value(), b.has_value());
  const Chyba& prehra = a ? b.error() : a.error();
  EXPECT_EQ(prehra.Text(), "zvp už existuje: Spolu.zvp");
  EXPECT_EQ(StatusChyby(prehra), 409);
  // The file carries the winner's UUID, so the loser did not overwrite it after the winner had
  // reported success.
  EXPECT_EQ(precitaj(d / "Spolu.zvp").meta["zvp_uuid"], a ? a->ZvpUUID : b->ZvpUUID);
  EXPECT_FALSE(std::filesystem::exists(d / "Spolu.zvp.tmp"));
}

TEST(OtvorNaZapis, ZnakyUriAMenoNieDatabazy) {
  DocasnyPriecinok d;
  // '?', '#' and '%' belong to the file name, not to the URI's query or fragment.
  const std::string meno = d / "a?mode=ro#x%41.zvp";
  {
    // If the name leaked into the URI, "mode=ro" would make the CREATE TABLE below fail, and "%41"
    // would turn into "A" and put the file under another name.
    auto db = otvorNaZapis(meno);
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(vykonajSql(db->get(), "CREATE TABLE t (a)"));
  }
  EXPECT_TRUE(existuje(meno));
  EXPECT_FALSE(existuje(d.Cesta()));  // a folder is no file

  // SQLite does not read the file's header while opening it, so opening succeeds even on 4096
  // letters x; the first statement that needs the contents, inside Migruj, finds out.
  spolocne::ZapisSubor(d / "zle.zvp", std::string(4096, 'x'));
  auto db = otvorNaZapis(d / "zle.zvp");
  ASSERT_TRUE(db);
  auto m = Migruj(db->get(), SchemaSkript());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "file is not a database");
  EXPECT_EQ(StatusChyby(m.error()), 500);
}

}  // namespace
}  // namespace zvpsrv
