/*
 * Decodes, encodes and repairs UTF-8, refusing overlong forms, surrogates and values past
 * U+10FFFF. Decoding and measuring a bad part rest on the same prefix scan, so they agree on where
 * a sequence breaks. The repair uses both to step through the text.
 */
#include "zaklad/utf8.h"

namespace zaklad {

namespace {

// The valid range of the second byte for a lead byte, and the sequence's length; 0 for a byte
// that cannot lead.
struct Uvod {
  int dlzka;
  unsigned char od, po;
};

// The second byte's range carries the strictness: below A0 after E0, or below 90 after F0, the
// form would be overlong; above 9F after ED lie the surrogates; above 8F after F4 the value passes
// U+10FFFF.
Uvod uvod(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes at the start of s form a valid prefix of a sequence (all of it when complete).
std::size_t platnaPredpona(std::string_view s, Uvod& u) {
  // Reads the first byte unchecked, so callers must rule out empty text.
  auto b0 = static_cast<unsigned char>(s[0]);
  u = uvod(b0);
  if (u.dlzka <= 1) return u.dlzka;
  std::size_t i = 1;
  for (; i < static_cast<std::size_t>(u.dlzka) && i < s.size(); i++) {
    auto b = static_cast<unsigned char>(s[i]);
    unsigned char od = i == 1 ? u.od : 0x80, po = i == 1 ? u.po : 0xBF;
    if (b < od || b > po) break;
  }
  // The byte that broke the sequence is not counted, since it may start the next one: E2 82 41
  // gives 2.
  return i;
}

}  // namespace

std::size_t DekodujUtf8(std::string_view s, char32_t& r) {
  if (s.empty()) return 0;
  Uvod u;
  std::size_t n = platnaPredpona(s, u);
  if (u.dlzka == 0 || n != static_cast<std::size_t>(u.dlzka)) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (n == 1) {
    r = b0;
    return 1;
  }
  // The mask keeps the lead byte's payload, 0x0F for n = 3. E2 82 AC grows from 0x2 to 0x82 to
  // 0x20AC.
  char32_t v = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; i++) v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  r = v;
  return n;
}

std::size_t DlzkaChybnehoUtf8(std::string_view s) {
  if (s.empty()) return 0;
  Uvod u;
  std::size_t n = platnaPredpona(s, u);
  // A byte that cannot lead counts as 1, so a loop skipping bad parts still moves forward.
  return n == 0 ? 1 : n;
}

void PridajUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::optional<std::string> OpravUtf8(std::string_view text) {
  std::size_t i = 0;
  char32_t r;
  // This pass only looks for the first bad sequence, so valid text is never copied.
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (std::size_t n = DekodujUtf8(text.substr(i), r); n > 0) {
      i += n;
    } else {
      break;
    }
  }
  if (i == text.size()) return std::nullopt;
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
    } else if (std::size_t n = DekodujUtf8(text.substr(i), r); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      PridajUtf8(out, 0xFFFD);
      // Bytes 41 E2 82 42 become 41 EF BF BD 42: the cut-off pair gives one replacement and 42
      // survives.
      i += DlzkaChybnehoUtf8(text.substr(i));
    }
  }
  return out;
}

}  // namespace zaklad
