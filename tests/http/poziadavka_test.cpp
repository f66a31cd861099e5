// Reading a request's body: whole, up to a limit, and with memory taken as the bytes arrive.
#include "http/poziadavka.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A body of `dlzka` bytes 'a'..'z' in turn, given at most `naRaz` bytes per read.
class Telo : public http::ZdrojTela {
 public:
  Telo(std::size_t dlzka, std::size_t naRaz) : zvysok_(dlzka), naRaz_(naRaz) {}
  zaklad::Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, zvysok_, naRaz_});
    for (std::size_t i = 0; i < k; i++) buf[i] = static_cast<char>('a' + (poslane_ + i) % 26);
    poslane_ += k;
    zvysok_ -= k;
    return k;
  }

 private:
  std::size_t zvysok_, naRaz_, poslane_ = 0;
};

std::string abeceda(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

http::Poziadavka sTelom(std::size_t dlzka, std::size_t naRaz, const std::string& ohlasena) {
  http::Poziadavka p;
  p.metoda = "POST";
  if (!ohlasena.empty()) p.hlavicky.Nastav("Content-Length", ohlasena);
  p.telo = std::make_shared<Telo>(dlzka, naRaz);
  return p;
}

TEST(CitajTelo, WholeBodiesLimitsAndCuts) {
  struct Pripad {
    std::size_t dlzka, naRaz;
    std::string ohlasena;
    std::size_t limit;
    bool prilisVelke;
  };
  const Pripad pripady[] = {
      {0, 1, "", 10, false},
      {100000, 7, "", 1 << 20, false},         // many short reads, no length announced
      {100000, 65536, "100000", 100000, false},  // exactly the limit
      {100001, 65536, "100001", 100000, true},
      {300000, 65536, "1000", 1 << 20, false},  // more than announced still arrives whole
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(std::to_string(c.dlzka) + " / " + std::to_string(c.limit));
    auto t = sTelom(c.dlzka, c.naRaz, c.ohlasena).CitajTelo(c.limit);
    if (c.prilisVelke) {
      ASSERT_FALSE(t.has_value());
      EXPECT_TRUE(t.error().Je<http::TeloPrilisVelke>());
      EXPECT_EQ(t.error().Text(), "http: request body too large");
    } else {
      ASSERT_TRUE(t.has_value()) << t.error().Text();
      EXPECT_TRUE(*t == abeceda(c.dlzka));
    }
    // The beginning: never an error, at most the limit.
    auto z = sTelom(c.dlzka, c.naRaz, c.ohlasena).CitajZaciatokTela(c.limit);
    ASSERT_TRUE(z.has_value());
    EXPECT_TRUE(*z == abeceda(std::min(c.dlzka, c.limit)));
  }
}

// A client may announce 64 MiB and send a few bytes: what it announces sets nothing aside.
TEST(CitajTelo, AnnouncedLengthReservesNothing) {
  for (std::size_t limit : {std::size_t{64} << 20, std::size_t{1} << 30}) {
    auto t = sTelom(150, 150, "67108864").CitajTelo(limit);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 150u);
    EXPECT_LT(t->capacity(), std::size_t{1} << 20);
    auto z = sTelom(150, 150, "67108864").CitajZaciatokTela(limit);
    ASSERT_TRUE(z.has_value());
    EXPECT_LT(z->capacity(), std::size_t{1} << 20);
  }
}

// Fields kept as header lines: removing, replacing and appending keep the others' order and
// text, and a field that cannot go on the wire as it stands is mended only in the lines.
TEST(Hlavicky, LinesFollowEveryChange) {
  http::Hlavicky h;
  h.Pridaj("Host", "a");
  h.Pridaj("X-Zle", "1\r\n2");
  h.Pridaj("Set-Cookie", "x=1");
  h.Pridaj("set-cookie", "y=2");
  h.Pridaj("Accept", "*/*");
  std::string pom;
  EXPECT_EQ(h.Riadky(pom), "Host: a\r\nX-Zle: 1  2\r\nSet-Cookie: x=1\r\nset-cookie: y=2\r\nAccept: */*\r\n");
  EXPECT_EQ(h.Pohlad("x-zle"), "1\r\n2");
  EXPECT_EQ(h.Pocet("SET-COOKIE"), 2u);
  EXPECT_EQ(h.Vsetky("Set-Cookie"), (std::vector<std::string>{"x=1", "y=2"}));

  h.Zmaz("x-zle");
  h.Nastav("SET-COOKIE", "z=3");  // every earlier value goes, the field moves to the end
  h.Pridaj("Zle Meno", "v");
  http::Hlavicky kopia;
  kopia.Pridaj("Prvy", "0");
  kopia.PridajVsetky(h);
  kopia.PridajVsetky(kopia);
  const std::string bez = "Host: a\r\nAccept: */*\r\nSET-COOKIE: z=3\r\n";
  EXPECT_EQ(h.Riadky(pom), bez);
  EXPECT_EQ(kopia.Riadky(pom), "Prvy: 0\r\n" + bez + "Prvy: 0\r\n" + bez);
  h.Zmaz("Zle Meno");
  pom.clear();
  EXPECT_EQ(h.Riadky(pom), bez);
  EXPECT_TRUE(pom.empty());  // nothing to mend: the lines are the fields themselves
  std::vector<std::string> polozky;
  for (const auto& [k, v] : h.Polozky()) polozky.push_back(std::string(k) + "=" + std::string(v));
  EXPECT_EQ(polozky, (std::vector<std::string>{"Host=a", "Accept=*/*", "SET-COOKIE=z=3"}));
  EXPECT_EQ(h.Pohlad("Chyba"), "");
  EXPECT_FALSE(h.Ma("x-zle"));
}

}  // namespace
