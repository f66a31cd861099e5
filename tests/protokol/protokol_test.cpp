/*
 * Checks the JSON exchanged between host and plug-ins by encoding values against exact strings and
 * by decoding hand-written text into fields. Arguments, results and event data travel as raw JSON
 * text inside the message types, so several expectations are about bytes rather than meaning.
 * Everything runs in memory and the tests share no state, so their order is free.
 */
#include "protokol/protokol.h"

#include <gtest/gtest.h>

namespace {

using namespace protokol;

TEST(Protokol, RiadokZiadosti) {
  // One compact line, one line feed, keys in order; no args key without arguments.
  Ziadost ping{.ID = 7, .Op = "ping", .Args = ""};
  EXPECT_EQ(*ping.Riadok(), "{\"id\":7,\"op\":\"ping\"}\n");
  // Arguments pass as they came, only the white space outside strings goes (a line stays one).
  auto r = Ziadost{.ID = 1, .Op = "flyTo", .Args = "{\n \"x\": 1.50, \"t\": \"a b\\n<\"\n}"}.Riadok();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "{\"id\":1,\"op\":\"flyTo\",\"args\":{\"x\":1.50,\"t\":\"a b\\n<\"}}\n");
  // Arguments that are not valid JSON make Riadok fail instead of producing a broken line, so its
  // result must be tested before use.
  Ziadost zla{.ID = 1, .Op = "x", .Args = "{nie"};
  EXPECT_FALSE(zla.Riadok());
  // Keys match in any case, so "ID" fills ID. Decoding leaves the arguments alone: "[1, 2]" keeps
  // the space that Riadok would remove.
  auto z = Ziadost::Dekoduj("{\"ID\":3,\"op\":\"echo\",\"args\":[1, 2]}");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->ID, 3);
  EXPECT_EQ(z->Args, "[1, 2]");
}

TEST(Protokol, SpravaSuroveHodnotyAPoradie) {
  auto s = Sprava::Dekoduj(
      "{\"neznamy\":{\"a\":[1]},\"Vysledok\":{\"b\" : 1.0e3, \"c\":\"\\u00e9\"},\"ok\":true,"
      "\"id\":5,\"data\":  [ true ]  }");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->ID, 5);
  EXPECT_EQ(s->OK, true);
  EXPECT_EQ(s->Vysledok, "{\"b\" : 1.0e3, \"c\":\"\\u00e9\"}");  // byte for byte
  EXPECT_EQ(s->Data, "[ true ]");
  EXPECT_FALSE(s->Chyba);

  auto n = Sprava::Dekoduj("{\"id\":null,\"udalost\":\"vyber\"}");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->ID);
  EXPECT_FALSE(n->OK);
  EXPECT_EQ(n->Udalost, "vyber");

  Sprava v;
  v.ID = 2;
  // A false OK is written out, while the untouched one in Sprava{} below gives no key, so unset
  // and false must stay distinct.
  v.OK = false;
  v.Chyba = Chyba{"E_X", "zlé", "0x80004005"};
  v.Data = "{\"z\" :1}";
  EXPECT_EQ(v.Koduj(),
            "{\"id\":2,\"ok\":false,\"chyba\":{\"kod\":\"E_X\",\"sprava\":\"zlé\","
            "\"hresult\":\"0x80004005\"},\"data\":{\"z\" :1}}");
  EXPECT_EQ(Sprava{}.Koduj(), "{}");

  // A known key with the wrong type fails the whole message; "5" in quotes is not converted to a
  // number.
  for (const char* zly : {"[1]", "{\"id\":\"5\"}", "{\"ok\":1}", "{\"chyba\":\"x\"}", "{", ""}) {
    EXPECT_FALSE(Sprava::Dekoduj(zly)) << zly;
  }
}

TEST(Protokol, ChybaATextovaForma) {
  Chyba c{"TIMEOUT", "plugin a neodpovedal", "0x1"};
  EXPECT_EQ(c.Error(), "TIMEOUT: plugin a neodpovedal");
  zaklad::Chyba e = AkoChyba(c);
  EXPECT_EQ(e.Text(), "TIMEOUT: plugin a neodpovedal");
  // The wrapper must keep the original error reachable, because the text form drops HResult and
  // only NajdiChybu can recover it.
  zaklad::Chyba obal = zaklad::Obalf(e, "identify zlyhal: {}", e);
  ASSERT_NE(NajdiChybu(obal), nullptr);
  EXPECT_EQ(NajdiChybu(obal)->HResult, "0x1");
  EXPECT_EQ((Chyba{"A", "b", ""}).Koduj(), "{\"kod\":\"A\",\"sprava\":\"b\"}");
}

TEST(Protokol, IdentifyAPingVynechavajuPrazdne) {
  EXPECT_EQ((Identify{.CAD = "", .Sluzba = "", .Verzia = "", .Protokol = 0, .Port = 0}).Koduj(),
            "{\"verzia\":\"\",\"protokol\":0}");
  EXPECT_EQ((Identify{.CAD = "ACAD", .Sluzba = "", .Verzia = "2.1", .Protokol = 1, .Port = 8080})
                .Koduj(),
            "{\"cad\":\"ACAD\",\"verzia\":\"2.1\",\"protokol\":1,\"port\":8080}");
  // Here cad is a flag and is written even when false; in Identify it is a string and vanishes
  // when empty.
  EXPECT_EQ((Ping{}).Koduj(), "{\"cad\":false}");
  EXPECT_EQ((Ping{.CAD = true, .Subor = "a.dwg", .OK = true}).Koduj(),
            "{\"cad\":true,\"subor\":\"a.dwg\",\"ok\":true}");
  auto i = Identify::Dekoduj("{\"PROTOKOL\":1,\"Port\":9,\"x\":[]}");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Protokol, 1);
  EXPECT_EQ(i->Port, 9);
  EXPECT_FALSE(Identify::Dekoduj("{\"port\":\"9\"}"));
  // A bare null decodes successfully into defaults, so success alone does not prove that a
  // protocol number was reported.
  auto nula = Identify::Dekoduj("null");
  ASSERT_TRUE(nula);
  EXPECT_EQ(nula->Protokol, 0);
}

TEST(Protokol, Manifest) {
  const std::string text =
      "{\"protokol\":1,\"druh\":\"sluzba\",\"id\":\"mapa\",\"konfiguracia\":[{\"kluc\":\"k\","
      "\"typ\":\"cislo\",\"nazov\":\"K\",\"default\":2,\"min\":0,\"max\":1.5},{\"kluc\":\"v\","
      "\"typ\":\"vyber\",\"nazov\":\"V\",\"moznosti\":[\"a\",\"b\"]}],\"jadro\":[\"ping\"],"
      "\"schopnosti\":[\"flyTo\"],\"cesty\":[\"/wms\"],\"vrstvy\":[{\"id\":\"o\",\"nazov\":\"O\","
      "\"zivy\":true,\"min_m_px\":0.5},{\"id\":\"p\",\"nazov\":\"P\"}]}";
  auto m = Manifest::Dekoduj("  " + text + "\n");
  ASSERT_TRUE(m) << m.error().Text();
  // This holds only while the encoder writes keys in the order used in the text; moving a field
  // breaks it.
  EXPECT_EQ(m->Koduj(), text);  // the same keys, in the same order, the empty ones left out
  EXPECT_TRUE(m->Vie("ping"));
  // Vie finds names from both jadro ("ping") and schopnosti ("flyTo"), and unlike key decoding it
  // respects case.
  EXPECT_TRUE(m->Vie("flyTo"));
  EXPECT_FALSE(m->Vie("flyto"));
  EXPECT_FALSE(m->Vie("identify"));
  ASSERT_EQ(m->Konfiguracia.size(), 2u);
  // A missing min stays unset, whereas the first entry's min of 0 survives the round trip above.
  EXPECT_FALSE(m->Konfiguracia[1].Min);
  EXPECT_EQ(Manifest{}.Koduj(), "{\"protokol\":0,\"druh\":\"\",\"id\":\"\"}");

  auto prazdny = Manifest::Dekoduj("");
  ASSERT_FALSE(prazdny);
  EXPECT_EQ(prazdny.error().Text(), "unexpected end of JSON input");
  EXPECT_FALSE(Manifest::Dekoduj("{\"jadro\":[1]}"));
  EXPECT_FALSE(Manifest::Dekoduj("{\"protokol\":\"1\"}"));
  EXPECT_EQ(Protokoly().at("cad"), 1);
  EXPECT_EQ(Protokoly().at("sluzba"), 1);
}

}  // namespace
