#include "zaklad/text.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

namespace zaklad {

namespace {

char male(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the white-space character at the start (odKonca: at the end) of s, 0 when none.
std::size_t dlzkaMedzery(std::string_view s, bool odKonca) {
  if (s.empty()) return 0;
  unsigned char a = static_cast<unsigned char>(odKonca ? s.back() : s.front());
  if (a == ' ' || (a >= '\t' && a <= '\r')) return 1;
  static constexpr char32_t kUnicode[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                          0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                          0x3000};
  for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    std::string_view k = odKonca ? s.substr(s.size() - n) : s.substr(0, n);
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(k[i]); };
    char32_t r = 0;
    if (n == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
      r = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    } else if (n == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 &&
               (b(2) & 0xC0) == 0x80) {
      r = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    } else {
      continue;
    }
    if (std::find(std::begin(kUnicode), std::end(kUnicode), r) != std::end(kUnicode)) return n;
  }
  return 0;
}

}  // namespace

std::string MalePismena(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = male(c);
  return out;
}

std::string_view Orez(std::string_view s, std::string_view znaky) {
  auto z = s.find_first_not_of(znaky);
  if (z == std::string_view::npos) return {};
  auto k = s.find_last_not_of(znaky);
  return s.substr(z, k - z + 1);
}

std::string_view OrezMedzery(std::string_view s) {
  while (std::size_t n = dlzkaMedzery(s, false)) s.remove_prefix(n);
  while (std::size_t n = dlzkaMedzery(s, true)) s.remove_suffix(n);
  return s;
}

std::expected<std::uint64_t, ChybaCisla> CisloBezZnamienka(std::string_view s, int sustava) {
  // from_chars takes no sign for an unsigned type, so only digits get through.
  std::uint64_t v = 0;
  auto [kon, ec] = std::from_chars(s.data(), s.data() + s.size(), v, sustava);
  if (s.empty() || ec == std::errc::invalid_argument || kon != s.data() + s.size()) {
    return std::unexpected(ChybaCisla::Zapis);
  }
  if (ec == std::errc::result_out_of_range) return std::unexpected(ChybaCisla::Rozsah);
  return v;
}

std::expected<std::int64_t, ChybaCisla> CeleCislo(std::string_view s, int sustava) {
  bool zaporne = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    zaporne = s.front() == '-';
    s.remove_prefix(1);
  }
  // The magnitude is parsed unsigned so that the one negative value without a positive twin
  // (-9223372036854775808) is still a number.
  auto m = CisloBezZnamienka(s, sustava);
  if (!m) return std::unexpected(m.error());
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (*m > kMax + (zaporne ? 1 : 0)) return std::unexpected(ChybaCisla::Rozsah);
  // Two's complement wrap-around gives the most negative value too.
  return static_cast<std::int64_t>(zaporne ? 0 - *m : *m);
}

}  // namespace zaklad
