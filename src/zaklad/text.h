#pragma once
// Small text helpers: ASCII letter case (header names, media types, JSON keys and file
// extensions compare this way), trimming, and whole-text integer parsing.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zaklad {

// The text with A-Z turned into a-z; other bytes stay.
std::string MalePismena(std::string_view s);

// True when the texts are equal once A-Z and a-z are taken as the same. Inline: header lookups
// call it for every field of every request.
inline bool RovnakeBezVelkosti(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    // ASCII letters differ from their other case in bit 0x20 alone.
    const char x = a[i], y = b[i];
    if (x == y) continue;
    const char m = static_cast<char>(x | 0x20);
    if (m != static_cast<char>(y | 0x20) || m < 'a' || m > 'z') return false;
  }
  return true;
}

// ASCII white space, and the optional white space of HTTP header values (space and tab).
inline constexpr std::string_view kMedzeryAscii = " \t\n\v\f\r";
inline constexpr std::string_view kMedzeryHttp = " \t";

// The text without any of the bytes `znaky` at both ends.
std::string_view Orez(std::string_view s, std::string_view znaky = kMedzeryAscii);

// The text without white space at both ends: ASCII white space and the Unicode White_Space
// characters beyond it (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000), as texts typed by people or written by other programs carry them.
std::string_view OrezMedzery(std::string_view s);

// Why a text is no number: it is not written as one, or its value does not fit.
enum class ChybaCisla { Zapis, Rozsah };

// The whole text as digits of the base (2 to 36, letters in either case): no sign, no space,
// not empty; the value fits in 64 bits unsigned.
std::expected<std::uint64_t, ChybaCisla> CisloBezZnamienka(std::string_view s, int sustava = 10);

// An optional "+" or "-" and then digits as CisloBezZnamienka takes them; the value fits in
// 64 bits signed (the most negative value included).
std::expected<std::int64_t, ChybaCisla> CeleCislo(std::string_view s, int sustava = 10);

}  // namespace zaklad
