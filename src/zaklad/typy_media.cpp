/*
 * Maps a file name to a media type through one constant table with a column for each of two uses.
 * Both lookups take the extension, lower its case and scan the rows. They differ in the column
 * they read and in their answer when nothing is found: one gives empty text, the other the binary
 * type.
 */
#include "zaklad/typy_media.h"

#include "zaklad/text.h"

namespace zaklad {

namespace {

struct Typ {
  std::string_view pripona;  // lower case, with its dot
  std::string_view obsah;    // the content-serving facility's answer, "" when it has none
  std::string_view viewer;   // the viewer's answer, "" when the viewer's table has none
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJs = "text/javascript; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";

// The lookup lowers only the name's extension, so a key with a capital letter here would never
// match.
constexpr Typ kTypy[] = {
    {".avif", "image/avif", ""},
    {".css", kCss, kCss},
    {".gif", "image/gif", ""},
    {".htm", kHtml, ""},
    {".html", kHtml, kHtml},
    {".ico", "image/x-icon", "image/x-icon"},
    {".jpeg", "image/jpeg", "image/jpeg"},
    {".jpg", "image/jpeg", "image/jpeg"},
    {".js", kJs, kJs},
    // The viewer's JSON names its character set; the generic answer does not.
    {".json", "application/json", "application/json; charset=utf-8"},
    {".mjs", kJs, kJs},
    {".pdf", "application/pdf", ""},
    {".png", "image/png", "image/png"},
    {".svg", "image/svg+xml", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8", ""},
    {".wasm", "application/wasm", "application/wasm"},
    {".webp", "image/webp", "image/webp"},
    {".woff", "font/woff", ""},
    {".woff2", "font/woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8", ""},
    {".zvc", "", kBinarnyTyp},
};

// The result points into the static table and stays valid; it is nullptr without an extension or a
// matching row.
const Typ* najdi(std::string_view meno) {
  std::string_view p = Pripona(meno);
  if (p.empty()) return nullptr;
  const std::string male = MalePismena(p);
  for (const auto& t : kTypy) {
    if (t.pripona == male) return &t;
  }
  return nullptr;
}

}  // namespace

std::string_view Pripona(std::string_view meno) {
  std::size_t lomka = meno.find_last_of("/\\");
  std::size_t bodka = meno.rfind('.');
  // A dot before the last separator belongs to a folder: "a.b/c" has its dot at 1 and its slash at
  // 3, so no extension.
  if (bodka == std::string_view::npos || (lomka != std::string_view::npos && bodka < lomka)) {
    return {};
  }
  return meno.substr(bodka);
}

std::string_view TypMedia(std::string_view meno) {
  const Typ* t = najdi(meno);
  return t != nullptr ? t->obsah : std::string_view{};
}

std::string_view TypViewera(std::string_view meno) {
  const Typ* t = najdi(meno);
  // A row with an empty viewer cell counts as unknown: "x.gif" gets the binary type here but
  // "image/gif" from TypMedia.
  return t != nullptr && !t->viewer.empty() ? t->viewer : kBinarnyTyp;
}

}  // namespace zaklad
