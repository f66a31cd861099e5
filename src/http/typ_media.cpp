/*
 * Parses a media type in one pass from left to right. The helpers share one view by reference and
 * each cuts what it has consumed off the front, so the order of calls in ParsujTypMedia is the
 * grammar itself. The first mismatch drops the partly filled result.
 */
#include "http/typ_media.h"

#include "zaklad/text.h"

namespace http {

namespace {

bool jeZnakTokenu(char c) {
  if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

void preskocMedzery(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Takes the longest run of token characters, which may be empty, so callers check for that.
std::string_view token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && jeZnakTokenu(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A quoted-string with its backslash escapes; nullopt when it does not end.
std::optional<std::string> uvodzovky(std::string_view& s) {
  std::string v;
  // The caller has already seen the opening quote at index 0.
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return v;
    }
    // An escaped quote joins the value instead of ending it: "a\"b" yields a"b.
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    v += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TypMedia> ParsujTypMedia(std::string_view s) {
  preskocMedzery(s);
  TypMedia m;
  std::string_view typ = token(s);
  if (typ.empty() || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  std::string_view podtyp = token(s);
  if (podtyp.empty()) return std::nullopt;
  m.typ = zaklad::MalePismena(std::string(typ) + "/" + std::string(podtyp));
  for (;;) {
    preskocMedzery(s);
    if (s.empty()) return m;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    preskocMedzery(s);
    if (s.empty()) return m;  // one trailing ";"
    std::string meno = zaklad::MalePismena(token(s));
    if (meno.empty()) return std::nullopt;
    preskocMedzery(s);
    if (s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    preskocMedzery(s);
    std::string hodnota;
    if (!s.empty() && s.front() == '"') {
      auto v = uvodzovky(s);
      if (!v) return std::nullopt;
      hodnota = std::move(*v);
    } else {
      hodnota = token(s);
      // Only a quoted value may be empty: a="" passes, a= does not.
      if (hodnota.empty()) return std::nullopt;
    }
    // emplace keeps an existing entry and reports it; with names already in lower case, "a=1; A=2"
    // counts as a repeat.
    if (!m.parametre.emplace(std::move(meno), std::move(hodnota)).second) return std::nullopt;
  }
}

}  // namespace http
