/*
 * Supplies the fallback answers of a response writer that has no connection to work with, and
 * judges a body's media type from its leading bytes. The judging runs from specific to general:
 * markup after leading blanks, then fixed signatures at offset 0, then the RIFF containers, and
 * finally a scan for control bytes that splits text from binary. The first match decides, and an
 * empty body ends as plain text.
 */
#include "http/odpoved.h"

#include "zaklad/text.h"

namespace http {

Vysledok<Soket> Odpoved::Prevezmi() {
  return zaklad::Zlyhanie(Chyba("http: this response writer cannot hand over a connection"));
}

Vysledok<bool> Odpoved::ZapisZoSuboru(int, std::uint64_t, std::uint64_t) { return false; }

Vysledok<bool> Odpoved::ZapisZoSoketu(int, std::uint64_t) { return false; }

namespace {

bool zacinaBezVelkosti(std::string_view s, std::string_view predpona) {
  return s.size() >= predpona.size() && zaklad::RovnakeBezVelkosti(s.substr(0, predpona.size()), predpona);
}

bool jeMedzera(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::string ZistiTypObsahu(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  std::string_view bezMedzier = data;
  while (!bezMedzier.empty() && jeMedzera(bezMedzier.front())) bezMedzier.remove_prefix(1);

  // HTML: a known tag at the start, followed by a space or ">".
  static const char* const html[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                     "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE",
                                     "<TITLE", "<B", "<BODY", "<BR", "<P"};
  for (const char* z : html) {
    std::string_view zn = z;
    // The byte after the tag must exist and end it: "<A href" matches "<A", while "<ABBR>" does
    // not, nor does a body of just "<P".
    if (zacinaBezVelkosti(bezMedzier, zn) && bezMedzier.size() > zn.size() &&
        (bezMedzier[zn.size()] == ' ' || bezMedzier[zn.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (bezMedzier.starts_with("<!--")) return "text/html; charset=utf-8";
  if (bezMedzier.starts_with("<?xml")) return "text/xml; charset=utf-8";

  struct Podpis {
    std::string_view zaciatok;
    const char* typ;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps NUL bytes in the length; as a plain C string, "\x00\x00\x01\x00" would
  // become an empty prefix that matches every body.
  static const Podpis podpisy[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"OTTO"sv, "font/otf"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"OggS\x00"sv, "application/ogg"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
  };
  for (const auto& p : podpisy) {
    if (data.starts_with(p.zaciatok)) return p.typ;
  }
  // Bytes 4 to 7 hold the container's size and vary, so they are skipped.
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return "image/webp";
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WAVE") return "audio/wave";

  for (char c : data) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the `<= 0x08`
    // test as binary.
    auto b = static_cast<unsigned char>(c);
    // Tab, LF, FF, CR and ESC (0x1B) still count as text.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace http
