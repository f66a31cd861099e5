/*
 * Checks quoting of strings and single characters, and the text form of durations, against tables
 * of literal results.
 */
#include "zaklad/citovanie.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Citovanie, QuotesLikeGo) {
  struct Pripad {
    // Views made with the sv suffix keep their length; through a plain char pointer the row that
    // starts with \x00 would end before its first byte.
    std::string_view vstup;
    std::string_view ocakavane;
  };
  using namespace std::string_view_literals;
  const Pripad pripady[] = {
      {""sv, R"("")"sv},
      {"plain text"sv, R"("plain text")"sv},
      {"a\"b\\c'd"sv, R"("a\"b\\c'd")"sv},
      {"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"sv},
      {"\x00\x1f\x7f"sv, R"("\x00\x1f\x7f")"sv},
      // Printable Unicode stays, spaces other than ASCII and format characters do not.
      {"Zákazka žltá 😀"sv, "\"Zákazka žltá 😀\""sv},
      {"a\u00a0b\u200bc\u2028"sv, R"("a\u00a0b\u200bc\u2028")"sv},
      {"\U000E0041"sv, R"("\U000e0041")"sv},
      // Each byte of a broken sequence is shown on its own.
      {"\xff\xe2\x82"sv, R"("\xff\xe2\x82")"sv},
      {"\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},
  };
  for (const auto& p : pripady) EXPECT_EQ(zaklad::Q(p.vstup), p.ocakavane) << p.ocakavane;
}

TEST(Citovanie, QuotesOneCharacter) {
  EXPECT_EQ(zaklad::QZnak(U'a'), "'a'");
  EXPECT_EQ(zaklad::QZnak(U'\n'), R"('\n')");
  EXPECT_EQ(zaklad::QZnak(U'\''), R"('\'')");
  // Only the delimiter in use is escaped: a double quote stays bare here, as the apostrophe does
  // in the string table.
  EXPECT_EQ(zaklad::QZnak(U'"'), R"('"')");
  EXPECT_EQ(zaklad::QZnak(0), R"('\x00')");
  EXPECT_EQ(zaklad::QZnak(U'ž'), "'ž'");
  // 0x110000 is one past the last Unicode code point, so U+FFFD stands in for it.
  EXPECT_EQ(zaklad::QZnak(0x110000), "'\uFFFD'");
}

TEST(Citovanie, DurationsLikeGo) {
  struct Pripad {
    std::chrono::nanoseconds d;
    const char* ocakavane;
  };
  // From a minute up, lower units stay even when zero (120 s is 2m0s). Below a second the unit
  // shrinks, so 1500 ns is 1.5µs, and trailing zeros of a fraction are dropped.
  const Pripad pripady[] = {
      {0s, "0s"},          {5s, "5s"},         {1500ms, "1.5s"},    {100ms, "100ms"},
      {120s, "2m0s"},      {90s, "1m30s"},     {3600s, "1h0m0s"},   {3661s, "1h1m1s"},
      {1500ns, "1.5µs"},   {999ns, "999ns"},   {-5s, "-5s"},        {20s, "20s"},
      {std::chrono::nanoseconds(1234567890), "1.23456789s"},
  };
  for (const auto& p : pripady) EXPECT_EQ(zaklad::Trvanie(p.d), p.ocakavane);
}

}  // namespace
