/*
 * Checks the encoder that turns a JSON geometry into a GeoPackage blob, and the number helpers
 * around it. Each accepted input is encoded by KodujGeom and read back here byte by byte, so a
 * fault shared by an encoder and its decoder could not hide. The refusals are compared by their
 * exact text and by their client status. The remaining tests cover naFloat, the closing of rings
 * in plochaZ and the text form of cisloG.
 */
#include "zvpsrv/geom.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "zvpsrv/sluzba.h"

namespace zvpsrv {
namespace {

using zaklad::json;

// Bytes are taken as unsigned: a signed char above 0x7F would give a negative index into the digit
// table. 0xA1 gives digits 10 and 1, so "A1".
std::string hex(std::string_view b) {
  static const char* c = "0123456789ABCDEF";
  std::string o;
  for (unsigned char x : b) {
    if (!o.empty()) o += ' ';
    o += c[x >> 4];
    o += c[x & 15];
  }
  return o;
}

// Assembles a little-endian double starting at the highest byte, so the result doesn't depend on
// the byte order of the host. The index isn't checked: the caller must first make sure that off +
// 8 bytes exist.
double dbl(const std::string& b, std::size_t off) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + i]);
  return std::bit_cast<double>(v);
}

// The same for a 32-bit count or type: E9 03 00 00 reads as 0x000003E9, which is 1001.
std::uint32_t u32(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + i]);
  return v;
}

// Reads back the points written from `od` on.
std::vector<Bod> body(const std::string& b, std::size_t od, std::size_t n) {
  std::vector<Bod> o;
  for (std::size_t i = 0; i < n; ++i) {
    // A point takes 24 bytes, three doubles with nothing between them.
    const std::size_t p = od + 24 * i;
    o.push_back({dbl(b, p), dbl(b, p + 8), dbl(b, p + 16)});
  }
  return o;
}

// 37 bytes are 8 of GeoPackage header, 5 of WKB byte order and type, and 24 of coordinates. In the
// header A1 20 00 00 is 0x20A1, the reference system 8353. The coordinates are sums of powers of
// two, so they can be compared exactly.
TEST(Geom, BodMaPresneHlavickuATrojicuVPoradiYXH) {
  auto g = KodujGeom(json::parse(R"({"typ":"point","body":[[-600000.5,-1200000.25,250.125]]})"));
  ASSERT_TRUE(g) << g.error().Text();
  ASSERT_EQ(g->size(), 37u);
  EXPECT_EQ(hex(g->substr(0, 13)), "47 50 00 01 A1 20 00 00 01 E9 03 00 00");
  EXPECT_EQ(body(*g, 13, 1), (std::vector<Bod>{{-600000.5, -1200000.25, 250.125}}));
}

// The lengths follow from the layout: 13 bytes of headers, 4 for each count and 24 per point. A
// line of two points has 13 + 4 + 48 = 65. A polygon has a ring count and a point count, so four
// points give 13 + 8 + 96 = 117 and five give 141.
TEST(Geom, TypyABody) {
  const Bod A{1, 2, 3}, B{4, 5, 6}, C{7, 8, 10};
  struct Pripad {
    const char* vstup;
    std::size_t dlzka;
    std::uint32_t typ;
    std::vector<Bod> ulozene;
  };
  const Pripad pripady[] = {
      // a point keeps only its first triple; a coordinate may come as a numeric text
      {R"({"typ":"point","body":[["1","2.0","3e0"],[4,5,6]]})", 37, 1001, {A}},
      {R"({"typ":"linestring","body":[[1,2,3],[4,5,6]],"ine":true})", 65, 1002, {A, B}},
      {R"({"typ":"polygon","body":[[1,2,3],[4,5,6],[7,8,10],[1,2,3]]})", 117, 1003,
       {A, B, C, A}},
      // an open ring is closed with a copy of its first point
      {R"({"typ":"polygon","body":[[1,2,3],[4,5,6],[7,8,10]]})", 117, 1003, {A, B, C, A}},
      // equal in X and Y but not in H: still open
      {R"({"typ":"polygon","body":[[1,2,3],[4,5,6],[7,8,10],[1,2,4]]})", 141, 1003,
       {A, B, C, {1, 2, 4}, A}},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.vstup);
    auto g = KodujGeom(json::parse(p.vstup));
    ASSERT_TRUE(g) << g.error().Text();
    // Must stop the test on a mismatch, because the reads below index the blob without checking
    // its length.
    ASSERT_EQ(g->size(), p.dlzka);
    EXPECT_EQ(hex(g->substr(0, 9)), "47 50 00 01 A1 20 00 00 01");
    EXPECT_EQ(u32(*g, 9), p.typ);
    // The type decides where the points begin: at 13 for a point, at 17 after the count of a line,
    // at 21 after the ring count and point count of a polygon.
    if (p.typ == 1001) {
      EXPECT_EQ(body(*g, 13, 1), p.ulozene);
    } else if (p.typ == 1002) {
      EXPECT_EQ(u32(*g, 13), p.ulozene.size());
      EXPECT_EQ(body(*g, 17, p.ulozene.size()), p.ulozene);
    } else {
      // One ring: the input form has no way to describe holes.
      EXPECT_EQ(u32(*g, 13), 1u);
      EXPECT_EQ(u32(*g, 17), p.ulozene.size());
      EXPECT_EQ(body(*g, 21, p.ulozene.size()), p.ulozene);
    }
  }
}

// A missing, non-text, differently cased or unsupported typ gives the first message, a body of the
// wrong shape the second. A triple of the right length with a bad member names that member, so
// "12,5" is reported as text and null as <nil>. Too few points are reported with the count
// received, before any closing point is added: two points of a polygon read "dostal 2".
TEST(Geom, OdmietnutiaSuChybyKlienta) {
  const std::string zlyTyp = "geom: čakám {typ: point|linestring|polygon, body: [[Y,X,H],…]}";
  const std::string zoznam = "geom.body: zoznam [Y, X, H] trojíc";
  struct Pripad {
    const char* vstup;
    std::string sprava;
  };
  const Pripad pripady[] = {
      {"null", zlyTyp},
      {"[1,2,3]", zlyTyp},
      {R"({"body":[[1,2,3]]})", zlyTyp},
      {R"({"typ":5,"body":[[1,2,3]]})", zlyTyp},
      {R"({"typ":"Point","body":[[1,2,3]]})", zlyTyp},
      {R"({"typ":"multipoint","body":[[1,2,3]]})", zlyTyp},
      {R"({"typ":"point"})", zoznam},
      {R"({"typ":"point","body":[]})", zoznam},
      {R"({"typ":"linestring","body":[]})", zoznam},
      {R"({"typ":"polygon","body":[]})", zoznam},
      {R"({"typ":"point","body":{"a":1}})", zoznam},
      {R"({"typ":"point","body":[1,2,3]})", zoznam},
      {R"({"typ":"point","body":[[1,2,3,4]]})", zoznam},
      {R"({"typ":"linestring","body":[[1,2,3],[1,2]]})", zoznam},
      {R"({"typ":"point","body":[[1,"12,5",3]]})", "geom.body: nečíselná súradnica (12,5)"},
      {R"({"typ":"point","body":[[1,2,true]]})", "geom.body: nečíselná súradnica (true)"},
      {R"({"typ":"point","body":[[null,2,3]]})", "geom.body: nečíselná súradnica (<nil>)"},
      {R"({"typ":"point","body":[[1,[2],3]]})", "geom.body: nečíselná súradnica ([2])"},
      {R"({"typ":"linestring","body":[[1,2,3]]})",
       "geom: linestring vyžaduje aspoň 2 body (dostal 1)"},
      {R"({"typ":"polygon","body":[[1,2,3],[4,5,6]]})",
       "geom: polygon vyžaduje aspoň 3 body (dostal 2)"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.vstup);
    auto g = KodujGeom(json::parse(p.vstup));
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().Text(), p.sprava);
    // The text alone isn't enough: the error must also carry the client error type, which is where
    // status 400 comes from.
    const auto* k = g.error().Najdi<ChybaKlienta>();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->StatusKod(), 400);
  }
}

TEST(Geom, NaFloatCitaCislaAJedineCeleCiselneTexty) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Pripad {
    json vstup;
    std::optional<double> hodnota;
  };
  const Pripad pripady[] = {
      {json(12.5), 12.5},
      {json(-3), -3},
      {json("12.5"), 12.5},
      {json("+1e3"), 1000},
      {json("-.5"), -0.5},
      {json("5."), 5},
      {json("0x1.8p1"), 3},
      {json("Inf"), inf},
      {json("-infinity"), -inf},
      {json("1e-400"), 0},
      {json("1e400"), std::nullopt},
      {json("0x1.8"), std::nullopt},
      {json("12,5"), std::nullopt},
      {json(" 1"), std::nullopt},
      {json("1x"), std::nullopt},
      {json(""), std::nullopt},
      {json("-"), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.vstup.dump());
    auto d = naFloat(p.vstup);
    // Once both sides agree on having a value, the expected one can be dereferenced below.
    ASSERT_EQ(d.has_value(), p.hodnota.has_value());
    if (d) {
      EXPECT_EQ(*d, *p.hodnota);
    }
  }
  // Kept out of the table because NaN is unequal to itself and would fail the comparison there.
  auto nan = naFloat(json("NaN"));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// The first and last points look alike, but NaN never compares equal, so the ring counts as open
// and gets a copy of its first point: 4 + 1 = 5. Treating them as equal would leave 4.
TEST(Geom, PlochaSNaNSaVzdyUzavrie) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string b = plochaZ({{nan, 0, 0}, {1, 1, 1}, {2, 2, 2}, {nan, 0, 0}});
  EXPECT_EQ(u32(b, 17), 5u);
}

// The cases fix where the exponent form starts: 123456 and 0.0001 are still plain, 1e+06 and 1e-05
// are not. Digits are not cut to six, as 1234567 shows, and the exponent has at least two digits.
TEST(Geom, CisloG) {
  struct Pripad {
    double x;
    const char* text;
  };
  const Pripad pripady[] = {
      {0, "0"},         {0.5, "0.5"},          {100, "100"},       {123456, "123456"},
      {1e6, "1e+06"},   {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {1e-05, "1e-05"},
      {-2.5e-7, "-2.5e-07"}, {0.1, "0.1"},     {1e21, "1e+21"},    {1.5e100, "1.5e+100"},
  };
  for (const auto& p : pripady) EXPECT_EQ(cisloG(p.x), p.text) << p.x;
}

}  // namespace
}  // namespace zvpsrv
