/*
 * Follows a write batch from its JSON text to the rows in a real .zvp file. The first tests take
 * the stages one at a time: decoding the operations, decoding base64, and checking columns while
 * turning JSON values into values that can be bound. The Davka tests then send whole batches
 * through the service, where an insert may publish its new key under a ref name for later
 * operations of the same batch. A batch is one unit: when an operation fails, the earlier ones are
 * undone as well. The last tests cover what a write sets off elsewhere, namely cascades, unlinking
 * and the tile layer registered for a render.
 */
#include "zvpsrv/zapis.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "spolocne/docasny_priecinok.h"
#include "zvpsrv/sluzba.h"

namespace zvpsrv {
namespace {

using spolocne::DocasnyPriecinok;
using zaklad::json;

// ---------------------------------------------------------------------------------------------
// Decoding of operations

TEST(DekodujOp, PrijateTvary) {
  // Member names are matched without regard to case, as "NAME", "Op" and "ID" show, and unknown
  // members are skipped, also inside the $ref object. A null counts as absent for id, ref and data
  // alike.
  auto z = DekodujPoziadavkuZapis(json::parse(R"({"NAME":"p.zvp","ops":[
      {"op":"insert","tabulka":"zv_body","ref":"a","data":{"nazov":"x"},"navyse":1},
      {"op":"update","tabulka":"zv_body","id":{"$ref":"a","ine":2},"data":null},
      {"Op":"delete","Tabulka":"zv_body","ID":-7,"ref":null},
      {"op":"delete","tabulka":"zv_body","id":null}]})"));
  ASSERT_TRUE(z) << z.error().Text();
  EXPECT_EQ(z->Name, "p.zvp");
  ASSERT_EQ(z->Ops.size(), 4u);
  EXPECT_EQ(z->Ops[0].Op, "insert");
  EXPECT_EQ(z->Ops[0].Ref, "a");
  EXPECT_EQ(z->Ops[0].Data, json::parse(R"({"nazov":"x"})"));
  // The reference is kept as a name at this stage; the number is filled in when the batch runs,
  // because the insert it points at has no key yet.
  EXPECT_EQ(z->Ops[1].IDRef, "a");
  EXPECT_FALSE(z->Ops[1].ID);
  EXPECT_TRUE(z->Ops[1].Data.empty());
  EXPECT_EQ(z->Ops[2].Op, "delete");
  EXPECT_EQ(z->Ops[2].ID, -7);
  EXPECT_TRUE(z->Ops[2].Ref.empty());
  EXPECT_FALSE(z->Ops[3].ID);
  EXPECT_TRUE(z->Ops[3].IDRef.empty());
}

TEST(DekodujOp, Odmietnutia) {
  struct Pripad {
    const char* op;
    // Empty means that just the kind of the error is checked, not its full wording.
    std::string sprava;
  };
  // A ref has to be a non-empty string, and an id either a whole number in the signed 64-bit range
  // or an object whose $ref is a string. 9223372036854775808 is one more than that range holds,
  // and "5" in quotes is not accepted as a number.
  const Pripad pripady[] = {
      {R"({"ref":""})", "ref musí byť neprázdny reťazec"},
      {R"({"ref":5})", "ref musí byť neprázdny reťazec"},
      {R"({"id":{"ref":"a"}})", "id: čakám číslo alebo {\"$ref\": meno}"},
      {R"({"id":{"$ref":7}})", "id: čakám číslo alebo {\"$ref\": meno}"},
      {R"({"id":1.5})",
       "id: čakám celé číslo (json: cannot unmarshal number 1.5 into Go value of type int64)"},
      {R"({"id":"5"})",
       "id: čakám celé číslo (json: cannot unmarshal string into Go value of type int64)"},
      {R"({"id":9223372036854775808})",
       "id: čakám celé číslo (json: cannot unmarshal number 9223372036854775808 into Go value "
       "of type int64)"},
      {R"({"op":1})", ""},
      {R"({"data":[1]})", ""},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.op);
    auto op = DekodujOp(json::parse(p.op));
    ASSERT_FALSE(op);
    if (!p.sprava.empty()) {
      EXPECT_EQ(op.error().Text(), p.sprava);
    } else {
      EXPECT_NE(op.error().Text().find("json: cannot unmarshal"), std::string::npos)
          << op.error().Text();
    }
  }
  // The largest key still decodes.
  auto op = DekodujOp(json::parse(R"({"id":9223372036854775807})"));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->ID, INT64_MAX);
}

// ---------------------------------------------------------------------------------------------
// Base64 columns

TEST(Base64, ZnakyADekoder) {
  struct Pripad {
    std::string vstup;
    std::string bajty;   // when accepted
    std::string sprava;  // "" = accepted
  };
  // Two checks take turns. A character outside the standard alphabet is named with its byte
  // position, and the URL-safe "-", line breaks and trailing spaces count as such. Padding and
  // length faults come from the decoder: in "aG=sbG8=" the "=" is a valid character in the wrong
  // place, byte 2, and the seven characters of "aGVsbG8" leave the group that starts at byte 4
  // incomplete. The entry "AAEC/w==" decodes to the bytes 00 01 02 FF, so zero bytes survive.
  const Pripad pripady[] = {
      {"", "", ""},
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4), ""},
      {"aGVsbG8=", "hello", ""},
      {"aGVs\nbG8=", "", "data: neplatný base64 (znak '\\n' na pozícii 4)"},
      {"aGVsbG8= ", "", "data: neplatný base64 (znak ' ' na pozícii 8)"},
      {"aGé=", "", "data: neplatný base64 (znak 'é' na pozícii 2)"},
      {"aGVs-G8=", "", "data: neplatný base64 (znak '-' na pozícii 4)"},
      {"aG=sbG8=", "", "data: neplatný base64 (illegal base64 data at input byte 2)"},
      {"A", "", "data: neplatný base64 (illegal base64 data at input byte 0)"},
      {"aGVsbG8", "", "data: neplatný base64 (illegal base64 data at input byte 4)"},
      {"aGVsbG8==", "", "@"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.vstup);
    auto b = dekodujBase64(p.vstup);
    if (p.sprava.empty()) {
      ASSERT_TRUE(b) << b.error().Text();
      EXPECT_EQ(b->data, p.bajty);
      continue;
    }
    ASSERT_FALSE(b);
    // A client error has to be inside, otherwise bad input from the caller would be answered with
    // status 500.
    ASSERT_NE(b.error().Najdi<ChybaKlienta>(), nullptr);
    // For "@" the start of the message is compared and the reported position is left open.
    if (p.sprava == "@") {
      EXPECT_EQ(b.error().Text().rfind("data: neplatný base64 (illegal base64 data", 0), 0u)
          << b.error().Text();
    } else {
      EXPECT_EQ(b.error().Text(), p.sprava);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Column checks and value conversion

TEST(Hodnoty, KontrolaStlpcovAPrevodHodnot) {
  // The second member is the key column. It is part of the column set, yet a batch may not write
  // it, as the fid case below shows.
  const StlpceTabulky body{{"fid", "geom", "cislo", "nazov", "kod", "created", "updated"}, "fid"};
  const StlpceTabulky dlazdice{{"id", "render_id", "x", "y", "data"}, "id"};
  // Stands for a batch in which an earlier insert with ref "r" received the key 42.
  const Odkazy odkazy{{"r", 42}};

  auto h = hodnoty("zv_rendre_dlazdice", dlazdice,
                   json::parse(R"({"y":2.5,"x":true,"render_id":{"$ref":"r"},"data":"AAE="})"),
                   odkazy);
  ASSERT_TRUE(h) << h.error().Text();
  // The names come out in alphabetical order, not in the order of the request, and the values run
  // parallel to them: position 0 is data, 1 render_id, 2 x and 3 y.
  EXPECT_EQ(h->mena, (std::vector<std::string>{"data", "render_id", "x", "y"}));
  ASSERT_EQ(h->hodnoty.size(), 4u);
  EXPECT_EQ(std::get<Bajty>(h->hodnoty[0]).data, std::string("\x00\x01", 2));
  // A resolved reference is a 64-bit integer and true becomes the integer 1, while a JSON number
  // becomes a double even when it is whole, as 1001 does further down.
  EXPECT_EQ(std::get<std::int64_t>(h->hodnoty[1]), 42);
  EXPECT_EQ(std::get<std::int64_t>(h->hodnoty[2]), 1);
  EXPECT_EQ(std::get<double>(h->hodnoty[3]), 2.5);

  auto t = hodnoty("zv_body", body,
                   json::parse(R"({"cislo":1001,"kod":null,"nazov":{"$text":["rez_",{"$ref":"r"},"_"]}})"),
                   odkazy);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(std::get<double>(t->hodnoty[0]), 1001.0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(t->hodnoty[1]));
  // The parts of $text are joined with the key written in decimal: "rez_", then 42, then "_".
  EXPECT_EQ(std::get<std::string>(t->hodnoty[2]), "rez_42_");

  struct Pripad {
    const char* tabulka;
    const char* data;
    std::string sprava;
  };
  // Column names must match exactly, so "Nazov" is as unknown as "nic". A $ref that is not a
  // string is still reported as an unknown name, here '5'. In the blob column the markers are
  // resolved before the base64 check: a $ref yields a number and is refused, while the parts "QQ"
  // and "==" join into the valid text "QQ==".
  const Pripad pripady[] = {
      {"zv_body", R"({"fid":1})", "neznámy/zakázaný stĺpec 'fid' v zv_body"},
      {"zv_body", R"({"nic":1})", "neznámy/zakázaný stĺpec 'nic' v zv_body"},
      {"zv_body", R"({"Nazov":"a"})", "neznámy/zakázaný stĺpec 'Nazov' v zv_body"},
      {"zv_body", R"({"geom":null})",
       "geom: čakám {typ: point|linestring|polygon, body: [[Y,X,H],…]}"},
      {"zv_body", R"({"nazov":{"$ref":"x"}})",
       "neznámy odkaz $ref 'x' (insert s týmto ref musí byť skôr v dávke)"},
      {"zv_body", R"({"nazov":{"$ref":5}})",
       "neznámy odkaz $ref '5' (insert s týmto ref musí byť skôr v dávke)"},
      {"zv_body", R"({"nazov":{"$text":"a"}})", "$text musí byť zoznam častí"},
      {"zv_body", R"({"nazov":{"$text":["a",1]}})", "$text: časť musí byť reťazec alebo {$ref}"},
      {"zv_body", R"({"nazov":{"$text":[{"$ref":"r","b":1}]}})",
       "$text: časť musí byť reťazec alebo {$ref}"},
      {"zv_body", R"({"nazov":{"$text":[{"$ref":"q"}]}})",
       "neznámy odkaz $ref 'q' (insert s týmto ref musí byť skôr v dávke)"},
      {"zv_rendre_dlazdice", R"({"data":5})", "data: data čaká base64 reťazec"},
      {"zv_rendre_dlazdice", R"({"data":{"$ref":"r"}})", "data: data čaká base64 reťazec"},
      {"zv_rendre_dlazdice", R"({"data":{"$text":["QQ","=="]}})", ""},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.data);
    auto r = hodnoty(p.tabulka, std::string(p.tabulka) == "zv_body" ? body : dlazdice,
                     json::parse(p.data), odkazy);
    if (p.sprava.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), p.sprava);
    EXPECT_NE(r.error().Najdi<ChybaKlienta>(), nullptr);
  }
  // Other one-member objects and lists pass unchanged; only binding them fails.
  auto ine = rozriesOdkaz(json::parse(R"({"a":1})"), odkazy);
  ASSERT_TRUE(ine);
  EXPECT_TRUE(std::holds_alternative<Nezviazatelna>(*ine));
}

// ---------------------------------------------------------------------------------------------
// Batches against a real sidecar

// Rows of a query as texts ("NULL" for NULL), read with a connection of its own.
std::vector<std::vector<std::string>> dotaz(const std::string& cesta, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> o;
  // Read-only, so looking at the file can't change the bytes that odmietnute compares. The handle
  // is closed after a failed open too, because SQLite may hand one out even then.
  if (sqlite3_open_v2(cesta.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "open " << cesta;
    return o;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return o;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> r;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // The pointer is valid only until the next step, so the text is copied into the row. SQLite
      // converts other types on the way, which is why a real number reads like "1001.0".
      const auto* t = sqlite3_column_text(st, i);
      r.push_back(t == nullptr ? "NULL" : reinterpret_cast<const char*>(t));
    }
    o.push_back(std::move(r));
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // an open statement.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return o;
}

// A result without rows gets a marker text of its own, so it can't be mistaken for a NULL, which
// dotaz gives as "NULL".
std::string jedna(const std::string& cesta, const std::string& sql) {
  auto r = dotaz(cesta, sql);
  return r.empty() || r[0].empty() ? "<žiadny riadok>" : r[0][0];
}

// Gives each test a fresh folder with an empty p.zvp made by the real service, so keys start at 1
// and no rows carry over between tests.
class Davka : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = Sluzba::Nova(dir_.Cesta());
    auto v = s_->Vytvor("p.zvp", "", "11111111-2222-4333-8444-555555555555");
    ASSERT_TRUE(v) << v.error().Text();
    cesta_ = dir_ / "p.zvp";
  }

  // Runs a batch given as the JSON list of its operations.
  zaklad::Vysledok<std::vector<std::optional<std::int64_t>>> zapis(const std::string& ops,
                                                                   const std::string& meno =
                                                                       "p.zvp") {
    // Passes the list through the same decoder as the first tests and so yields structured
    // operations. The result has one entry per operation: the new key for an insert, and nothing
    // for an update.
    auto z = DekodujPoziadavkuZapis(json{{"name", meno}, {"ops", json::parse(ops)}});
    EXPECT_TRUE(z) << z.error().Text();
    if (!z) return zaklad::Zlyhanie(z.error());
    return s_->Zapis(z->Name, z->Ops);
  }
  std::string q(const std::string& sql) { return jedna(cesta_, sql); }

  // Expects the batch to be refused with the message and status, leaving the file's bytes as
  // they were.
  void odmietnute(const std::string& ops, const std::string& sprava, int status = 400) {
    SCOPED_TRACE(ops);
    // The whole file is read before and after, so even a change that left the rows alike would be
    // noticed.
    const std::string pred = spolocne::CitajSubor(cesta_);
    auto r = zapis(ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), sprava);
    EXPECT_EQ(StatusChyby(r.error()), status);
    // Compared inside EXPECT_TRUE so that a difference does not print the whole binary file.
    EXPECT_TRUE(spolocne::CitajSubor(cesta_) == pred) << "the file changed";
  }

  // Declared first and therefore destroyed last, after the service that works in this folder.
  DocasnyPriecinok dir_;
  std::unique_ptr<Sluzba> s_;
  std::string cesta_;
};

// Follows one key through a batch: the render's insert publishes it as "r", the tile stores it in
// render_id, and the update uses it twice, to find the row and to build the text "rez_" plus the
// key.
TEST_F(Davka, OdkazyVDavke) {
  auto r = zapis(R"([
      {"op":"insert","tabulka":"zv_rendre","ref":"r","data":{"nazov":"R"}},
      {"op":"insert","tabulka":"zv_rendre_dlazdice","data":{"render_id":{"$ref":"r"},"x":0,"y":0,"data":"AAE="}},
      {"op":"update","tabulka":"zv_rendre","id":{"$ref":"r"},"data":{"typ":{"$text":["rez_",{"$ref":"r"}]}}}])");
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 3u);
  ASSERT_TRUE((*r)[0] && (*r)[1]);
  // An update creates no row, so its slot stays empty, but the slot is there and the positions
  // keep matching the operations.
  EXPECT_FALSE((*r)[2]);
  const std::string k = std::to_string(*(*r)[0]);
  EXPECT_EQ(q("SELECT render_id FROM zv_rendre_dlazdice WHERE id = " + std::to_string(*(*r)[1])),
            k);
  EXPECT_EQ(q("SELECT hex(data) FROM zv_rendre_dlazdice"), "0001");
  EXPECT_EQ(q("SELECT typ FROM zv_rendre WHERE id = " + k), "rez_" + k);

  // References live only inside their batch.
  odmietnute(R"([{"op":"insert","tabulka":"zv_body","data":{"nazov":"a"}},
                 {"op":"update","tabulka":"zv_rendre","id":{"$ref":"r"},"data":{"typ":"x"}}])",
             "neznámy odkaz $ref 'r' (insert s týmto ref musí byť skôr v dávke)");
  // A second insert under the same name fails and takes the first one with it.
  odmietnute(R"([{"op":"insert","tabulka":"zv_body","ref":"a","data":{"nazov":"a"}},
                 {"op":"insert","tabulka":"zv_body","ref":"a","data":{"nazov":"b"}}])",
             "ref 'a' je v dávke dvakrát");
  // The first operation of both refused batches was a valid insert, so zero rows show that it was
  // undone.
  EXPECT_EQ(q("SELECT count(*) FROM zv_body"), "0");
}

TEST_F(Davka, OdmietnutiaNechavajuSuborTakyAkoBol) {
  const std::string bod = R"({"typ":"point","body":[[-600000,-1200000,300]]})";
  struct Pripad {
    std::string ops;
    std::string sprava;
    // No entry below overrides this, so constraint and binding errors from SQLite are the client's
    // fault too and not a 500.
    int status = 400;
  };
  // Table and operation names are matched exactly, unlike the member names of the JSON: "ZV_BODY"
  // and "INSERT" are refused. Where two faults meet, the table shows which one is reported: the
  // delete with data has no id either, but the unknown column comes first. Objects and lists that
  // are no reference pass the column check and fail when they are bound, hence the longer "SQLite:
  // sql:" texts. The two inserts with cislo "7" collide in the unique index on that column.
  const Pripad pripady[] = {
      {R"([{"op":"insert","tabulka":"zv_meta","data":{"kluc":"a","hodnota":"b"}}])",
       "tabuľka 'zv_meta' sa cez API nezapisuje"},
      {R"([{"op":"insert","tabulka":"gpkg_contents","data":{"table_name":"a"}}])",
       "tabuľka 'gpkg_contents' sa cez API nezapisuje"},
      {R"([{"op":"insert","tabulka":"ZV_BODY","data":{"nazov":"a"}}])",
       "tabuľka 'ZV_BODY' sa cez API nezapisuje"},
      {R"([{"op":"update","tabulka":"zv_body","id":1,"ref":"a","data":{"nazov":"a"}}])",
       "ref patrí len insertu"},
      {R"([{"op":"insert","tabulka":"zv_body","data":{"NAZOV":"a"}}])",
       "neznámy/zakázaný stĺpec 'NAZOV' v zv_body"},
      {R"([{"op":"insert","tabulka":"zv_body","data":{"fid":5}}])",
       "neznámy/zakázaný stĺpec 'fid' v zv_body"},
      {R"([{"op":"delete","tabulka":"zv_body","data":{"x":1}}])",
       "neznámy/zakázaný stĺpec 'x' v zv_body"},
      {R"([{"op":"delete","tabulka":"zv_body"}])", "delete: chýba číselné id"},
      {R"([{"op":"insert","tabulka":"zv_body"}])", "insert bez data"},
      {R"([{"op":"update","tabulka":"zv_body","data":{"nazov":"a"}}])",
       "update: chýba číselné id"},
      {R"([{"op":"update","tabulka":"zv_body","id":1}])", "update bez data"},
      {R"([{"op":"upsert","tabulka":"zv_body","data":{"nazov":"a"}}])",
       "neznámy op 'upsert' (insert|update|delete)"},
      {R"([{"op":"INSERT","tabulka":"zv_body","data":{"nazov":"a"}}])",
       "neznámy op 'INSERT' (insert|update|delete)"},
      {R"([{"op":"insert","tabulka":"zv_body","data":{"geom":null}}])",
       "geom: čakám {typ: point|linestring|polygon, body: [[Y,X,H],…]}"},
      // a later failure takes the earlier operations with it
      {R"([{"op":"insert","tabulka":"zv_body","data":{"geom":)" + bod + R"(}},
           {"op":"insert","tabulka":"zv_prilohy","data":{"objekt_tabulka":"zv_body","objekt_fid":1,"mime":"a","data":"A"}}])",
       "data: neplatný base64 (illegal base64 data at input byte 0)"},
      {R"([{"op":"insert","tabulka":"zv_body","data":{"cislo":"7"}},
           {"op":"insert","tabulka":"zv_body","data":{"cislo":"7"}}])",
       "SQLite: UNIQUE constraint failed: zv_body.cislo"},
      {R"([{"op":"insert","tabulka":"zv_prilohy","data":{"objekt_tabulka":"zv_body","objekt_fid":1,"data":""}}])",
       "SQLite: NOT NULL constraint failed: zv_prilohy.mime"},
      {R"([{"op":"insert","tabulka":"zv_body","data":{"nazov":{"a":1}}}])",
       "SQLite: sql: converting argument $1 type: unsupported type map[string]interface {}, a "
       "map"},
      {R"([{"op":"insert","tabulka":"zv_body","data":{"nazov":[1]}}])",
       "SQLite: sql: converting argument $1 type: unsupported type []interface {}, a slice"},
  };
  // The cases share one file, which works because a refused batch leaves nothing behind for the
  // next one to trip over.
  for (const auto& p : pripady) odmietnute(p.ops, p.sprava, p.status);
  EXPECT_EQ(q("SELECT count(*) FROM zv_body"), "0");
}

TEST_F(Davka, SluzbaOdmietaPredOtvorenim) {
  // An empty batch is refused and not treated as a success with nothing to do.
  auto prazdna = s_->Zapis("p.zvp", {});
  ASSERT_FALSE(prazdna);
  EXPECT_EQ(prazdna.error().Text(), "ops musí byť neprázdny zoznam");
  const std::string op = R"([{"op":"insert","tabulka":"zv_body","data":{"nazov":"a"}}])";
  auto chyba = zapis(op, "nie.zvp");
  ASSERT_FALSE(chyba);
  EXPECT_EQ(chyba.error().Text(), "zvp neexistuje: nie.zvp");
  EXPECT_EQ(StatusChyby(chyba.error()), 404);
  // Opening for writing could create the file, so the missing name has to be noticed before that.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nie.zvp"));
  auto meno = zapis(op, "../p.zvp");
  ASSERT_FALSE(meno);
  EXPECT_EQ(meno.error().Text(), "neplatné meno: \"../p.zvp\"");
  // The batch itself is valid, so the refusal comes from the switch alone.
  s_->PovolZapis = false;
  auto len = zapis(op);
  ASSERT_FALSE(len);
  EXPECT_EQ(len.error().Text(), "tento viewer je len na prezeranie");
  EXPECT_EQ(StatusChyby(len.error()), 400);
}

// Pins how JSON types arrive in columns, and how updated is stamped by an update.
TEST_F(Davka, HodnotyPodlaTypuJsonAUpdated) {
  auto r = zapis(R"([
      {"op":"insert","tabulka":"zv_body","data":{"cislo":1001,"nazov":"x","created":"2001-01-01T00:00:00Z"}},
      {"op":"insert","tabulka":"zv_body","data":{"cislo":"1002","kod":true}},
      {"op":"insert","tabulka":"zv_prilohy","data":{"objekt_tabulka":"zv_body","objekt_fid":1,"mime":"text/plain","data":"aGk="}}])");
  ASSERT_TRUE(r) << r.error().Text();
  // The number 1001 is bound as a double and this column keeps it as "1001.0", while the string
  // "1002" stays as sent. A caller who wants a point number without the ".0" has to send it as
  // text.
  EXPECT_EQ(q("SELECT cislo FROM zv_body WHERE fid = 1"), "1001.0");
  EXPECT_EQ(q("SELECT cislo FROM zv_body WHERE fid = 2"), "1002");
  EXPECT_EQ(q("SELECT kod FROM zv_body WHERE fid = 2"), "1");
  EXPECT_EQ(q("SELECT created FROM zv_body WHERE fid = 1"), "2001-01-01T00:00:00Z");
  // objekt_fid was sent as a JSON number and bound as a double, but the column's integer affinity
  // stores 1.0 as the integer 1. "aGk=" is base64 for "hi", stored as a blob.
  EXPECT_EQ(q("SELECT typeof(objekt_fid) || ' ' || typeof(data) || ' ' || data FROM zv_prilohy"),
            "integer blob hi");

  const std::string pred = q("SELECT updated FROM zv_body WHERE fid = 1");
  // The second update goes to a table without an updated column, so the stamp must not be added
  // there or the statement would fail. The third matches no row, which is no error.
  auto u = zapis(R"([
      {"op":"update","tabulka":"zv_body","id":1,"data":{"nazov":"y","updated":"stare"}},
      {"op":"update","tabulka":"zv_prilohy","id":1,"data":{"nazov":"n"}},
      {"op":"update","tabulka":"zv_body","id":999,"data":{"nazov":"nic"}}])");
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->size(), 3u);
  EXPECT_FALSE((*u)[0]);
  // A stamp such as 2001-01-01T00:00:00Z has 20 characters, while the schema's default with
  // milliseconds has 24, so the length shows which form was written. It also rules out the "stare"
  // that the request sent.
  const std::string po = q("SELECT updated FROM zv_body WHERE fid = 1");
  EXPECT_NE(po, pred);
  // whole UTC seconds, the server's stamp winning over the one sent
  EXPECT_EQ(po.size(), 20u) << po;
  EXPECT_EQ(po.back(), 'Z');
  EXPECT_EQ(q("SELECT nazov FROM zv_body WHERE fid = 1"), "y");
  EXPECT_EQ(q("SELECT nazov FROM zv_prilohy WHERE id = 1"), "n");
}

// Sets up one point with a view, an attachment and an annotation, plus unrelated rows beside them,
// and deletes the point in the same batch. Views and attachments name their owner by the pair
// objekt_tabulka and objekt_fid, so both parts have to match for a row to go.
TEST_F(Davka, MazanieBoduSKaskadamiAOdpojenim) {
  auto r = zapis(R"([
      {"op":"insert","tabulka":"zv_body","ref":"b","data":{"nazov":"bod"}},
      {"op":"insert","tabulka":"zv_body","ref":"iny","data":{"nazov":"iny"}},
      {"op":"insert","tabulka":"zv_pohlady","ref":"v","data":{"nazov":"v","stav":"v1&","objekt_tabulka":"zv_body","objekt_fid":{"$ref":"b"}}},
      {"op":"insert","tabulka":"zv_pohlady","data":{"nazov":"volny","stav":"v1&"}},
      {"op":"insert","tabulka":"zv_prilohy","data":{"objekt_tabulka":"zv_body","objekt_fid":{"$ref":"b"},"mime":"a","data":""}},
      {"op":"insert","tabulka":"zv_prilohy","data":{"objekt_tabulka":"zv_body","objekt_fid":{"$ref":"iny"},"mime":"a","data":""}},
      {"op":"insert","tabulka":"zv_rendre","data":{"pohlad_id":{"$ref":"v"}}},
      {"op":"insert","tabulka":"zv_anotacie","data":{"typ":"bod","body_fid":{"$ref":"b"}}},
      {"op":"delete","tabulka":"zv_body","id":{"$ref":"b"}}])");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(q("SELECT group_concat(nazov) FROM zv_body"), "iny");
  EXPECT_EQ(q("SELECT group_concat(nazov) FROM zv_pohlady"), "volny");
  EXPECT_EQ(q("SELECT count(*) FROM zv_prilohy"), "1");
  // Two steps lie behind this: the point takes its view along, and the removal of the view sets
  // pohlad_id to NULL in the render, which itself stays.
  EXPECT_EQ(q("SELECT count(*) FROM zv_rendre WHERE pohlad_id IS NULL"), "1");
  EXPECT_EQ(q("SELECT count(*) FROM zv_anotacie WHERE body_fid IS NULL"), "1");

  // Deleting a view unlinks the renders but keeps what is attached to it; deleting an
  // attachment touches nothing else; a delete that matches nothing succeeds.
  auto v = zapis(R"([
      {"op":"insert","tabulka":"zv_pohlady","ref":"v","data":{"nazov":"w","stav":"v1&"}},
      {"op":"insert","tabulka":"zv_prilohy","ref":"p","data":{"objekt_tabulka":"zv_pohlady","objekt_fid":{"$ref":"v"},"mime":"a","data":""}},
      {"op":"insert","tabulka":"zv_rendre","data":{"pohlad_id":{"$ref":"v"}}},
      {"op":"delete","tabulka":"zv_pohlady","id":{"$ref":"v"}},
      {"op":"delete","tabulka":"zv_body","id":12345}])");
  ASSERT_TRUE(v) << v.error().Text();
  // Attachments of a view survive it, unlike those of a point, so a cleanup by owner must not be
  // extended to other tables without changing this rule.
  EXPECT_EQ(q("SELECT count(*) FROM zv_prilohy WHERE objekt_tabulka = 'zv_pohlady'"), "1");
  EXPECT_EQ(q("SELECT count(*) FROM zv_rendre WHERE pohlad_id IS NOT NULL"), "0");
}

// Two models are filled so that the cascade has something to spare: the objects "a" and "b" belong
// to the deleted model and go, while "c" belongs to the other one and stays.
TEST_F(Davka, MazanieModeluIfcZmazeJehoObjekty) {
  auto r = zapis(R"([
      {"op":"insert","tabulka":"zv_ifc_model","ref":"m","data":{"nazov":"krov","schema_ifc":"IFC4","projekt_guid":"g"}},
      {"op":"insert","tabulka":"zv_ifc_model","ref":"m2","data":{"nazov":"iny","schema_ifc":"IFC4","projekt_guid":"h"}},
      {"op":"insert","tabulka":"zv_ifc_objekty","data":{"model_id":{"$ref":"m"},"guid":"a","trieda":"IFCBEAM","poradie":1,"fragment":"#1"}},
      {"op":"insert","tabulka":"zv_ifc_objekty","data":{"model_id":{"$ref":"m"},"guid":"b","trieda":"IFCBEAM","poradie":2,"fragment":"#2"}},
      {"op":"insert","tabulka":"zv_ifc_objekty","data":{"model_id":{"$ref":"m2"},"guid":"c","trieda":"IFCBEAM","poradie":1,"fragment":"#3"}},
      {"op":"delete","tabulka":"zv_ifc_model","id":{"$ref":"m"}}])");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(q("SELECT group_concat(nazov) FROM zv_ifc_model"), "iny");
  EXPECT_EQ(q("SELECT group_concat(guid) FROM zv_ifc_objekty"), "c");
}

// A plan render: north-up, 1000 x 700 pixels in tiles of 256, 1 cm pixels.
const char* const kRender =
    R"({"op":"insert","tabulka":"zv_rendre","ref":"r","data":{"nazov":"Pôdorys","w":1000,"h":700,"dlazdica":256,"A":0.01,"B":0,"C":100.005,"D":0,"E":-0.01,"F":200.995,"mm_px":10,"dir":"-z","rot":0,"gpkg":1}})";

// Creates a render with tiles, pyramid levels, depth tiles and two rows that refer to it, checks
// the GeoPackage layer that comes with it, then deletes the render and checks that the layer is
// gone.
TEST_F(Davka, RenderDostaneVrstvuDlazdicAMazanieJuOdstrani) {
  auto r = zapis(std::string("[") + kRender + R"(,
      {"op":"insert","tabulka":"zv_rendre_dlazdice","data":{"render_id":{"$ref":"r"},"x":0,"y":0,"data":"AAE="}},
      {"op":"insert","tabulka":"zv_rendre_lod","data":{"render_id":{"$ref":"r"},"uroven":1,"x":0,"y":0,"data":"AAI="}},
      {"op":"insert","tabulka":"zv_rendre_lod","data":{"render_id":{"$ref":"r"},"uroven":5,"x":0,"y":0,"data":"AAM="}},
      {"op":"insert","tabulka":"zv_rendre_hlbka","data":{"render_id":{"$ref":"r"},"uroven":0,"x":0,"y":0,"data":"AAQ="}},
      {"op":"insert","tabulka":"zv_podlazia","data":{"podlazie":"1NP","render_id":{"$ref":"r"}}},
      {"op":"insert","tabulka":"zv_anotacie","data":{"typ":"kota","render_id":{"$ref":"r"}}}])");
  ASSERT_TRUE(r) << r.error().Text();
  const std::string k = std::to_string(*(*r)[0]);
  const std::string v = "rez_" + k;
  // C and F give the centre of the top left pixel, so the edges lie half a pixel further out:
  // 100.005 - 0.005 = 100 and 200.995 + 0.005 = 201. The size adds 1000 x 0.01 = 10 to the right
  // and 700 x 0.01 = 7 downwards, which gives 110 and 194.
  EXPECT_EQ(dotaz(cesta_, "SELECT data_type, identifier, description, min_x, min_y, max_x, "
                          "max_y, srs_id FROM gpkg_contents WHERE table_name = '" + v + "'"),
            (std::vector<std::vector<std::string>>{
                {"tiles", "Pôdorys (" + v + ")", "ZVP render " + k + ": Pôdorys (10 mm/px)",
                 "100.0", "194.0", "110.0", "201.0", "8353"}}));
  EXPECT_EQ(q("SELECT srs_id || ' ' || round(min_x, 6) || ' ' || round(max_y, 6) FROM "
              "gpkg_tile_matrix_set WHERE table_name = '" + v + "'"),
            "8353 100.0 201.0");
  // The tile counts are rounded up: 1000 / 256 gives 4 and 700 / 256 gives 3. Each lower zoom
  // halves the pixel counts and doubles the pixel size, so 500 x 350 needs 2 x 2 tiles and 250 x
  // 175 fits into one. That single tile is zoom 0, which makes the full resolution zoom 2.
  EXPECT_EQ(dotaz(cesta_, "SELECT zoom_level, matrix_width, matrix_height, tile_width, "
                          "tile_height, pixel_x_size, pixel_y_size FROM gpkg_tile_matrix WHERE "
                          "table_name = '" + v + "' ORDER BY zoom_level DESC"),
            (std::vector<std::vector<std::string>>{{"2", "4", "3", "256", "256", "0.01", "0.01"},
                                                   {"1", "2", "2", "256", "256", "0.02", "0.02"},
                                                   {"0", "1", "1", "256", "256", "0.04", "0.04"}}));
  // Level-0 tiles at the highest zoom, pyramid levels below it with shifted ids; a level past
  // the pyramid shows with a negative zoom.
  EXPECT_EQ(dotaz(cesta_, "SELECT id > 1000000000, zoom_level, hex(tile_data) FROM " + v +
                              " ORDER BY zoom_level DESC"),
            (std::vector<std::vector<std::string>>{
                {"0", "2", "0001"}, {"1", "1", "0002"}, {"1", "-3", "0003"}}));

  auto z = zapis(R"([{"op":"delete","tabulka":"zv_rendre","id":)" + k + "}]");
  ASSERT_TRUE(z) << z.error().Text();
  // The layer is an object of the database named after the render, so a leftover would still be
  // offered to GeoPackage readers although its tiles are gone.
  EXPECT_EQ(q("SELECT count(*) FROM sqlite_master WHERE name = '" + v + "'"), "0");
  for (const char* t : {"gpkg_contents", "gpkg_tile_matrix_set", "gpkg_tile_matrix"}) {
    EXPECT_EQ(q(std::string("SELECT count(*) FROM ") + t + " WHERE table_name = '" + v + "'"),
              "0")
        << t;
  }
  // The render and its three child tables are emptied, the depth tiles included.
  for (const char* t : {"zv_rendre", "zv_rendre_dlazdice", "zv_rendre_lod", "zv_rendre_hlbka"}) {
    EXPECT_EQ(q(std::string("SELECT count(*) FROM ") + t), "0") << t;
  }
  // Storeys and annotations are kept and lose just their link to the render.
  EXPECT_EQ(q("SELECT count(*) FROM zv_podlazia WHERE render_id IS NULL"), "1");
  EXPECT_EQ(q("SELECT count(*) FROM zv_anotacie WHERE render_id IS NULL"), "1");
}

TEST_F(Davka, RenderBezVrstvyANazvu) {
  // Not qualifying: inserted without a layer. Without a name: identifier rez_<k>.
  auto r = zapis(R"([
      {"op":"insert","tabulka":"zv_rendre","data":{"w":100,"h":100,"dlazdica":256,"A":0.01,"C":0,"E":-0.01,"F":0,"gpkg":1,"dir":"+x"}},
      {"op":"insert","tabulka":"zv_rendre","data":{"w":100,"h":100,"dlazdica":256,"A":0.01,"C":0,"E":-0.01,"F":0,"gpkg":1}},
      {"op":"delete","tabulka":"zv_rendre","id":1}])");
  // The first render has dir "+x" and gets no layer, yet deleting it works all the same. The
  // second leaves dir out and qualifies.
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(q("SELECT group_concat(table_name) FROM gpkg_contents WHERE data_type = 'tiles'"),
            "rez_2");
  // Without a name the description has an empty place between the colon and the bracket, hence the
  // two spaces, and the absent mm_px is printed as 0.
  EXPECT_EQ(q("SELECT identifier || '|' || description FROM gpkg_contents WHERE table_name = "
              "'rez_2'"),
            "rez_2|ZVP render 2:  (0 mm/px)");
}

}  // namespace
}  // namespace zvpsrv
