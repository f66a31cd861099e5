// The program in its desktop window on a virtual display (Xvfb): what the user sees, closing
// the window, the error box, and pages that ask for new windows.
#if ZV_OKNO
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "spolocne/displej.h"
#include "spolocne/docasny_priecinok.h"
#include "spolocne/http_klient.h"
#include "spolocne/kontajnery.h"
#include "spolocne/projekty.h"
#include "zaklad/zostava.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Hodiny = std::chrono::steady_clock;
using spolocne::DocasnyPriecinok;

fs::path build() { return std::getenv("ZV_BUILD"); }

// The environment of a program on the display: the user's own data and cache folders stay
// untouched (the embedded browser keeps its data there, and a downloaded application there
// would outrank the one the test means).
std::map<std::string, std::optional<std::string>> naDispleji(const spolocne::Xvfb& x,
                                                            const DocasnyPriecinok& domov) {
  return {{"DISPLAY", x.Displej()},
          {"XDG_DATA_HOME", (domov / "data").string()},
          {"XDG_CACHE_HOME", (domov / "cache").string()},
          {"XDG_CONFIG_HOME", (domov / "config").string()}};
}

// A /proc file's text; "" when the process went away meanwhile (reading then fails with ESRCH,
// which a C++ stream would throw).
std::string citajProc(const std::string& cesta) {
  std::string text;
  const int fd = ::open(cesta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::vector<pid_t> detiProcesu(pid_t rodic) {
  std::vector<pid_t> deti;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string meno = e.path().filename().string();
    if (meno.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = citajProc((e.path() / "stat").string());
    // pid (comm) state ppid ...: the name may hold spaces, so read after the last ')'.
    const auto z = stat.rfind(')');
    if (z == std::string::npos) continue;
    std::istringstream zvysok(stat.substr(z + 1));
    char stav;
    pid_t ppid = 0;
    zvysok >> stav >> ppid;
    if (ppid == rodic) deti.push_back(std::stoi(meno));
  }
  return deti;
}

// Ended: gone, or a zombie waiting for whoever adopted it.
bool skoncil(pid_t pid) {
  const std::string stat = citajProc("/proc/" + std::to_string(pid) + "/stat");
  const auto z = stat.rfind(')');
  return z == std::string::npos || stat.substr(z + 1, 3) == " Z ";
}

std::vector<std::string> riadky(const fs::path& subor) {
  std::ifstream f(subor);
  std::vector<std::string> r;
  for (std::string s; std::getline(f, s);) r.push_back(s);
  return r;
}

// Waits until the file has at least `n` lines.
std::vector<std::string> cakajNaRiadky(const fs::path& subor, std::size_t n) {
  const auto termin = Hodiny::now() + 20s;
  auto r = riadky(subor);
  while (r.size() < n && Hodiny::now() < termin) {
    std::this_thread::sleep_for(20ms);
    r = riadky(subor);
  }
  return r;
}

// A stand-in for xdg-open in `priecinok`, which writes each address it gets as a line of
// xdg-open.url.
fs::path falosnyXdgOpen(const fs::path& priecinok) {
  fs::create_directories(priecinok);
  const fs::path skript = priecinok / "xdg-open";
  std::ofstream(skript) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.url\"\n";
  fs::permissions(skript, fs::perms::owner_all);
  return priecinok / "xdg-open.url";
}

TEST(Okno, UkazeDemoAZatvorenimKonci) {
  spolocne::Xvfb x;
  ASSERT_TRUE(x) << x.Chyba();
  DocasnyPriecinok domov;
  e2e::Program z({"-port", std::to_string(e2e::VolnyPort()), "-data",
                  (build() / "demo" / "data").string()},
                 naDispleji(x, domov));
  spolocne::XKlient k(x.Displej());
  ASSERT_TRUE(k);

  // The title as the server makes it: the viewer's product and version, then the first job.
  const std::string titulok = fmt::format("Zorvan3D Demo {} — Ukazka", zaklad::zostava::Verzia);
  auto okno = k.CakajNaOkno(titulok);
  ASSERT_TRUE(okno) << z.Stderr();
  // 1400 × 900, centred on the 1600 × 1000 screen.
  EXPECT_EQ(k.Poloha(*okno), (std::vector<int>{100, 50, 1400, 900}));

  // The viewer draws the job's point cloud: thousands of colours, where an empty or failed
  // page has a handful.
  std::size_t farby = 0;
  for (const auto termin = Hodiny::now() + 30s; farby < 2000 && Hodiny::now() < termin;) {
    std::this_thread::sleep_for(50ms);
    farby = k.PocetFarieb(*okno);
  }
  EXPECT_GE(farby, 2000u);

  const auto deti = detiProcesu(z.Pid());
  k.Zatvor(*okno);
  EXPECT_EQ(z.Cakaj(), 0) << z.Stderr();
  // The embedded browser's own processes end with the program.
  for (pid_t p : deti) {
    const auto termin = Hodiny::now() + 10s;
    while (!skoncil(p) && Hodiny::now() < termin) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(skoncil(p)) << "proces " << p << " stále beží";
  }
}

TEST(Okno, NahranaAplikaciaZmeniTitulok) {
  spolocne::Xvfb x;
  ASSERT_TRUE(x) << x.Chyba();
  DocasnyPriecinok domov;
  // A copy of the program in a folder of its own (no application beside it) over one job
  // without a viewer: the program starts in welcome mode.
  const fs::path exe = domov / "exe" / "zorvan3d";
  fs::create_directories(exe.parent_path());
  fs::copy_file(e2e::CestaProgramu(), exe);
  const fs::path data = domov / "zakazky";
  fs::create_directories(data);
  spolocne::Zabal((data / "Ulica.zvc").string(), spolocne::kProjektA, {{"body.txt", "1 2 3"}});
  const int port = e2e::VolnyPort();
  auto prostredie = naDispleji(x, domov);
  prostredie["ZORVAN3D_ZDROJ"] = (domov / "ziadny-zdroj").string();  // the release list stays local
  e2e::Program z({"-port", std::to_string(port), "-data", data.string()}, prostredie, exe.string());
  spolocne::XKlient k(x.Displej());
  ASSERT_TRUE(k);
  auto okno = k.CakajNaOkno(fmt::format("Zorvan3D {}", zaklad::zostava::Verzia));
  ASSERT_TRUE(okno) << z.Stderr();

  // The upload as the welcome page sends it, from the program's own origin.
  const std::string koren = fmt::format("http://127.0.0.1:{}", port);
  const std::string aplikacia = spolocne::ZabalDoPamate(
      "", {{"index.html", "<!doctype html><title>viewer</title>"},
           {"zostava.json", R"({"id": "pro", "nazov": "Zorvan3D Pro"})"},
           {"_build.json", R"({"cislo": "27.1.0"})"}});
  const auto o = spolocne::Ziadaj(koren + "/_vitaj/subor", "POST",
                                  {{"Origin", koren}, {"X-Meno", "Zorvan3D_pro_27.1.0.zvc"}},
                                  aplikacia);
  EXPECT_EQ(o.telo, "{\"start\":\"/?zvc=Ulica.zvc\\u0026api=zvp\"}\n") << o.chyba;
  // The application's product and version, then the first job.
  const std::string titulok = "Zorvan3D Pro 27.1.0 — Ulica";
  EXPECT_EQ(k.CakajNaTitulok(*okno, titulok), titulok);

  k.Zatvor(*okno);
  EXPECT_EQ(z.Cakaj(), 0) << z.Stderr();
}

TEST(Okno, ChybaVHlaskeSNadpisomAZalomeniami) {
  spolocne::Xvfb x;
  ASSERT_TRUE(x) << x.Chyba();
  DocasnyPriecinok domov, data;
  const int port = e2e::VolnyPort();
  auto prostredie = naDispleji(x, domov);
  prostredie["PATH"] = (domov / "prazdny").string();  // no xdg-open: the browser fails
  e2e::Program z({"-prehliadac", "-port", std::to_string(port), "-data", data.Cesta().string()},
                 prostredie);
  spolocne::XKlient k(x.Displej());
  ASSERT_TRUE(k);
  auto hlaska = k.CakajNaOkno("Zorvan3D");
  ASSERT_TRUE(hlaska) << z.Stderr();

  // Tab moves the focus to the message, which selects all of it.
  k.Stlac(*hlaska, "Tab");
  std::string text;
  for (const auto termin = Hodiny::now() + 10s; text.empty() && Hodiny::now() < termin;) {
    text = k.Vyber();
  }
  EXPECT_EQ(text, fmt::format("prehliadač sa nepodarilo otvoriť: exec: \"xdg-open\": no such "
                              "file or directory\n\nOtvor ručne: http://127.0.0.1:{}/?api=zvp",
                              port));
  // The program waits for the user.
  EXPECT_EQ(z.Cakaj(200ms), std::nullopt);
  k.Stlac(*hlaska, "Escape");
  EXPECT_EQ(z.Cakaj(), 1);
  EXPECT_EQ(z.Stderr(), "");
}

// The product website's host, as the build set it ("zorvan3d.example.com").
std::string webProduktu() {
  std::string w(zaklad::zostava::WebProduktu);
  w = w.substr(w.find("://") + 3);
  return w.substr(0, w.find_first_of("/:"));
}

// A viewer whose page asks for new windows when clicked: three bands, top to bottom.
void testovaciaAplikacia(const fs::path& priecinok) {
  const fs::path zdroj = priecinok / "zdroj";
  fs::create_directories(zdroj);
  std::ofstream(zdroj / "_build.json") << R"({"cislo": "99.1.0", "variant": "test"})";
  std::ofstream(zdroj / "zostava.json") << R"({"id": "test", "nazov": "Skuska okien"})";
  std::string html = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0 } div, a { position: absolute; left: 0; width: 100%; height: 300px; display: block }
</style></head><body>
<div id="cudzi" style="top: 0; background: #b3261e"></div>
<a href="https://WEB/prirucka" target="_blank" style="top: 300px; background: #3C5894"></a>
<div id="okno" style="top: 600px; background: #1d2433"></div>
<script>
  document.getElementById("cudzi").onclick = () => window.open("https://WEB.cudzi.net/");
  document.getElementById("okno").onclick = () => window.open("https://www.WEB/okno");
</script></body></html>
)";
  for (auto i = html.find("WEB"); i != std::string::npos; i = html.find("WEB")) {
    html.replace(i, 3, webProduktu());
  }
  std::ofstream(zdroj / "index.html") << html;
  const fs::path ciel = priecinok / "Zorvan/Zorvan3D/aplikacia";
  fs::create_directories(ciel);
  const auto [stav, vystup] = e2e::Spusti(
      e2e::Uvodzovky(build() / "zvc-balik") + " -o " +
      e2e::Uvodzovky(ciel / "Zorvan3D_test_99.1.0.zvc") + " " + e2e::Uvodzovky(zdroj) + " 2>&1");
  ASSERT_EQ(stav, 0) << vystup;
}

TEST(Okno, NoveOknaIduDoPrehliadacaLenPreWebProduktu) {
  spolocne::Xvfb x;
  ASSERT_TRUE(x) << x.Chyba();
  DocasnyPriecinok domov, data;
  testovaciaAplikacia(domov / "cache");
  const fs::path zaznam = falosnyXdgOpen(domov / "bin");
  auto prostredie = naDispleji(x, domov);
  prostredie["PATH"] = (domov / "bin").string() + ":" + std::getenv("PATH");
  e2e::Program z({"-port", std::to_string(e2e::VolnyPort()), "-data", data.Cesta().string()},
                 prostredie);
  spolocne::XKlient k(x.Displej());
  ASSERT_TRUE(k);
  auto okno = k.CakajNaOkno("Skuska okien 99.1.0");
  ASSERT_TRUE(okno) << z.Stderr();
  // The page has drawn its bands.
  for (const auto termin = Hodiny::now() + 30s;
       k.PocetFarieb(*okno) < 3 && Hodiny::now() < termin;) {
    std::this_thread::sleep_for(50ms);
  }

  k.Klikni(*okno, 700, 150);  // a foreign host: ignored
  k.Klikni(*okno, 700, 450);  // a link with a target
  const std::string prirucka = "https://" + webProduktu() + "/prirucka";
  EXPECT_THAT(cakajNaRiadky(zaznam, 1), testing::ElementsAre(prirucka));
  k.Klikni(*okno, 700, 750);  // window.open
  EXPECT_THAT(cakajNaRiadky(zaznam, 2),
              testing::ElementsAre(prirucka, "https://www." + webProduktu() + "/okno"));
  // No second window, and the program window stays.
  std::vector<std::string> tituly;
  for (const auto& [w, t] : k.Okna()) tituly.push_back(t);
  EXPECT_THAT(tituly, testing::ElementsAre("Skuska okien 99.1.0"));
}

}  // namespace
#endif
