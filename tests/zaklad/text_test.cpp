/*
 * Checks the text helpers: trimming, comparison without regard to case, strict number parsing, and
 * the media type looked up from a file name. The cases are mostly tables of input and expected
 * result, run through one loop whose failure output names the case. Number parsing returns either
 * a value or one of two errors, and much of its table is about which error wins. The two media
 * type functions share one table here, so that their differing answers stand side by side.
 */
#include "zaklad/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "zaklad/typy_media.h"

namespace {

using zaklad::ChybaCisla;

TEST(Orez, ZnakyAUnicodeMedzery) {
  EXPECT_EQ(zaklad::Orez(" \t\r\n\v\fa b\f "), "a b");
  EXPECT_EQ(zaklad::Orez(" \t \t"), "");
  // The HTTP set has no carriage return, so trimming stops at it on the left and the tab behind it
  // stays.
  EXPECT_EQ(zaklad::Orez(" \r1-5\t ", zaklad::kMedzeryHttp), "\r1-5");
  // Unicode white space goes only with OrezMedzery; a middle dot is no space.
  EXPECT_EQ(zaklad::Orez("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_EQ(zaklad::OrezMedzery(" \t\xC2\xA0x y\r\n\xE3\x80\x80"), "x y");
  // The middle dot shares its first byte, C2, with the no-break space above. Trimming has to
  // compare whole characters, or it would cut this one in half.
  EXPECT_EQ(zaklad::OrezMedzery("\xC2\xB7"), "\xC2\xB7");
  EXPECT_EQ(zaklad::OrezMedzery("\xE2\x80\xA8\xC2\x85"), "");
}

// Only A-Z and a-z match across case; bytes that differ in the same bit do not.
TEST(RovnakeBezVelkosti, LenPismenaASCII) {
  struct Pripad {
    std::string_view a, b;
    bool rovnake;
  };
  // An upper-case ASCII letter and its lower-case form differ only in bit 0x20, and so do "@"
  // (0x40) and "`" (0x60), or "[" (0x5B) and "{" (0x7B). A comparison that merely masks that bit
  // would wrongly match these pairs.
  const Pripad pripady[] = {
      {"Content-Length", "content-length", true}, {"ETAG", "Etag", true}, {"", "", true},
      {"a", "ab", false}, {"@", "`", false}, {"[", "{", false}, {"\xC1", "\xE1", false},
      {"Range", "Rangf", false},
  };
  for (const auto& p : pripady) {
    // Checked in both orders, since the result must not depend on which side has the capitals or
    // the greater length.
    EXPECT_EQ(zaklad::RovnakeBezVelkosti(p.a, p.b), p.rovnake) << p.a << " / " << p.b;
    EXPECT_EQ(zaklad::RovnakeBezVelkosti(p.b, p.a), p.rovnake) << p.b << " / " << p.a;
  }
}

TEST(Cisla, CeleTextyVRozsahu) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Pripad {
    const char* text;
    int sustava;
    std::int64_t hodnota;  // when chyba is unset
    std::optional<ChybaCisla> chyba;
  };
  // The smallest value has a magnitude one above kMax, so it cannot be parsed as a positive number
  // and then negated. Twenty nines alone are out of range, but with an "x" behind them they are
  // malformed: the rest of the text must still be examined after the overflow.
  const Pripad pripady[] = {
      {"0", 10, 0, {}},
      {"007", 10, 7, {}},
      {"+42", 10, 42, {}},
      {"-0", 10, 0, {}},
      {"9223372036854775807", 10, kMax, {}},
      {"-9223372036854775808", 10, kMin, {}},
      {"ff", 16, 255, {}},
      {"-FF", 16, -255, {}},
      {"101", 2, 5, {}},
      {"9223372036854775808", 10, 0, ChybaCisla::Rozsah},
      {"-9223372036854775809", 10, 0, ChybaCisla::Rozsah},
      {"99999999999999999999", 10, 0, ChybaCisla::Rozsah},
      {"99999999999999999999x", 10, 0, ChybaCisla::Zapis},
      {"", 10, 0, ChybaCisla::Zapis},
      {"+", 10, 0, ChybaCisla::Zapis},
      {"+-1", 10, 0, ChybaCisla::Zapis},
      {" 1", 10, 0, ChybaCisla::Zapis},
      {"1 ", 10, 0, ChybaCisla::Zapis},
      {"1.0", 10, 0, ChybaCisla::Zapis},
      {"8", 8, 0, ChybaCisla::Zapis},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.text);
    auto n = zaklad::CeleCislo(p.text, p.sustava);
    if (p.chyba) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error(), *p.chyba);
    } else {
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, p.hodnota);
    }
  }
  // Without a sign the whole unsigned range fits, and a sign is no digit.
  EXPECT_EQ(zaklad::CisloBezZnamienka("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(zaklad::CisloBezZnamienka("18446744073709551616").error(), ChybaCisla::Rozsah);
  EXPECT_EQ(zaklad::CisloBezZnamienka("+1").error(), ChybaCisla::Zapis);
  EXPECT_EQ(zaklad::CisloBezZnamienka("-1").error(), ChybaCisla::Zapis);
}

TEST(TypyMedia, DveOdpovedeJednejTabulky) {
  struct Pripad {
    const char* meno;
    const char* obsah;   // TypMedia
    const char* viewer;  // TypViewera
  };
  // The extension is matched without regard to case and only in the last path component, with both
  // slash kinds as separators. An unknown type is empty from TypMedia but a generic binary type
  // from TypViewera, which gives that answer for .htm and .gif too.
  const Pripad pripady[] = {
      {"info.json", "application/json", "application/json; charset=utf-8"},
      {"a/B.HTML", "text/html; charset=utf-8", "text/html; charset=utf-8"},
      {"x.htm", "text/html; charset=utf-8", "application/octet-stream"},
      {"a.gif", "image/gif", "application/octet-stream"},
      {"Job.ZVC", "", "application/octet-stream"},
      {"f.woff2", "font/woff2", "font/woff2"},
      {"model.glb", "", "application/octet-stream"},
      {"dir.html/file", "", "application/octet-stream"},
      {"dir.html\\file", "", "application/octet-stream"},
      {"README", "", "application/octet-stream"},
      {"kon.", "", "application/octet-stream"},
  };
  for (const auto& p : pripady) {
    EXPECT_EQ(zaklad::TypMedia(p.meno), p.obsah) << p.meno;
    EXPECT_EQ(zaklad::TypViewera(p.meno), p.viewer) << p.meno;
  }
  EXPECT_EQ(zaklad::Pripona("a.b/c.tar.gz"), ".gz");
  EXPECT_EQ(zaklad::Pripona("a.b/c"), "");
}

}  // namespace
