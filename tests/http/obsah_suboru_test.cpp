// Serving an open file through the server: the file's bytes go from its descriptor to the socket.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/obsah.h"
#include "pomoc.h"
#include "spolocne/docasny_priecinok.h"
#include "spolocne/falosna_odpoved.h"
#include "zaklad/cas.h"

namespace {

using namespace std::chrono_literals;
using testhttp::BeziaciServer;
using Klient = spolocne::HttpKlient;

// A temporary file removed with the object; `velkost` bytes of a pattern, or a hole of that size.
struct DocasnySubor {
  std::string cesta = (std::filesystem::temp_directory_path() / "zv-subor-XXXXXX").string();
  int fd = ::mkstemp(cesta.data());
  std::string data;
  DocasnySubor(std::size_t velkost, bool diera) {
    if (diera) {
      EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(velkost)), 0);
      return;
    }
    for (std::size_t i = 0; i < velkost; i++) data += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  ~DocasnySubor() {
    ::close(fd);
    ::unlink(cesta.c_str());
  }
};

TEST(ServujObsahSuboru, RangesPartsAndAShortFile) {
  DocasnySubor f(300000, false);
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    o.Hlavicky().Nastav("Content-Type", "application/octet-stream");
    // "/kratky" claims more bytes than the file holds.
    std::uint64_t velkost = p.cesta == "/kratky" ? f.data.size() + 1000 : f.data.size();
    http::ServujObsah(o, p, "Job.zvc", http::ObsahSuboru(f.fd, velkost), {});
  });
  Klient k(s.Port());
  auto o = k.Ziadaj("GET", "/", {"Range: bytes=0-1, 200000-200009, 299990-"});
  ASSERT_EQ(o.status, 206);
  std::string typ = o.Hlavicka("content-type");
  std::string h = typ.substr(typ.find('=') + 1);
  std::string ocakavane;
  for (auto [od, po] : {std::pair{0, 1}, {200000, 200009}, {299990, 299999}}) {
    ocakavane += (od == 0 ? "--" : "\r\n--") + h + "\r\nContent-Range: bytes " + std::to_string(od) + "-" +
                 std::to_string(po) + "/300000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                 f.data.substr(od, po - od + 1);
  }
  ocakavane += "\r\n--" + h + "--\r\n";
  EXPECT_EQ(o.telo, ocakavane);
  EXPECT_EQ(o.Hlavicka("content-length"), std::to_string(ocakavane.size()));
  auto head = k.Ziadaj("HEAD", "/", {"Range: bytes=5-"});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.Hlavicka("content-length"), "299995");
  EXPECT_EQ(k.Ziadaj("GET", "/", {"Range: bytes=7-9"}).telo, f.data.substr(7, 3));

  // The reply to a file that ended early is cut off with its connection.
  Klient kratky(s.Port());
  kratky.PosliSurovo("GET /kratky HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string prijate = kratky.CitajDoKonca().value_or("(still open)");
  ASSERT_NE(prijate.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(prijate.substr(prijate.find("\r\n\r\n") + 4), f.data);
}

// A large file to a client that reads slowly or not at all keeps the sender blocked in the kernel.
TEST(ServujObsahSuboru, AClientGoneOrAClosedServerEndsASendInProgress) {
  DocasnySubor f(256u << 20, true);
  std::atomic<int> skoncene{0};
  auto s = std::make_unique<BeziaciServer>([&](http::Odpoved& o, const http::Poziadavka& p) {
    http::ServujObsah(o, p, "Job.zvc", http::ObsahSuboru(f.fd, 256u << 20), {});
    skoncene++;
  });
  auto cakaj = [&](int kolko) {
    for (auto koniec = std::chrono::steady_clock::now() + 30s;
         skoncene.load() < kolko && std::chrono::steady_clock::now() < koniec;) {
      std::this_thread::yield();
    }
    return skoncene.load() >= kolko;
  };
  auto prvyKus = [](Klient& k) {
    k.PosliSurovo("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    return k.CitajKus().size();
  };
  {
    // The peer resets the connection mid-body: the send fails, and no signal ends the process.
    Klient k(s->Port());
    ASSERT_GT(prvyKus(k), 0u);
    ::linger l{1, 0};
    ::setsockopt(k.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ASSERT_TRUE(cakaj(1));
  Klient k(s->Port());
  ASSERT_GT(prvyKus(k), 0u);
  auto koniec = s->Zavri();
  EXPECT_TRUE(koniec.error().Je<http::ServerZatvoreny>());
  ASSERT_TRUE(cakaj(2));
  auto zvysok = k.CitajDoKonca();  // the connection was dropped
  ASSERT_TRUE(zvysok.has_value());
  EXPECT_LT(zvysok->size(), 256u << 20);
}

// Only a regular file is served; everything else is "not found" and nothing is written, and
// opening never blocks (a named pipe without a writer would hold the opening forever).
TEST(ServujSubor, ServesRegularFilesOnly) {
  spolocne::DocasnyPriecinok d;
  const std::string subor = d.Zapis("a.bin", "0123456789").string();
  ASSERT_EQ(::mkfifo((d / "rura").c_str(), 0600), 0);
  std::filesystem::create_directory(d / "priecinok");

  spolocne::FalosnaOdpoved o;  // cannot send from a descriptor: the bytes are copied
  auto r = http::ServujSubor(o, spolocne::Ziadost("GET", "/a.bin", {{"Range", "bytes=2-4"}}), subor, "a.bin");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(o.Status(), 206);
  EXPECT_EQ(o.telo, "234");
  EXPECT_EQ(o.Hodnota("Content-Type"), "text/plain; charset=utf-8");  // judged from the bytes
  auto otvoreny = http::OtvorRegularny(subor);
  ASSERT_TRUE(otvoreny.has_value());
  EXPECT_EQ(otvoreny->velkost, 10u);
  EXPECT_EQ(o.Hodnota("Last-Modified"), zaklad::CasHTTP(otvoreny->zmenene.sekundy));
  EXPECT_EQ(::fcntl(otvoreny->fd.Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  const std::string sNulou = subor + std::string(1, '\0') + "x";
  for (const std::string& cesta : {(d / "rura").string(), (d / "priecinok").string(),
                                   (d / "chyba").string(), std::string("/dev/null"), sNulou}) {
    SCOPED_TRACE(cesta);
    spolocne::FalosnaOdpoved nic;
    auto n = http::ServujSubor(nic, spolocne::Ziadost("GET", "/x"), cesta, "x");
    ASSERT_FALSE(n.has_value());
    EXPECT_TRUE(n.error().Je<http::SuborNenajdeny>()) << n.error().Text();
    EXPECT_EQ(nic.Status(), 0);
    EXPECT_EQ(nic.telo, "");
    http::OtvoreneSubory otvorene;
    auto z = otvorene.Otvor(cesta);
    ASSERT_FALSE(z.has_value());
    EXPECT_TRUE(z.error().Je<http::SuborNenajdeny>()) << z.error().Text();
  }
}

// What a kept descriptor gives: the bytes the path names now. Cases run in order on one cache.
TEST(OtvoreneSubory, KeepsADescriptorOnlyForTheFileThePathStillNames) {
  spolocne::DocasnyPriecinok d;
  const std::string cesta = d.Zapis("Job.zvc", "stare bajty").string();
  auto citaj = [](const http::OtvoreneSubory::Subor& s) {
    std::string b(s.velkost, '\0');
    EXPECT_EQ(::pread(s.fd->Fd(), b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    return b;
  };
  http::OtvoreneSubory otvorene;
  auto prvy = otvorene.Otvor(cesta);
  ASSERT_TRUE(prvy.has_value()) << prvy.error().Text();
  auto znova = otvorene.Otvor(cesta);
  ASSERT_TRUE(znova.has_value());
  EXPECT_EQ(znova->fd, prvy->fd);  // unchanged: the same descriptor
  EXPECT_EQ(znova->zmenene, http::OtvorRegularny(cesta)->zmenene);

  struct Zmena {
    const char* co;
    std::function<void()> urob;
    std::string ocakavane;
  };
  auto vPovodnom = [&](std::string_view bajty, bool staryCas) {
    struct stat pred {};
    ASSERT_EQ(::stat(cesta.c_str(), &pred), 0);
    int fd = ::open(cesta.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, bajty.data(), bajty.size(), 0), static_cast<ssize_t>(bajty.size()));
    if (staryCas) {
      // The same size and modification time, as a rewrite within one tick of the clock leaves.
      timespec casy[2] = {pred.st_atim, pred.st_mtim};
      ASSERT_EQ(::futimens(fd, casy), 0);
    }
    ::close(fd);
  };
  const std::vector<Zmena> zmeny = {
      {"replaced by rename", [&] {
         spolocne::ZapisSubor(d / "novy.tmp", "nove bajty!");
         std::filesystem::rename(d / "novy.tmp", cesta);
       }, "nove bajty!"},
      {"rewritten in place, longer", [&] { vPovodnom("prepisane v mieste", false); }, "prepisane v mieste"},
      {"rewritten in place, same size and time", [&] { vPovodnom("PREPISANE V MIESTE", true); },
       "PREPISANE V MIESTE"},
      {"removed and made anew", [&] {
         std::filesystem::remove(cesta);
         spolocne::ZapisSubor(cesta, "znova vytvoreny");
       }, "znova vytvoreny"},
  };
  for (const auto& z : zmeny) {
    SCOPED_TRACE(z.co);
    z.urob();
    auto s = otvorene.Otvor(cesta);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(s->velkost, z.ocakavane.size());
    EXPECT_EQ(citaj(*s), z.ocakavane);
  }
  EXPECT_EQ(citaj(*prvy), "stare bajty");  // a descriptor in use stays valid

  std::filesystem::remove(cesta);
  auto prec = otvorene.Otvor(cesta);
  ASSERT_FALSE(prec.has_value());
  EXPECT_TRUE(prec.error().Je<http::SuborNenajdeny>());
  std::filesystem::create_directory(cesta);  // no longer a regular file
  EXPECT_FALSE(otvorene.Otvor(cesta).has_value());
}

TEST(OtvoreneSubory, LetsGoOfTheLeastRecentlyUsedBeyondItsLimit) {
  spolocne::DocasnyPriecinok d;
  http::OtvoreneSubory otvorene(2);
  std::vector<std::weak_ptr<const zaklad::Deskriptor>> drzane;
  for (const char* meno : {"a.zvc", "b.zvc", "c.zvc"}) {
    auto s = otvorene.Otvor(d.Zapis(meno, meno).string());
    ASSERT_TRUE(s.has_value());
    drzane.push_back(s->fd);
    if (drzane.size() == 2) {
      ASSERT_TRUE(otvorene.Otvor((d / "a.zvc").string()).has_value());
    }
  }
  EXPECT_FALSE(drzane[0].expired());  // used again after b
  EXPECT_TRUE(drzane[1].expired());   // closed
  EXPECT_FALSE(drzane[2].expired());
}

// A file's time past 2262 (where a nanosecond count of 64 bits ends) is kept as it is.
TEST(ServujSubor, FileTimesOfAnyYear) {
  spolocne::DocasnyPriecinok d;
  const std::string subor = d.Zapis("a.bin", "0123456789").string();
  const timespec casy[2] = {{10427918400, 5}, {10427918400, 5}};  // 2300-06-13T12:00:00.000000005Z
  ASSERT_EQ(::utimensat(AT_FDCWD, subor.c_str(), casy, 0), 0);
  auto otvoreny = http::OtvorRegularny(subor);
  ASSERT_TRUE(otvoreny.has_value());
  EXPECT_EQ(otvoreny->zmenene, zaklad::CasSuboru(std::chrono::sys_seconds(std::chrono::seconds(10427918400)), 5));
  spolocne::FalosnaOdpoved o;
  ASSERT_TRUE(http::ServujSubor(o, spolocne::Ziadost("GET", "/a.bin"), subor, "a.bin"));
  EXPECT_EQ(o.Hodnota("Last-Modified"), "Wed, 13 Jun 2300 12:00:00 GMT");
  spolocne::FalosnaOdpoved znova;
  ASSERT_TRUE(http::ServujSubor(
      znova, spolocne::Ziadost("GET", "/a.bin", {{"If-Modified-Since", "Wed, 13 Jun 2300 12:00:00 GMT"}}), subor,
      "a.bin"));
  EXPECT_EQ(znova.Status(), 304);
}

TEST(ServujSubor, ThroughTheServerWithConditions) {
  spolocne::DocasnyPriecinok d;
  const std::string subor = d.Zapis("Job.zvc", std::string(100000, 'j')).string();
  BeziaciServer s([&](http::Odpoved& o, const http::Poziadavka& p) {
    o.Hlavicky().Nastav("Content-Type", "application/octet-stream");
    if (!http::ServujSubor(o, p, subor, "Job.zvc")) (void)o.Zapis("nie");
  });
  Klient k(s.Port());
  auto cele = k.Ziadaj("GET", "/");
  ASSERT_EQ(cele.status, 200);
  EXPECT_EQ(cele.telo, std::string(100000, 'j'));
  EXPECT_EQ(k.Ziadaj("GET", "/", {"If-Modified-Since: " + cele.Hlavicka("last-modified")}).status, 304);
}

}  // namespace
