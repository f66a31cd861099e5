/*
 * Sends requests through running servers and compares status, header fields and body with what the
 * served bytes should give. One handler serves the alphabet, its path choosing the tag, time or
 * range options, and one table of requests with expected replies drives two tests. The first holds
 * the handler's replies against the table; the second sends the same table to two servers, one
 * setting fields by hand and one using prepared entities, and compares the replies with each
 * other. The remaining tests cover multipart bodies, an open file as the source, and how a media
 * type is found from a name or from bytes.
 */
#include "http/obsah.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pomoc.h"
#include "zaklad/cas.h"

namespace {

using testhttp::BeziaciServer;
using Klient = spolocne::HttpKlient;

// A letter's place is its offset, so expected bodies can be read off the range: bytes=20- starts
// at 'u' and runs to 'z' at 25.
const std::string kAbeceda = "abcdefghijklmnopqrstuvwxyz";
// The same instant as kCas. kSkor lies one second before it, the smallest step an HTTP date can
// express, so the pair tests both sides of the date comparisons.
const auto kZmena = std::chrono::sys_seconds(std::chrono::seconds(784111777));
const std::string kCas = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kSkor = "Sun, 06 Nov 1994 08:49:36 GMT";

// The options of abeceda's paths, and the entity's own fields of a prepared one (as a viewer
// file has its type and cache rule).
http::Hlavicky vlastnePolia() {
  http::Hlavicky h;
  h.Nastav("Cache-Control", "no-cache");
  h.Nastav("X-Vlastne", "1");
  return h;
}
http::MoznostiObsahu moznostiAbecedy(std::string_view cesta) {
  http::MoznostiObsahu m;
  // Without a time there is no Last-Modified, and date conditions have nothing to compare with:
  // If-Modified-Since still gives 200, and an If-Range date gives the whole body.
  if (cesta != "/bezcasu") m.modifikovany = kZmena;
  m.bezViacerychRozsahov = cesta == "/jeden";
  return m;
}

// "/etag" carries an entity tag, "/bezcasu" no modification time, "/jeden" answers a list of
// ranges whole; every path serves the alphabet with whatever method the request has.
void abeceda(http::Odpoved& o, const http::Poziadavka& p) {
  // The tag must be in the reply's header before ServujObsah runs, because If-Match, If-None-Match
  // and If-Range are judged against the field found there.
  if (p.cesta == "/etag") o.Hlavicky().Nastav("ETag", "\"v1\"");
  // Neither a Content-Type nor an extension in the name is given, so the text/plain the table
  // expects has to come from the bytes.
  http::ServujObsah(o, p, "abeceda", http::ObsahBajtov(kAbeceda), moznostiAbecedy(p.cesta));
}

// Status and body are checked for each case; header fields only where listed, so an empty map
// leaves them unchecked.
struct Pripad {
  std::string metoda, cesta;
  std::vector<std::string> hlavicky;
  int status;
  std::string telo;
  std::map<std::string, std::string> ocakavane;  // header -> value; "" = must be absent
};

// Requests of abeceda's paths and what they get.
std::vector<Pripad> pripadyAbecedy() {
  const std::string cele = kAbeceda;
  return {
      {"GET", "/", {}, 200, cele,
       {{"accept-ranges", "bytes"}, {"content-length", "26"}, {"last-modified", kCas},
        {"content-type", "text/plain; charset=utf-8"}, {"content-range", ""}}},
      {"HEAD", "/", {}, 200, "", {{"content-length", "26"}, {"accept-ranges", "bytes"}}},
      {"GET", "/bezcasu", {"If-Modified-Since: " + kCas}, 200, cele, {{"last-modified", ""}}},
      // Ranges
      {"GET", "/", {"Range: bytes=0-3"}, 206, "abcd", {{"content-range", "bytes 0-3/26"}, {"content-length", "4"}}},
      {"GET", "/", {"Range: bytes=-3"}, 206, "xyz", {{"content-range", "bytes 23-25/26"}}},
      {"GET", "/", {"Range: bytes=20-"}, 206, "uvwxyz", {{"content-range", "bytes 20-25/26"}}},
      {"GET", "/", {"Range: bytes=24-100"}, 206, "yz", {{"content-range", "bytes 24-25/26"}}},
      {"HEAD", "/", {"Range: bytes=0-3"}, 206, "", {{"content-length", "4"}}},
      {"GET", "/", {"Range: bytes=26-30"}, 416, "invalid range: failed to overlap\n",
       {{"content-range", "bytes */26"}, {"content-type", "text/plain; charset=utf-8"}}},
      {"GET", "/", {"Range: bytes=-0"}, 416, "invalid range: failed to overlap\n", {{"content-range", "bytes */26"}}},
      {"GET", "/", {"Range: bytes=5-2"}, 416, "invalid range\n", {{"content-range", ""}}},
      {"GET", "/", {"Range: items=0-1"}, 416, "invalid range\n", {}},
      // Numbers are any count of digits: leading zeros do not make one too large.
      {"GET", "/", {"Range: bytes=00000000000000000000000001-2"}, 206, "bc", {{"content-range", "bytes 1-2/26"}}},
      {"GET", "/", {"Range: bytes=1-00000000000000000000000002"}, 206, "bc", {}},
      {"GET", "/", {"Range: bytes=-00000000000000000000000003"}, 206, "xyz", {}},
      {"GET", "/", {"Range: bytes=9223372036854775807-"}, 416, "invalid range: failed to overlap\n", {}},
      {"GET", "/", {"Range: bytes=9223372036854775808-"}, 416, "invalid range\n", {}},
      {"GET", "/", {"Range: bytes=0-99999999999999999999"}, 416, "invalid range\n", {}},
      {"GET", "/", {"Range: bytes=0-,0-"}, 200, cele, {{"content-range", ""}}},
      {"GET", "/jeden", {"Range: bytes=0-1,4-5"}, 200, cele, {{"content-range", ""}}},
      {"GET", "/jeden", {"Range: bytes=0-1"}, 206, "ab", {{"content-range", "bytes 0-1/26"}}},
      // Entity tags
      {"GET", "/etag", {"If-None-Match: \"v1\""}, 304, "",
       {{"etag", "\"v1\""}, {"content-type", ""}, {"content-length", ""}, {"last-modified", ""}}},
      {"GET", "/etag", {"If-None-Match: \"x\", W/\"v1\""}, 304, "", {}},
      {"HEAD", "/etag", {"If-None-Match: *"}, 304, "", {}},
      {"GET", "/etag", {"If-None-Match: \"v2\"", "If-Modified-Since: " + kCas}, 200, cele, {}},
      {"POST", "/etag", {"If-None-Match: \"v1\""}, 412, "", {}},
      {"GET", "/etag", {"If-Match: \"v2\""}, 412, "", {}},
      {"GET", "/etag", {"If-Match: W/\"v1\""}, 412, "", {}},
      {"GET", "/etag", {"If-Match: \"v2\", \"v1\""}, 200, cele, {}},
      {"GET", "/", {"If-Match: *"}, 200, cele, {}},
      // Dates
      {"GET", "/", {"If-Modified-Since: " + kCas}, 304, "", {{"last-modified", kCas}, {"content-length", ""}}},
      {"GET", "/", {"If-Modified-Since: " + kSkor}, 200, cele, {}},
      {"GET", "/", {"If-Modified-Since: nie je datum"}, 200, cele, {}},
      {"GET", "/", {"If-Unmodified-Since: " + kSkor}, 412, "", {}},
      {"GET", "/", {"If-Unmodified-Since: " + kCas}, 200, cele, {}},
      // Dates past 2262, where a nanosecond count of 64 bits ends.
      {"GET", "/", {"If-Modified-Since: Wed, 13 Jun 2300 12:00:00 GMT"}, 304, "", {}},
      {"GET", "/", {"If-Unmodified-Since: Wed, 13 Jun 2300 12:00:00 GMT"}, 200, cele, {}},
      {"GET", "/", {"If-Modified-Since: Sun, 13 Jun 9999 12:00:00 GMT"}, 304, "", {}},
      {"GET", "/etag", {"If-Match: \"v1\"", "If-Unmodified-Since: " + kSkor}, 200, cele, {}},
      // If-Range
      {"GET", "/etag", {"Range: bytes=0-1", "If-Range: \"v1\""}, 206, "ab", {}},
      {"GET", "/etag", {"Range: bytes=0-1", "If-Range: \"v2\""}, 200, cele, {}},
      {"GET", "/etag", {"Range: bytes=0-1", "If-Range: W/\"v1\""}, 200, cele, {}},
      {"GET", "/", {"Range: bytes=0-1", "If-Range: " + kCas}, 206, "ab", {}},
      {"GET", "/", {"Range: bytes=0-1", "If-Range: " + kSkor}, 200, cele, {}},
      {"GET", "/bezcasu", {"Range: bytes=0-1", "If-Range: " + kCas}, 200, cele, {}},
  };
}

TEST(ServujObsah, RangesAndConditions) {
  BeziaciServer s(abeceda);
  Klient k(s.Port());
  for (const auto& p : pripadyAbecedy()) {
    // Becomes, for example, "GET / | Range: bytes=0-3", which names the failing request, since the
    // checks in the loop do not stop at a failure.
    std::string popis = p.metoda + " " + p.cesta;
    for (const auto& h : p.hlavicky) popis += " | " + h;
    SCOPED_TRACE(popis);
    auto o = k.Ziadaj(p.metoda, p.cesta, p.hlavicky);
    EXPECT_EQ(o.status, p.status);
    EXPECT_EQ(o.telo, p.telo);
    for (const auto& [meno, hodnota] : p.ocakavane) {
      // Absence is asked through Ma, so a field sent with an empty value fails here too.
      if (hodnota.empty()) {
        EXPECT_FALSE(o.Ma(meno)) << meno;
      } else {
        EXPECT_EQ(o.Hlavicka(meno), hodnota) << meno;
      }
    }
  }
}

// A prepared entity answers every request, its header field for field, as ServujObsah does once
// the entity's own fields are set; "/etag" comes with a field of the handler already set.
TEST(ServujObsah, PreparedEntityAnswersTheSame) {
  BeziaciServer priamo([](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/etag") o.Hlavicky().Nastav("ETag", "\"v1\"");
    // Kept in a local so that the fields outlive the loop; those of a temporary could be gone
    // before the first pass.
    const http::Hlavicky vlastne = vlastnePolia();
    for (const auto& [k, v] : vlastne.Polozky()) o.Hlavicky().Nastav(k, v);
    http::ServujObsah(o, p, "abeceda", http::ObsahBajtov(kAbeceda), moznostiAbecedy(p.cesta));
  });
  // Declared before the server whose handler refers to it, so it is destroyed after that server.
  // One entity is needed per path because the options are fixed at construction.
  std::map<std::string, http::PripravenyObsah> pripravene;
  for (std::string c : {"/", "/bezcasu", "/jeden", "/etag"}) {
    pripravene.emplace(c, http::PripravenyObsah(kAbeceda, "abeceda", vlastnePolia(), moznostiAbecedy(c)));
  }
  BeziaciServer pripraveny([&](http::Odpoved& o, const http::Poziadavka& p) {
    if (p.cesta == "/etag") o.Hlavicky().Nastav("ETag", "\"v1\"");
    // at() inserts nothing, so requests leave the shared map unchanged; it throws for a path not
    // prepared above, so a new path in the table must be added there as well.
    http::ServujObsah(o, p, pripravene.at(p.cesta));
  });
  Klient a(priamo.Port()), b(pripraveny.Port());
  // Two replies to the same request may fall in different seconds, so Date is removed from a copy
  // before comparing.
  auto bezDatumu = [](const spolocne::HttpOdpoved& o) {
    auto h = o.hlavicky;
    std::erase_if(h, [](const auto& p) { return p.first == "Date"; });
    return h;
  };
  for (const auto& p : pripadyAbecedy()) {
    std::string popis = p.metoda + " " + p.cesta;
    for (const auto& h : p.hlavicky) popis += " | " + h;
    SCOPED_TRACE(popis);
    auto oa = a.Ziadaj(p.metoda, p.cesta, p.hlavicky);
    auto ob = b.Ziadaj(p.metoda, p.cesta, p.hlavicky);
    EXPECT_EQ(ob.status, p.status);
    EXPECT_EQ(ob.status, oa.status);
    // Compares whole headers, including fields the table does not list, such as X-Vlastne. This
    // works because no case in the table yields a multipart reply, whose differing boundary would
    // make equal answers look different.
    EXPECT_EQ(bezDatumu(ob), bezDatumu(oa));
    EXPECT_EQ(ob.telo, oa.telo);
  }
}

TEST(ServujObsah, SeveralRangesAsMultipart) {
  BeziaciServer s(abeceda);
  Klient k(s.Port());
  auto o = k.Ziadaj("GET", "/", {"Range: bytes=0-1, 24-"});
  ASSERT_EQ(o.status, 206);
  std::string typ = o.Hlavicka("content-type");
  const std::string predpona = "multipart/byteranges; boundary=";
  // Must stop the test on failure: the substr below would throw on a type shorter than the prefix,
  // or take a wrong boundary.
  ASSERT_TRUE(typ.starts_with(predpona)) << typ;
  std::string h = typ.substr(predpona.size());
  // Within the 70 characters MIME allows for a boundary.
  EXPECT_EQ(h.size(), 60u);
  // The first delimiter has no line break before it; later ones do, and that break belongs to the
  // delimiter, not to the part's data. The open range 24- is reported resolved, as 24-25.
  std::string ocakavane = "--" + h + "\r\nContent-Range: bytes 0-1/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nab" +
                          "\r\n--" + h + "\r\nContent-Range: bytes 24-25/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nyz" +
                          "\r\n--" + h + "--\r\n";
  EXPECT_EQ(o.telo, ocakavane);
  // The length counts delimiters and part headers too, not just the four bytes of data.
  EXPECT_EQ(o.Hlavicka("content-length"), std::to_string(ocakavane.size()));
  // Each reply gets a boundary of its own.
  auto druha = k.Ziadaj("GET", "/", {"Range: bytes=0-1, 24-"});
  EXPECT_NE(druha.Hlavicka("content-type"), typ);

  auto head = k.Ziadaj("HEAD", "/", {"Range: bytes=0-1, 24-"});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.telo, "");
}

TEST(ServujObsah, StreamsAnOpenFile) {
  std::string vzor = (std::filesystem::temp_directory_path() / "zv-obsah-XXXXXX").string();
  // mkstemp writes the chosen name over the X's in place, so vzor afterwards holds the path that
  // unlink needs.
  int fd = ::mkstemp(vzor.data());
  ASSERT_GE(fd, 0);
  std::string data;
  // The i / 26 term shifts each block of 26 by one letter: offset 0 gives 'a', offset 26 gives
  // 'b'. A body read from a slightly wrong offset therefore differs; the pattern repeats only
  // after 676 bytes.
  for (int i = 0; i < 300000; i++) data += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  data.append(200000, '\0');
  // Leaves the descriptor's offset at 500000 with no seek back, yet both requests below expect
  // bytes counted from the file's start.
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));

  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    o.Hlavicky().Nastav("Content-Type", "application/octet-stream");
    http::ServujObsah(o, p, "Job.zvc", http::ObsahSuboru(fd, data.size()), {});
  });
  Klient k(s.Port());
  auto cele = k.Ziadaj("GET", "/Job.zvc");
  EXPECT_EQ(cele.status, 200);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two half-megabyte strings.
  EXPECT_TRUE(cele.telo == data);
  EXPECT_EQ(cele.Hlavicka("content-type"), "application/octet-stream");
  // Both ends are inclusive: 456788 - 123456 + 1 = 333333 bytes. The range crosses offset 300000,
  // taking 176544 bytes of pattern and 156789 zeros.
  auto cast = k.Ziadaj("GET", "/Job.zvc", {"Range: bytes=123456-456788"});
  EXPECT_EQ(cast.status, 206);
  EXPECT_TRUE(cast.telo == data.substr(123456, 333333));
  EXPECT_EQ(cast.Hlavicka("content-range"), "bytes 123456-456788/500000");
  ::close(fd);
  ::unlink(vzor.c_str());
}

TEST(ServujObsah, MediaTypes) {
  // Extensions match regardless of case. An unknown one gives an empty string, and a dot in a
  // directory name does not count as an extension.
  EXPECT_EQ(http::TypPodlaPripony("a/b.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(http::TypPodlaPripony("x.wasm"), "application/wasm");
  EXPECT_EQ(http::TypPodlaPripony("x.glb"), "");
  EXPECT_EQ(http::TypPodlaPripony("priečinok.v1/subor"), "");
  struct Pripad {
    std::string data;
    const char* typ;
  };
  // Data containing a zero byte needs an explicit length; the wasm literal alone would end at its
  // first byte and be judged as empty, which is text/plain. Blanks before the doctype do not hide
  // HTML, and bytes outside ASCII still count as text, while control bytes such as 1, 2, 3 make
  // the data binary.
  const Pripad pripady[] = {
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"obyčajný text", "text/plain; charset=utf-8"},
      {std::string("\x01\x02\x03", 3), "application/octet-stream"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& p : pripady) EXPECT_EQ(http::ZistiTypObsahu(p.data), p.typ) << p.data;
}

}  // namespace
