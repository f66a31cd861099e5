/*
 * Checks the JSON layer in both directions: the exact text the encoder writes for numbers,
 * strings, key order and nesting, and what the decoders accept, repair or refuse. Encoder tests
 * compare whole strings. Decoder tests look at the returned value or at the wording of the error,
 * which is part of what is being held fixed. Later tests cover looking up fields by name and
 * reading them as a given type, where a missing field and a field of the wrong type must stay
 * distinguishable.
 */
#include "zaklad/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using zaklad::json;
using zaklad::ordered_json;

TEST(Json, NumbersAsJavaScriptPrintsThem) {
  struct Pripad {
    double x;
    const char* ocakavane;
  };
  // The rows sit on both sides of the switch to exponent form: 1e20 is written out in full but
  // 1e21 is not, and 0.000001 stays decimal while 1e-7 does not. Negative zero loses its sign.
  const Pripad pripady[] = {
      {1.0, "1"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {100.0, "100"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& p : pripady) {
    EXPECT_EQ(zaklad::CisloJS(p.x), p.ocakavane);
    EXPECT_EQ(zaklad::KodujJson(json(p.x)), p.ocakavane);
  }
  // JSON has no notation for NaN or infinity, so null is written instead.
  EXPECT_EQ(zaklad::KodujJson(json(std::nan(""))), "null");
  EXPECT_EQ(zaklad::KodujJson(json(std::numeric_limits<double>::infinity())), "null");
  // This is -(2^53 + 1), which a double cannot hold; passing integers through the double formatter
  // would end it in 992.
  EXPECT_EQ(zaklad::KodujJson(json(std::int64_t{-9007199254740993})), "-9007199254740993");
  EXPECT_EQ(zaklad::KodujJson(json(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
}

TEST(Json, StringEscapesAndInvalidUtf8) {
  struct Pripad {
    std::string vstup;
    const char* ocakavane;
  };
  // The explicit length 4 keeps the leading NUL in the control character row. The literal "a\xff"
  // "b" is split because \xffb would be read as one hex escape. A cut-off sequence such as e2 82
  // gives one replacement, whereas ed a0 80 gives three, since a0 may not follow ed and each byte
  // then fails alone.
  const Pripad pripady[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"a\\b\n\r\t\b\f", R"("a\\b\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"žltá 😀", "\"žltá 😀\""},
      // One replacement per maximal ill-formed part.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd")"},
      {"\xe2\x82x", R"("\ufffdx")"},
      {"\xf0\x9f\x98", R"("\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
  };
  for (const auto& p : pripady) EXPECT_EQ(zaklad::KodujJson(json(p.vstup)), p.ocakavane) << p.ocakavane;
  // Keys go through the same rules.
  EXPECT_EQ(zaklad::KodujJson(json{{"<\xff", 1}}), R"({"\u003c\ufffd":1})");
}

TEST(Json, KeyOrder) {
  // Keys of the plain type come out in byte order, so "B" precedes "a"; the ordered type keeps the
  // order of insertion.
  json mapa = json::parse(R"({"b":1,"a":{"z":true,"y":null},"B":[]})");
  EXPECT_EQ(zaklad::KodujJson(mapa), R"({"B":[],"a":{"y":null,"z":true},"b":1})");

  ordered_json zaznam;
  zaznam["ok"] = true;
  zaznam["ids"] = ordered_json::array({3, 1});
  zaznam["chyba"] = ordered_json::object();
  EXPECT_EQ(zaklad::KodujJson(zaznam), R"({"ok":true,"ids":[3,1],"chyba":{}})");
}

TEST(Json, Indented) {
  json j = json::parse(R"({"b":{},"a":[1,"x"],"c":[]})");
  EXPECT_EQ(zaklad::KodujJsonOdsadene(j, 2),
            "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": {},\n  \"c\": []\n}");
}

TEST(Json, Decoding) {
  EXPECT_TRUE(zaklad::DekodujJson(" {\"a\": 1} ").has_value());
  // Text after the value is an error here, while DekodujPrvuHodnotu below stops after the first
  // value and ignores the rest.
  auto zvysok = zaklad::DekodujJson("{\"a\": 1} x");
  ASSERT_FALSE(zvysok.has_value());
  auto prazdne = zaklad::DekodujJson("");
  ASSERT_FALSE(prazdne.has_value());
  EXPECT_EQ(prazdne.error().Text(), "unexpected end of JSON input");

  auto prva = zaklad::DekodujPrvuHodnotu("{\"a\": 1}\n{\"b\": 2}");
  ASSERT_TRUE(prva.has_value());
  EXPECT_EQ(*prva, json::parse(R"({"a":1})"));

  EXPECT_TRUE(zaklad::JePlatnyJson("[1, 2]"));
  EXPECT_FALSE(zaklad::JePlatnyJson("[1, 2"));
  EXPECT_FALSE(zaklad::JePlatnyJson(""));
}

// A byte order mark makes a text invalid; bytes that are no UTF-8 inside a string read as
// U+FFFD (a text saved in a Windows code page is still read).
TEST(Json, ByteOrderMarkAndInvalidUtf8) {
  for (auto text : {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF[1]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(zaklad::JePlatnyJson(text));
    auto d = zaklad::DekodujJson(text);
    ASSERT_FALSE(d.has_value());
    // The message shows the first byte of the mark, 0xEF, as the character with that number,
    // U+00EF, and not the decoded U+FEFF.
    EXPECT_EQ(d.error().Text(), "invalid character '\u00ef' looking for beginning of value");
    EXPECT_FALSE(zaklad::DekodujPrvuHodnotu(text).has_value());
  }
  // E1 opens a three-byte sequence but a plain "k" follows, and 9E is a continuation byte with
  // nothing before it, so each becomes one U+FFFD.
  const std::string cp1250 = "{\"nazov\":\"Z\xE1kazka \x9Eilina\"}";
  EXPECT_TRUE(zaklad::JePlatnyJson(cp1250));
  auto d = zaklad::DekodujJson(cp1250);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  EXPECT_EQ((*d)["nazov"], "Z\uFFFDkazka \uFFFDilina");
  auto p = zaklad::DekodujPrvuHodnotu(cp1250 + " rest");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, *d);
  EXPECT_FALSE(zaklad::JePlatnyJson("{\"a\":\"\xFF\"")); // still incomplete
}

TEST(Json, FieldsMatchExactlyThenRegardlessOfCase) {
  json j = json::parse(R"({"Meno":"velke","meno":"male","PORT":8471,"mierka":1.5,"zap":true,"nic":null})");
  // "Meno" and "meno" differ only in case on purpose: an exact match must win even though "Meno"
  // sorts first, and "MENO", matching neither exactly, takes that first one.
  EXPECT_EQ(*zaklad::Kluc(j, "meno"), "male");
  EXPECT_EQ(*zaklad::Kluc(j, "MENO"), "velke");  // the first one regardless of case
  EXPECT_EQ(zaklad::Kluc(j, "chyba"), nullptr);
  EXPECT_EQ(zaklad::Kluc(json::array(), "meno"), nullptr);

  EXPECT_EQ(zaklad::PoleCele(j, "port").value(), 8471);
  EXPECT_EQ(zaklad::PoleCislo(j, "mierka").value(), 1.5);
  EXPECT_EQ(zaklad::PoleCislo(j, "port").value(), 8471.0);
  EXPECT_EQ(zaklad::PoleBool(j, "zap").value(), true);
  // A null field and an absent one both succeed with no value; only a value of the wrong type is
  // an error.
  EXPECT_EQ(zaklad::PoleText(j, "nic").value(), std::nullopt);
  EXPECT_EQ(zaklad::PoleText(j, "ziadne").value(), std::nullopt);

  auto t = zaklad::PoleText(j, "port");
  ASSERT_FALSE(t.has_value());
  // The error names the field as the caller asked for it, "port", not as the document spells it,
  // "PORT".
  EXPECT_EQ(t.error().Text(), "json: cannot unmarshal number into field port of type string");
  auto c = zaklad::PoleCele(j, "mierka");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "json: cannot unmarshal number into field mierka of type int64");
  auto b = zaklad::PoleBool(j, "meno");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), "json: cannot unmarshal string into field meno of type bool");
}

// Nesting: up to 10,000 levels are read, one more is refused with the decoder's words (at the
// character that opens it); every walk over a value, encoding included, works at any depth.
TEST(Json, NestingLimitAndDeepValues) {
  auto vnorene = [](std::size_t n, char o, char z) {
    return std::string(n, o) + std::string(n, z);
  };
  for (auto dekoduj : {&zaklad::DekodujJson, &zaklad::DekodujPrvuHodnotu}) {
    auto ok = dekoduj(vnorene(zaklad::kMaxHlbkaJson, '[', ']'));
    ASSERT_TRUE(ok.has_value()) << ok.error().Text();
    auto r = dekoduj(vnorene(60000, '[', ']'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "invalid character '[' exceeded max depth");
    // Arrays and objects share one depth count: the arrays use up the whole limit, so the object
    // inside them is one level too deep.
    auto objekt = dekoduj(std::string(zaklad::kMaxHlbkaJson, '[') + "{}" +
                          std::string(zaklad::kMaxHlbkaJson, ']'));
    ASSERT_FALSE(objekt.has_value());
    EXPECT_EQ(objekt.error().Text(), "invalid character '{' exceeded max depth");
  }
  // An earlier syntax error is the one reported.
  EXPECT_EQ(zaklad::DekodujJson("[x" + std::string(20000, '[')).error().Text(),
            "invalid character 'x' looking for beginning of value");
  EXPECT_FALSE(zaklad::JePlatnyJson(vnorene(zaklad::kMaxHlbkaJson + 1, '[', ']')));
  // The extra "[" lies after the first value and is never checked; counted, it would make the text
  // incomplete.
  EXPECT_TRUE(zaklad::OverPrvuHodnotu(vnorene(zaklad::kMaxHlbkaJson, '[', ']') + "[").has_value());
  EXPECT_EQ(zaklad::OverPrvuHodnotu("{\"a\":").error().Text(), "unexpected end of JSON input");

  // A value built deeper than any decoder would read it still encodes.
  json hlboky = json::array();
  // Each round wraps the value in one more array, so 200000 rounds around the initial empty one
  // give 200001 levels. Moving avoids copying the whole nest every time.
  for (int i = 0; i < 200000; ++i) hlboky = json::array({std::move(hlboky)});
  const std::string text = zaklad::KodujJson(hlboky);
  EXPECT_EQ(text, vnorene(200001, '[', ']'));
  // The large integer fits 64 unsigned bits, but as a double its shortest digits end at ...567 and
  // are padded with zeros.
  EXPECT_EQ(zaklad::KodujJsonCislaAkoDouble(json::parse(R"({"a":[12345678901234567890,1]})")),
            R"({"a":[12345678901234567000,1]})");
}

// A \u escape of a lone UTF-16 surrogate reads as U+FFFD, in values and keys alike; pairs, and
// escapes that only look like one, stay.
TEST(Json, LoneSurrogatesReadAsReplacement) {
  struct Pripad {
    const char* vstup;
    json ocakavane;
  };
  const Pripad pripady[] = {
      {R"("x\ud800y")", json("x\uFFFDy")},
      {R"("\udc00\ud800")", json("\uFFFD\uFFFD")},
      {R"("\uD83D\uDE00")", json("\U0001F600")},
      {R"("\ud800\ud83d\ude00")", json("\uFFFD\U0001F600")},
      {R"("\\ud800")", json("\\ud800")},
      {R"("\\\ud800")", json("\\\uFFFD")},
      {R"({"\ud800":1,"\ufffd":2})", json::parse(R"({"\ufffd":2})")},
      {R"(["\ud800", "\ud800"])", json::array({"\uFFFD", "\uFFFD"})},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.vstup);
    auto d = zaklad::DekodujJson(p.vstup);
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ(*d, p.ocakavane);
    EXPECT_TRUE(zaklad::JePlatnyJson(p.vstup));
  }
  std::string text = R"({"a":"\ud800"})";
  EXPECT_TRUE(zaklad::MaOsamelySurogat(text));
  // The text is changed in place and the result tells whether anything was replaced.
  EXPECT_TRUE(zaklad::NahradOsameleSurogaty(text));
  EXPECT_EQ(text, R"({"a":"\ufffd"})");
  EXPECT_FALSE(zaklad::MaOsamelySurogat(text));
}

TEST(Json, DecodingRefusalHelpers) {
  std::string meno = "stare";
  // Null counts as success and leaves the caller's variable alone, so a default set beforehand
  // survives.
  EXPECT_TRUE(zaklad::CitajText(json::parse(R"({"Meno":null})"), "meno", meno).has_value());
  EXPECT_EQ(meno, "stare");
  EXPECT_TRUE(zaklad::CitajText(json::parse(R"({"MENO":"nove"})"), "meno", meno).has_value());
  EXPECT_EQ(meno, "nove");
  EXPECT_EQ(zaklad::CitajText(json::parse(R"({"meno":[]})"), "meno", meno).error().Text(),
            "json: cannot unmarshal array into field meno of type string");
  // A default-constructed value is null, and null passes as an object.
  EXPECT_TRUE(zaklad::MusiBytObjekt(json(), "x.Zaznam").has_value());
  EXPECT_EQ(zaklad::MusiBytObjekt(json(5), "x.Zaznam").error().Text(),
            "json: cannot unmarshal number into Go value of type x.Zaznam");
}

}  // namespace
