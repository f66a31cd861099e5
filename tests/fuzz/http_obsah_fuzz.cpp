// Arbitrary bytes as the conditions and ranges of a request for a static entity: the first
// byte picks the method, whether the entity has an entity tag, a modification time and several
// ranges allowed; the rest are header lines "Name: value" (Range, If-Range, If-Match,
// If-None-Match, If-Modified-Since, If-Unmodified-Since, or any other). The reply must be one
// the rules allow, with a body that agrees with its Content-Length and Content-Range.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/obsah.h"
#include "spolocne/falosna_odpoved.h"
#include "zaklad/text.h"

namespace {

const std::string& entita() {
  static const std::string e = [] {
    std::string s;
    for (int i = 0; i < 1000; i++) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  return e;
}

void over(bool podmienka) {
  if (!podmienka) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t volby = data[0];
  std::string_view zvysok(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::Poziadavka p;
  p.metoda = (volby & 1) ? "HEAD" : (volby & 2) ? "POST" : "GET";
  p.cesta = p.ciel = p.surovaCesta = "/e";
  while (!zvysok.empty()) {
    std::size_t koniec = zvysok.find('\n');
    std::string_view riadok = zvysok.substr(0, koniec);
    zvysok = koniec == std::string_view::npos ? std::string_view{} : zvysok.substr(koniec + 1);
    std::size_t dvojbodka = riadok.find(':');
    if (dvojbodka == std::string_view::npos) continue;
    p.hlavicky.Pridaj(riadok.substr(0, dvojbodka), zaklad::Orez(riadok.substr(dvojbodka + 1), " \t\r"));
  }

  spolocne::FalosnaOdpoved o;
  if (volby & 4) o.Hlavicky().Nastav("ETag", "\"v1\"");
  http::MoznostiObsahu m;
  if (volby & 8) m.modifikovany = std::chrono::sys_seconds(std::chrono::seconds(784111777));
  m.bezViacerychRozsahov = (volby & 16) != 0;
  o.Hlavicky().Nastav("Content-Type", "text/plain");
  http::ServujObsah(o, p, "e.txt", http::ObsahBajtov(entita()), m);

  const int status = o.Status();
  over(status == 200 || status == 206 || status == 304 || status == 412 || status == 416);
  const auto& h = o.Odoslane();
  if (status == 304 || status == 412 || (p.metoda == "HEAD" && (status == 200 || status == 206))) {
    over(o.telo.empty());
  }
  if ((status == 200 || status == 206) && p.metoda == "GET") {
    over(h.Hodnota("Content-Length") == std::to_string(o.telo.size()));
  }
  if (status == 200 && p.metoda == "GET") over(o.telo == entita());
  if (status == 206) {
    const std::string rozsah = h.Hodnota("Content-Range");
    if (!rozsah.empty()) {
      // One range: "bytes a-b/1000", and the body is those bytes.
      std::uint64_t a = 0, b = 0;
      over(std::sscanf(rozsah.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/1000", &a, &b) == 2);
      over(a <= b && b < 1000);
      if (p.metoda == "GET") over(o.telo == entita().substr(a, b - a + 1));
    } else {
      over(!m.bezViacerychRozsahov);
      over(h.Hodnota("Content-Type").starts_with("multipart/byteranges; boundary="));
    }
  }
  return 0;
}
