/*
 * Builds containers in memory, damages chosen bytes or catalog values, and checks what the reader
 * returns, down to the exact error text and the coded error behind it. The cases rest on one
 * layout: a 128-byte header, the payloads, the SQLite catalog image, and a 16-byte footer that
 * begins with the catalog's offset. Opening checks header, footer and catalog in that order, so
 * each damaged container keeps the earlier parts valid to reach the check it is meant for. Payload
 * faults appear only when a row is read with GetFile. Containers are opened by path or through a
 * source, and both ways must behave alike.
 */
#include "zvcread/reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "spolocne/kontajnery.h"

namespace {

using spolocne::DocasnyPriecinok;
using spolocne::Surovy;
using spolocne::SurovyRiadok;

// These texts begin the expected messages, and the cases append the detail after them. Messages
// are compared whole, so any change of wording in the reader must be repeated here.
const std::string kMagic = "neplatná magická hlavička (nie je to .zvc)";
const std::string kPata = "chýba footer magic — súbor je neúplný alebo orezaný";
const std::string kSuma = "poškodený payload (checksum nesedí)";
const std::string kKompresia = "nepodporovaná kompresia";

// A valid container whose bytes a case then damages.
std::string dobry() { return spolocne::Postav(Surovy{.riadky = {{.cesta = "a.bin", .ulozene = "abc"}}}); }

// Replaces the catalog offset, the 64-bit number that starts the last 16 bytes, and leaves the
// magic after it alone. The argument is a copy, so the same good container can serve several
// cases; it must hold at least 16 bytes.
std::string sPatou(std::string b, std::int64_t s) {
  zvc::ZapisI64(b.data() + b.size() - 16, s);
  return b;
}

// Puts arbitrary bytes where the catalog belongs, behind a valid header and with a matching
// footer, so that the first query is what fails and not an earlier check.
std::string sObrazom(std::string_view katalog) {
  return zvcbalik::Poskladaj(Surovy{}.hlavicka, "", katalog);
}

struct ZlyKontajner {
  const char* meno;
  std::string bajty;
  std::string chyba;
  const zvc::CodedError* kod;  // nullptr: no coded value
};

TEST(Open, RefusesMalformedContainers) {
  const std::string d = dobry();
  // Byte 7 still belongs to the magic and byte 8 is the major version. Changing only byte 8
  // therefore passes the magic check and reaches the version check.
  std::string zlaMagia = d;
  zlaMagia[7] = '1';
  std::string major2 = d;
  major2[8] = 2;
  std::string zlaPata = d;
  zlaPata.back() = '!';
  // A catalog offset may lie from 128, the end of the header, to n - 16, the start of the footer.
  // The cases take 127 and n - 15, one step outside each end. The offset n - 16 itself is accepted
  // but leaves an empty catalog, which fails only at the first query.
  const auto n = static_cast<std::int64_t>(d.size());
  Surovy bezMeta;
  bezMeta.schema = "CREATE TABLE payloady (id, cesta, ofset, dlzka, dlzka_raw, mime_typ, compression, "
                   "checksum_xxh, lod_uroven);";
  // Fields such as cestaSql, ofset and compression hold SQL text and not plain values, which is
  // how NULL or a quoted string gets into a row.
  Surovy nullCesta{.riadky = {{.cesta = "a", .ulozene = "x", .cestaSql = "NULL"}}};
  Surovy nullOfset{.riadky = {{.cesta = "a", .ulozene = "x", .ofset = "NULL"}}};
  // This row needs no loosened schema: NOT NULL does not refuse text, and SQLite keeps text that
  // is no number even in an integer column.
  Surovy textOfset{.riadky = {{.cesta = "a", .ulozene = "x", .ofset = "'abc'"}}};
  Surovy nullKompresia{.riadky = {{.cesta = "a", .ulozene = "x", .compression = "NULL"}}};
  Surovy nullMeta{.meta = {{"k", "v"}}};
  // The meta table is made anew without constraints, so it accepts the NULL value.
  nullMeta.schema = std::string(zvcbalik::kSchemaKatalogu) + "DROP TABLE meta; CREATE TABLE meta (kluc, hodnota);"
                    "INSERT INTO meta VALUES ('origin_x', NULL);";
  nullMeta.meta.clear();
  const auto lax = [](Surovy s) {  // the packer's schema refuses NULLs; a foreign writer's need not
    std::string sch = s.schema;
    for (const char* nn : {" NOT NULL"}) {
      // The search starts again from the beginning after each removal and ends when nothing is
      // found: "x NOT NULL, y NOT NULL" becomes "x, y" in two passes.
      for (auto p = sch.find(nn); p != std::string::npos; p = sch.find(nn)) sch.erase(p, std::string(nn).size());
    }
    s.schema = sch;
    return spolocne::Postav(s);
  };

  // Column indexes in the messages count from 0 in the order id, cesta, ofset and so on, which
  // makes compression number 6. The 140-byte case has a whole header but is below 128 + 16 = 144
  // bytes, so no footer can fit after it.
  const ZlyKontajner pripady[] = {
      {"100 bytes", d.substr(0, 100), kMagic + ": nedá sa prečítať hlavička: EOF", &zvc::ErrInvalidMagic},
      {"empty file", "", kMagic + ": nedá sa prečítať hlavička: EOF", &zvc::ErrInvalidMagic},
      {"wrong magic", zlaMagia, kMagic, &zvc::ErrInvalidMagic},
      {"major 2", major2, "nepodporovaná verzia formátu: major=2 (podporované 3)", &zvc::ErrVersion},
      {"140 bytes", d.substr(0, 140), kPata + ": súbor príliš krátky (140 B)", &zvc::ErrInvalidFooter},
      {"truncated", d.substr(0, d.size() - 1), kPata, &zvc::ErrInvalidFooter},
      {"footer zero byte", zlaPata, kPata, &zvc::ErrInvalidFooter},
      {"offset 127", sPatou(d, 127), kPata + ": sqlite offset 127 mimo rozsah súboru", &zvc::ErrInvalidFooter},
      {"offset size-15", sPatou(d, n - 15),
       kPata + ": sqlite offset " + std::to_string(n - 15) + " mimo rozsah súboru", &zvc::ErrInvalidFooter},
      {"offset negative", sPatou(d, -1), kPata + ": sqlite offset -1 mimo rozsah súboru", &zvc::ErrInvalidFooter},
      {"empty catalog", sPatou(d, n - 16), "select payloady: no such table: payloady", nullptr},
      {"catalog no database", sObrazom(std::string(4096, 'x')), "select payloady: file is not a database",
       nullptr},
      {"no meta table", spolocne::Postav(bezMeta), "select meta: no such table: meta", nullptr},
      {"NULL cesta", lax(nullCesta),
       "sql: Scan error on column index 1, name \"cesta\": converting NULL to string is unsupported", nullptr},
      {"NULL ofset", lax(nullOfset),
       "sql: Scan error on column index 2, name \"ofset\": converting NULL to int64 is unsupported", nullptr},
      {"text ofset", spolocne::Postav(textOfset),
       "sql: Scan error on column index 2, name \"ofset\": converting \"abc\" to int64: invalid syntax", nullptr},
      {"NULL compression", lax(nullKompresia),
       "sql: Scan error on column index 6, name \"compression\": converting NULL to string is unsupported",
       nullptr},
      {"NULL meta value", spolocne::Postav(nullMeta),
       "sql: Scan error on column index 1, name \"hodnota\": converting NULL to string is unsupported", nullptr},
  };
  DocasnyPriecinok t;
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.meno);
    spolocne::ZapisSubor(t / "c.zvc", p.bajty);
    // Each case is opened from the file and from memory, and both must give the same text, so
    // these messages cannot contain the path.
    for (bool zoZdroja : {false, true}) {
      auto c = zoZdroja ? zvcread::OpenReaderAt(std::make_shared<zvcread::PamatovyZdroj>(p.bajty),
                                                static_cast<std::int64_t>(p.bajty.size()))
                        : zvcread::Open(t / "c.zvc");
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(c.error().Text(), p.chyba);
      if (p.kod != nullptr) {
        EXPECT_TRUE(zvc::Je(c.error(), *p.kod));
      } else {
        EXPECT_EQ(zvc::Kod(c.error()), nullptr);
      }
    }
  }
}

TEST(Open, ReadsHeaderCatalogAndMeta) {
  Surovy s{.riadky = {{.cesta = "b", .ulozene = "22", .dlzkaRaw = "9"}, {.cesta = "a", .ulozene = "1"}},
           .meta = {{"k", "1"}, {"k", "2"}, {"origin_x", ""}}};
  // The project UUID has 30 + 6 = 36 characters and fills its field exactly, while the empty
  // author comes back as 36 zero bytes because the reader does not trim padding. A minor version
  // of 250 is accepted and must not turn negative as a signed byte would.
  s.hlavicka = zvc::Header{3, 250, std::string(30, '?') + "abcdef", "", 77};
  s.riadky[0].id = "5";
  const std::string b = spolocne::Postav(s);
  DocasnyPriecinok t;
  spolocne::ZapisSubor(t / "c.zvc", b);
  auto c = zvcread::Open(t / "c.zvc");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Path, (t / "c.zvc").string());
  EXPECT_EQ(c->Header.Minor, 250);
  EXPECT_EQ(c->Header.ProjektUUID, s.hlavicka.ProjektUUID.substr(0, 36));
  EXPECT_EQ(c->Header.AutorUUID, std::string(36, '\0'));
  EXPECT_EQ(c->Header.CreatedTS, 77);
  EXPECT_EQ(c->FileSize, static_cast<std::int64_t>(b.size()));
  // The payloads take 2 + 1 bytes after the header, so the catalog starts at 131. They lie in the
  // order given, b first at 128, although the rows come back ordered by id with a in front.
  EXPECT_EQ(c->SqliteOff, 128 + 3);
  ASSERT_EQ(c->Rows.size(), 2u);
  EXPECT_EQ(c->Rows[0].Cesta, "a");  // ordered by id
  EXPECT_EQ(c->Rows[0].DlzkaRaw, std::nullopt);
  EXPECT_EQ(c->Rows[1].ID, 5);
  EXPECT_EQ(c->Rows[1].Ofset, 128);
  // The recorded 9 disagrees with the 2 stored bytes, yet opening succeeds: lengths are not
  // compared until a payload is read.
  EXPECT_EQ(c->Rows[1].DlzkaRaw, 9);
  EXPECT_EQ(c->Rows[1].LodUroven, 0);
  EXPECT_EQ(c->Meta.at("k"), "2");
  EXPECT_TRUE(c->HasGeo);  // present with an empty value
  auto a = c->GetFile(c->Rows[0]);
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  EXPECT_EQ(*a, "1");
}

TEST(Open, EmptyPayloadAreaAndNoGeo) {
  const std::string b = spolocne::ZabalDoPamate(spolocne::kProjektA, {}, {{"origin_y", "1"}});
  auto c = zvcread::OpenReaderAt(std::make_shared<zvcread::PamatovyZdroj>(b), static_cast<std::int64_t>(b.size()));
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->SqliteOff, 128);
  EXPECT_TRUE(c->Rows.empty());
  EXPECT_FALSE(c->HasGeo);
  EXPECT_TRUE(c->Path.empty());
}

TEST(Open, MissingFileIsSourceNotFound) {
  DocasnyPriecinok t;
  auto c = zvcread::Open(t / "nie.zvc");
  ASSERT_FALSE(c.has_value());
  // Only Open turns a missing file into the coded ErrSourceNotFound with its own prefix. GetFile
  // and ReadProjektUUID report the plain "open ..." text for it.
  EXPECT_EQ(c.error().Text(), "zdroj neexistuje: open " + (t / "nie.zvc").string() + ": no such file or directory");
  EXPECT_TRUE(zvc::Je(c.error(), zvc::ErrSourceNotFound));
}

TEST(Open, WritesNothingToTheTemporaryFolder) {
  DocasnyPriecinok data, tmp;
  const char* stary = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards stary
  // only tells whether the variable was set, so that an unset one is removed again and not left
  // empty.
  std::string zaloha = stary ? stary : "";
  ::setenv("TMPDIR", tmp.Cesta().c_str(), 1);
  spolocne::Zabal(data / "a.zvc", spolocne::kProjektA, {{"x.txt", std::string(5000, 'x')}});
  // The first 200 bytes hold a whole header but no valid footer, so this container fails to open.
  // A failed opening must leave no temporary file either, which is why the loop below accepts the
  // failure.
  spolocne::ZapisSubor(data / "b.zvc", dobry().substr(0, 200));
  for (const char* m : {"a.zvc", "b.zvc"}) {
    auto c = zvcread::Open(data / m);
    if (c) {
      for (const auto& r : c->Rows) EXPECT_TRUE(c->GetFile(r).has_value());
    }
  }
  if (stary) {
    ::setenv("TMPDIR", zaloha.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Cesta()));
}

// ---- payloads -------------------------------------------------------------------------------

struct PripadPayloadu {
  const char* meno;
  SurovyRiadok riadok;
  std::optional<std::string> obsah{};  // expected content, or
  std::string chyba{};                 // the expected error
  // Null is a demand here: the error must carry no coded value. An empty chyba, by contrast, just
  // skips the comparison of the text.
  const zvc::CodedError* kod = nullptr;
};

TEST(GetFile, AppliesTheIntegrityRules) {
  const std::string text = "hello world";
  const std::string z = *zvcbalik::Zstd(text);
  std::string poskodeny = z;
  // The frame starts with 4 bytes of magic, 1 descriptor byte and 1 byte for the content size of
  // 11, so the first block header is at index 6. Its bits 1 and 2 hold the block type, and 0x06
  // sets both, giving the reserved type 3.
  poskodeny[6] = static_cast<char>(poskodeny[6] | 0x06);  // first block header: reserved block type
  const std::string velky(5 << 20, 'q');  // more than the first guess at the output size
  const std::string zVelky = spolocne::ZstdBezVelkosti(velky);
  // The first frame declares 2 bytes and the second declares nothing. Reading must continue past
  // the first frame and must not take its size for the whole, which is 4.
  const std::string dvaRamce = *zvcbalik::Zstd("ab") + spolocne::ZstdBezVelkosti("cd");

  // Unless a case sets it, the checksum matches the stored bytes, so the broken frames pass that
  // check and fail in decompression. A dlzka of 4611686018427387904, which is 2^62, must end as
  // EOF and not as an attempt to reserve that much memory. With dlzka_raw at 10 the message still
  // names the full 5242880 bytes, so decoding does not stop at the recorded length. Read errors
  // quote and escape the path, while checksum errors show it bare.
  const PripadPayloadu pripady[] = {
      {"none ignores dlzka_raw", {.cesta = "a", .ulozene = text, .dlzkaRaw = "3"}, text},
      {"empty none", {.cesta = "a", .ulozene = ""}, ""},
      {"zstd", {.cesta = "a", .ulozene = z, .compression = "'zstd'", .dlzkaRaw = "11"}, text},
      {"zstd without dlzka_raw", {.cesta = "a", .ulozene = z, .compression = "'zstd'"}, text},
      {"zstd without frame size, large",
       {.cesta = "a", .ulozene = zVelky, .compression = "'zstd'", .dlzkaRaw = std::to_string(velky.size())},
       velky},
      {"zstd, no size anywhere, large", {.cesta = "a", .ulozene = zVelky, .compression = "'zstd'"}, velky},
      {"two frames", {.cesta = "a", .ulozene = dvaRamce, .compression = "'zstd'", .dlzkaRaw = "4"}, "abcd"},
      {"outside the file", {.cesta = "a\"b", .ulozene = "x", .ofset = "100000"}, std::nullopt,
       "čítanie payloadu \"a\\\"b\": EOF"},
      {"reaching past the end", {.cesta = "a", .ulozene = "x", .dlzka = "4611686018427387904"}, std::nullopt,
       "čítanie payloadu \"a\": EOF"},
      {"negative dlzka", {.cesta = "a", .ulozene = "x", .dlzka = "-1"}, std::nullopt,
       "čítanie payloadu \"a\": negative length -1"},
      {"negative ofset", {.cesta = "a", .ulozene = "x", .ofset = "-8"}, std::nullopt,
       "čítanie payloadu \"a\": negative offset"},
      {"wrong checksum", {.cesta = "d/a.bin", .ulozene = text, .checksum = "12345"}, std::nullopt,
       kSuma + ": d/a.bin", &zvc::ErrChecksum},
      {"NULL checksum", {.cesta = "a", .ulozene = text, .checksum = "NULL"}, std::nullopt, kSuma + ": a",
       &zvc::ErrChecksum},
      {"wrong dlzka_raw", {.cesta = "a", .ulozene = z, .compression = "'zstd'", .dlzkaRaw = "12"}, std::nullopt,
       kSuma + ": dĺžka po dekompresii 11 != 12 (a)", &zvc::ErrChecksum},
      {"dlzka_raw far too small",
       {.cesta = "a", .ulozene = zVelky, .compression = "'zstd'", .dlzkaRaw = "10"}, std::nullopt,
       kSuma + ": dĺžka po dekompresii " + std::to_string(velky.size()) + " != 10 (a)", &zvc::ErrChecksum},
      {"corrupt zstd", {.cesta = "a", .ulozene = "not zstd at all", .compression = "'zstd'"}, std::nullopt,
       kKompresia + ": zstd \"a\": Unknown frame descriptor", &zvc::ErrCompressionUnsupported},
      {"damaged zstd", {.cesta = "a", .ulozene = poskodeny, .compression = "'zstd'"}, std::nullopt,
       kKompresia + ": zstd \"a\": Data corruption detected", &zvc::ErrCompressionUnsupported},
      {"cut zstd", {.cesta = "a", .ulozene = z.substr(0, z.size() - 3), .compression = "'zstd'"}, std::nullopt,
       kKompresia + ": zstd \"a\": unexpected EOF", &zvc::ErrCompressionUnsupported},
      {"upper-case compression", {.cesta = "a", .ulozene = z, .compression = "'ZSTD'"}, std::nullopt,
       kKompresia + ": ZSTD (a)", &zvc::ErrCompressionUnsupported},
      {"empty compression", {.cesta = "a", .ulozene = z, .compression = "''"}, std::nullopt,
       kKompresia + ":  (a)", &zvc::ErrCompressionUnsupported},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.meno);
    // A good payload before the case shows that a bad one fails only its own read.
    Surovy s{.riadky = {{.cesta = "ok", .ulozene = "fine"}, p.riadok}};
    const std::string b = spolocne::Postav(s);
    auto c = zvcread::OpenReaderAt(std::make_shared<zvcread::PamatovyZdroj>(b), static_cast<std::int64_t>(b.size()));
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    ASSERT_EQ(c->Rows.size(), 2u);
    auto r = c->GetFile(c->Rows[1]);
    if (p.obsah) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      // Comparing inside EXPECT_TRUE keeps up to 5 MiB of content out of a failure message.
      EXPECT_TRUE(*r == *p.obsah);
    } else {
      ASSERT_FALSE(r.has_value());
      if (!p.chyba.empty()) {
        EXPECT_EQ(r.error().Text(), p.chyba);
      }
      if (p.kod != nullptr) {
        EXPECT_TRUE(zvc::Je(r.error(), *p.kod)) << r.error().Text();
      } else {
        EXPECT_EQ(zvc::Kod(r.error()), nullptr);
      }
    }
    // The good row is read after the bad one, which shows that a failed read leaves the container
    // usable.
    auto ok = c->GetFile(c->Rows[0]);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "fine");
  }
}

TEST(GetFile, ByPathReopensTheFileForEachRead) {
  DocasnyPriecinok t;
  spolocne::Zabal(t / "a.zvc", spolocne::kProjektA, {{"a.txt", std::string(3000, 'a')}});
  auto c = zvcread::Open(t / "a.zvc");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Rows[0].Compression, "zstd");
  EXPECT_EQ(*c->GetFile(c->Rows[0]), std::string(3000, 'a'));
  // The container remembers only the path, so the rows stay available after the removal but the
  // next read has nothing to open.
  std::filesystem::remove(t / "a.zvc");
  auto r = c->GetFile(c->Rows[0]);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "open " + (t / "a.zvc").string() + ": no such file or directory");
  EXPECT_EQ(zvc::Kod(r.error()), nullptr);
}

TEST(GetFile, ConcurrentReadsThroughOneFileSource) {
  DocasnyPriecinok t;
  spolocne::Subory subory;
  // The one-digit names sort in the order they are added, so row i belongs to subory[i]. Letters
  // and lengths both differ, from 20000 to 20007 bytes, so a read mixed up between threads would
  // be noticed.
  for (int i = 0; i < 8; ++i) subory.emplace_back(std::to_string(i), std::string(20000 + i, char('a' + i)));
  spolocne::Zabal(t / "a.zvc", spolocne::kProjektA, subory);
  auto src = zvcread::SuborovyZdroj::Otvor(t / "a.zvc");
  ASSERT_TRUE(src.has_value());
  auto c = zvcread::OpenReaderAt(*src, *(*src)->Velkost());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  std::vector<std::thread> vlakna;
  // Threads only count mismatches, atomically because eight of them share the counter; the
  // expectation is checked once, after all have been joined.
  std::atomic<int> zle{0};
  for (int v = 0; v < 8; ++v) {
    vlakna.emplace_back([&, v] {
      for (int k = 0; k < 50; ++k) {
        // Each thread starts at a different row and moves on by one, so the threads tend to read
        // different places of the one open file at once. Over 50 steps each goes through all 8
        // rows six times and then reads 2 more.
        const auto& r = c->Rows[static_cast<std::size_t>((v + k) % 8)];
        auto o = c->GetFile(r);
        if (!o || *o != subory[static_cast<std::size_t>((v + k) % 8)].second) ++zle;
      }
    });
  }
  for (auto& v : vlakna) v.join();
  EXPECT_EQ(zle.load(), 0);
}

// The version is not checked here, so major 9 still yields its UUID, and 46 bytes are enough where
// Open wants the full header. A file that ends partway gives "unexpected EOF", an empty one plain
// "EOF", and both count as an invalid magic.
TEST(ReadProjektUUID, ReadsOnlyTheHeaderStart) {
  DocasnyPriecinok t;
  const std::string d = dobry();
  std::string zlaMagia = d;
  zlaMagia[0] = 'X';
  struct {
    const char* meno;
    std::string bajty;
    std::string vysledok;  // the UUID, or the error text
    bool ok;
  } pripady[] = {
      {"truncated end", d.substr(0, 46), std::string(spolocne::kProjektA), true},
      {"major 9", std::string(d).replace(8, 1, "\x09"), std::string(spolocne::kProjektA), true},
      {"20 bytes", d.substr(0, 20), kMagic + ": unexpected EOF", false},
      {"empty", "", kMagic + ": EOF", false},
      {"wrong magic", zlaMagia, kMagic, false},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.meno);
    spolocne::ZapisSubor(t / "c.zvc", p.bajty);
    auto u = zvcread::ReadProjektUUID(t / "c.zvc");
    if (p.ok) {
      ASSERT_TRUE(u.has_value()) << u.error().Text();
      EXPECT_EQ(*u, p.vysledok);
    } else {
      ASSERT_FALSE(u.has_value());
      EXPECT_EQ(u.error().Text(), p.vysledok);
      EXPECT_TRUE(zvc::Je(u.error(), zvc::ErrInvalidMagic));
    }
  }
  auto chyba = zvcread::ReadProjektUUID(t / "nie.zvc");
  ASSERT_FALSE(chyba.has_value());
  EXPECT_EQ(chyba.error().Text(), "open " + (t / "nie.zvc").string() + ": no such file or directory");
}

}  // namespace
