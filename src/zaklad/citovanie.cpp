/*
 * Builds the quoted and duration texts used in messages. Q decodes UTF-8 and QZnak takes one code
 * point; both pass characters to pridajZnak, which keeps, escapes or replaces each one, asking
 * jeTlacitelny what counts as printable. Trvanie works separately, in integer arithmetic with
 * zlomok cutting off the decimals. The only state kept between calls is the locale object made on
 * first use.
 */
#include "zaklad/citovanie.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>

#include <fmt/format.h>

#include "zaklad/utf8.h"

namespace zaklad {

namespace {

// Spaces and format characters that the C library may count as printable but that are written
// as escapes (only the ASCII space stays as it is).
bool jeMedzeraAleboFormat(char32_t r) {
  return r == 0x00A0 || r == 0x00AD || r == 0x034F || r == 0x061C || r == 0x1680 ||
         r == 0x180E || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
         (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
         (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0x0600 && r <= 0x0605) || r == 0x06DD ||
         r == 0x070F || r == 0x08E2 || r == 0x110BD || r == 0x110CD ||
         (r >= 0x13430 && r <= 0x1343F) || (r >= 0x1BCA0 && r <= 0x1BCA3) ||
         (r >= 0x1D173 && r <= 0x1D17A) || (r >= 0xE0000 && r <= 0xE0FFF);
}

// Created once and kept for the life of the process. Passing it explicitly makes the answer
// independent of the locale the program has set.
locale_t utf8Lokalita() {
  static locale_t l = [] {
    locale_t x = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return x;
  }();
  return l;
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool jeTlacitelny(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA0) return false;
  if (jeMedzeraAleboFormat(r)) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;  // private use
  // The mask ignores the plane, so it catches the last two code points of each one, such as U+FFFE
  // and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;  // noncharacters
  if (r > 0x10FFFF) return false;
  locale_t l = utf8Lokalita();
  // Without the locale, whatever passed the range checks above counts as printable.
  if (l == static_cast<locale_t>(nullptr)) return true;
  return ::iswprint_l(static_cast<wint_t>(r), l) != 0;
}

void pridajZnak(std::string& out, char32_t r, char uvodzovka) {
  // Only the quote in use is escaped: Q leaves ' alone, and QZnak leaves " alone. This comes
  // before the printable test, which would let both the quote and the backslash through bare.
  if (r == static_cast<char32_t>(uvodzovka) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (jeTlacitelny(r)) {
    PridajUtf8(out, r);
    return;
  }
  switch (r) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (r < U' ' || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    out += "\\ufffd";
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

}  // namespace

std::string Q(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t r;
    std::size_t n = DekodujUtf8(text.substr(i), r);
    if (n == 0) {
      // Each byte that starts no valid sequence is shown as itself.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    pridajZnak(out, r, '"');
    i += n;
  }
  out += '"';
  return out;
}

std::string QZnak(char32_t znak) {
  // Values that are no Unicode scalar become U+FFFD before anything is encoded.
  if (znak > 0x10FFFF || (znak >= 0xD800 && znak <= 0xDFFF)) znak = 0xFFFD;
  std::string out = "'";
  pridajZnak(out, znak, '\'');
  out += '\'';
  return out;
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros (and a bare point) dropped; returns the
// integer part through v.
std::string zlomok(std::uint64_t& v, int prec) {
  std::string frac;
  // Digits come off from the right, and `tlac` turns on at the first nonzero one, so later zeros
  // are kept. With v = 1050 and prec 3 the result is ".05" and v becomes 1; with v = 1000 it is
  // empty.
  bool tlac = false;
  for (int i = 0; i < prec; i++) {
    unsigned cifra = static_cast<unsigned>(v % 10);
    tlac = tlac || cifra != 0;
    if (tlac) frac.insert(frac.begin(), static_cast<char>('0' + cifra));
    v /= 10;
  }
  if (tlac) frac.insert(frac.begin(), '.');
  return frac;
}

}  // namespace

std::string Trvanie(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool zaporne = n < 0;
  // Adding 1 before negating avoids overflow for the smallest 64-bit value, whose magnitude does
  // not fit the signed type.
  std::uint64_t u = zaporne ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    std::string jednotka;
    int prec = 0;
    if (u < 1000ULL) {
      jednotka = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      jednotka = "\u00b5s";
    } else {
      prec = 6;
      jednotka = "ms";
    }
    std::string frac = zlomok(u, prec);
    out = std::to_string(u) + frac + jednotka;
  } else {
    // From here `u` holds whole seconds, then minutes, then hours, and larger units are put in
    // front only when nonzero. For 90.5 s the fraction is ".5" and u is 90, which gives "30.5s"
    // and then "1m30.5s".
    std::string frac = zlomok(u, 9);
    std::uint64_t s = u % 60;
    u /= 60;
    out = std::to_string(s) + frac + "s";
    if (u > 0) {
      std::uint64_t m = u % 60;
      u /= 60;
      out = std::to_string(m) + "m" + out;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return zaporne ? "-" + out : out;
}

}  // namespace zaklad
