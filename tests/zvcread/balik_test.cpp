// The packer program from its command line, checked through the reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "spolocne/kontajnery.h"
#include "zvcread/reader.h"

namespace {

using ::testing::HasSubstr;
using spolocne::DocasnyPriecinok;

// A code of -1 stands for a run that gave no exit status: the build folder is unknown, the pipe
// could not be opened or the program did not exit normally. It can never equal the 0, 1 or 2 that
// the tests expect.
struct Beh {
  int kod;
  std::string vystup;
};

// Runs the packer with the arguments (no quotes in them) and returns its exit status and output.
Beh balik(const std::string& argumenty) {
  const char* build = std::getenv("ZV_BUILD");
  if (build == nullptr) return Beh{-1, "ZV_BUILD is not set"};
  // The shell splits this line at spaces, so a path containing one would arrive as two arguments.
  // Standard error is merged into the same pipe, which lets the tests look for error messages in
  // vystup.
  const std::string prikaz = std::string(build) + "/zvc-balik " + argumenty + " 2>&1";
  Beh b{-1, ""};
  FILE* p = ::popen(prikaz.c_str(), "r");
  if (p == nullptr) return b;
  char buf[4096];
  // The output is read to its end before pclose waits for the program; otherwise a long output
  // could fill the pipe and leave the program stuck.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) b.vystup.append(buf, n);
  int st = ::pclose(p);
  b.kod = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return b;
}

// The seed is fixed, so two calls with the same length return the same bytes. The packing test
// relies on this: one call writes foto.bin and another supplies its expected content.
std::string nahodne(std::size_t n) {
  std::mt19937 g(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

TEST(Balik, PacksFoldersAndFilesWithOptions) {
  DocasnyPriecinok t;
  spolocne::ZapisSubor(t / "app/index.html", "<html></html>");
  spolocne::ZapisSubor(t / "app/js/app.js", std::string(10000, 'j'));
  spolocne::ZapisSubor(t / "app/img/foto.bin", nahodne(10000));
  spolocne::ZapisSubor(t / "navyse.txt", "extra");
  const std::string autor(spolocne::kProjektB);
  // Both spellings of an option are used, "--projekt X" and "--autor=X". The key k is given twice
  // and the later value must win, while origin_x is what makes HasGeo true.
  auto b = balik("--projekt " + std::string(spolocne::kProjektA) + " --autor=" + autor +
                 " --meta origin_x=12.5 --meta k=1 --meta k=2 --predpona _viewer/ -o " + (t / "out.zvc").string() + " " +
                 (t / "app").string() + " " + (t / "navyse.txt").string());
  ASSERT_EQ(b.kod, 0) << b.vystup;

  auto c = zvcread::Open(t / "out.zvc");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Header.ProjektUUID, spolocne::kProjektA);
  EXPECT_EQ(c->Header.AutorUUID, autor);
  EXPECT_EQ(c->Meta.at("k"), "2");
  EXPECT_TRUE(c->HasGeo);
  // Entries stand in the order of the rows, which here is sorted by stored path. The name of the
  // packed folder is dropped and the prefix put in front, so app/js/app.js becomes
  // _viewer/js/app.js; a file named directly keeps its own name.
  struct {
    std::string cesta, compression, mime;
    std::string obsah;
  } const ocakavane[] = {
      {"_viewer/img/foto.bin", "none", "application/octet-stream", nahodne(10000)},  // incompressible
      {"_viewer/index.html", "none", "text/html; charset=utf-8", "<html></html>"},   // small
      {"_viewer/js/app.js", "zstd", "text/javascript; charset=utf-8", std::string(10000, 'j')},
      {"_viewer/navyse.txt", "none", "text/plain; charset=utf-8", "extra"},
  };
  ASSERT_EQ(c->Rows.size(), std::size(ocakavane));
  for (std::size_t i = 0; i < c->Rows.size(); ++i) {
    const auto& r = c->Rows[i];
    SCOPED_TRACE(r.Cesta);
    EXPECT_EQ(r.Cesta, ocakavane[i].cesta);
    EXPECT_EQ(r.Compression, ocakavane[i].compression);
    EXPECT_EQ(r.MimeTyp, ocakavane[i].mime);
    EXPECT_EQ(r.DlzkaRaw, static_cast<std::int64_t>(ocakavane[i].obsah.size()));
    auto o = c->GetFile(r);
    ASSERT_TRUE(o.has_value()) << o.error().Text();
    EXPECT_TRUE(*o == ocakavane[i].obsah);
  }

  auto zoznam = balik("--list " + (t / "out.zvc").string());
  EXPECT_EQ(zoznam.kod, 0) << zoznam.vystup;
  EXPECT_THAT(zoznam.vystup, HasSubstr(std::string(spolocne::kProjektA)));
  EXPECT_THAT(zoznam.vystup, HasSubstr("\"_viewer/js/app.js\""));
}

TEST(Balik, DefaultsAndForcedCompression) {
  DocasnyPriecinok t;
  spolocne::ZapisSubor(t / "d/a.txt", "tiny");
  // Four bytes would be stored as they are by default, like the small files in the test above, so
  // "zstd" in the row shows that the option overrides that choice.
  ASSERT_EQ(balik("--kompresia zstd -o " + (t / "z.zvc").string() + " " + (t / "d").string()).kod, 0);
  ASSERT_EQ(balik("-o " + (t / "y.zvc").string() + " " + (t / "d").string()).kod, 0);
  auto z = zvcread::Open(t / "z.zvc");
  auto y = zvcread::Open(t / "y.zvc");
  ASSERT_TRUE(z && y);
  EXPECT_EQ(z->Rows.at(0).Compression, "zstd");
  EXPECT_EQ(*z->GetFile(z->Rows.at(0)), "tiny");
  EXPECT_EQ(z->Header.AutorUUID, zvcbalik::NulovyUUID);
  EXPECT_TRUE(zvcbalik::JeUUID(z->Header.ProjektUUID));
  EXPECT_NE(z->Header.ProjektUUID, y->Header.ProjektUUID);  // a fresh one each time
}

TEST(Balik, ListFailsOnADamagedPayloadAndBadUsageIsRefused) {
  DocasnyPriecinok t;
  spolocne::ZapisSubor(t / "d/a.txt", std::string(5000, 'a'));
  spolocne::ZapisSubor(t / "d/b.txt", "bbbb");
  ASSERT_EQ(balik("-o " + (t / "x.zvc").string() + " " + (t / "d").string()).kod, 0);
  auto c = zvcread::Open(t / "x.zvc");
  ASSERT_TRUE(c.has_value());
  // Flip one stored byte of b.txt.
  std::string bajty;
  {
    FILE* f = std::fopen((t / "x.zvc").string().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Ofset counts from the start of the file, so it serves directly as the seek position.
    // Overwriting the first "b" with "X" keeps every length and the catalog intact, leaving the
    // checksum as the only thing that disagrees.
    std::fseek(f, static_cast<long>(c->Rows.at(1).Ofset), SEEK_SET);
    std::fputc('X', f);
    std::fclose(f);
  }
  auto zoznam = balik("--list " + (t / "x.zvc").string());
  EXPECT_EQ(zoznam.kod, 1);
  EXPECT_THAT(zoznam.vystup, HasSubstr("poškodený payload (checksum nesedí): b.txt"));

  // The exit status tells two kinds of failure apart: 1 when the arguments are well formed but the
  // work fails, as with a missing input, and 2 when the command line itself is refused.
  EXPECT_EQ(balik("--list " + (t / "nie.zvc").string()).kod, 1);
  EXPECT_EQ(balik("--kompresia lzma -o " + (t / "y.zvc").string() + " " + (t / "d").string()).kod, 2);
  EXPECT_EQ(balik("--projekt nie-uuid -o " + (t / "y.zvc").string() + " " + (t / "d").string()).kod, 2);
  EXPECT_EQ(balik("--meta bezrovnasa -o " + (t / "y.zvc").string() + " " + (t / "d").string()).kod, 2);
  EXPECT_EQ(balik(t / "d").kod, 2);  // no output
  EXPECT_EQ(balik("-o " + (t / "y.zvc").string() + " " + (t / "chyba").string()).kod, 1);
  // Four of the runs above name y.zvc as their output, so this one check at the end shows that
  // none of them left a container or its temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(t / "y.zvc"));
  EXPECT_FALSE(std::filesystem::exists(t / "y.zvc.tmp"));
}

}  // namespace
