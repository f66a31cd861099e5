// What start-up resolves before the server runs: folders, the launched job, the product record,
// the release sources and key, and the plug-in log.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <sodium.h>

#include "platforma/prostredie.h"
#include "spolocne/docasny_priecinok.h"
#include "viewsrv/produkt.h"
#include "zaklad/zostava.h"
#include "zorvan3d/beh.h"
#include "zorvan3d/pluginy.h"
#include "zorvan3d/priecinky.h"
#include "zorvan3d/produkt.h"

namespace {

namespace fs = std::filesystem;
using spolocne::DocasnyPriecinok;
using platforma_test::Prostredie;

// The first argument whose last path component ends in .zvc wins, so "/d.zvc/subor" does not
// count, nor does a folder set off by backslashes. The path comes back absolute and tidied:
// "jobs/../Stavba.zvc" becomes Stavba.zvc in the current folder, and doubled slashes and "." parts
// disappear.
TEST(Spustenie, PustenaZakazka) {
  const std::string cwd = fs::current_path().string();
  struct {
    std::vector<std::string> subory;
    std::string cakana;
  } const pripady[] = {
      {{}, ""},
      {{"/d/Stavba.ZVC", "/d/druha.zvc"}, "/d/Stavba.ZVC"},  // case ignored; only the first
      {{"/d/poznamky.txt", "/d/x.zvp", "/d/a.zvc"}, "/d/a.zvc"},
      {{"/d/a.zvc.txt", "/d.zvc/subor", "C:\\dir.zvc\\subor"}, ""},
      {{"jobs/../Stavba.zvc"}, cwd + "/Stavba.zvc"},
      {{"/d//x/./a.zvc"}, "/d/x/a.zvc"},
  };
  for (const auto& p : pripady) {
    EXPECT_EQ(zorvan3d::pustenaZakazka(p.subory), p.cakana) << p.cakana;
  }
}

TEST(Spustenie, Priecinky) {
  // An explicit option beats the folder of the launched job, which in turn beats the program's
  // folder.
  EXPECT_EQ(zorvan3d::adresarDat("/volba", "/job/a.zvc", "/exe"), "/volba");
  EXPECT_EQ(zorvan3d::adresarDat("", "/job/a.zvc", "/exe"), "/job");
  EXPECT_EQ(zorvan3d::adresarDat("", "", "/exe"), "/exe");

  Prostredie env;
  env.Nastav("XDG_CACHE_HOME", "/cache");
  EXPECT_EQ(zorvan3d::adresarStiahnutych("/exe"), "/cache/Zorvan/Zorvan3D/aplikacia");
  env.Nastav("XDG_CACHE_HOME", std::nullopt);
  // HOME goes too, so that neither variable can supply a cache folder. The program's own folder is
  // then the fallback, without the Zorvan/Zorvan3D levels used under a shared cache.
  env.Nastav("HOME", std::nullopt);
  EXPECT_EQ(zorvan3d::adresarStiahnutych("/exe"), "/exe/aplikacia");

  // The test program's own folder, links resolved.
  EXPECT_EQ(zorvan3d::adresarExe(), fs::canonical("/proc/self/exe").parent_path().string());

  DocasnyPriecinok tmp;
  // Tried in three states: missing, a regular file of that name, and a real folder. Only the last
  // one gives a path; the other two give an empty string.
  EXPECT_EQ(zorvan3d::adresarPluginov(tmp.Cesta()), "");
  std::ofstream(tmp / "plugins") << "nie priečinok";
  EXPECT_EQ(zorvan3d::adresarPluginov(tmp.Cesta()), "");
  fs::remove(tmp / "plugins");
  fs::create_directory(tmp / "plugins");
  EXPECT_EQ(zorvan3d::adresarPluginov(tmp.Cesta()), (tmp / "plugins").string());

  EXPECT_EQ(zorvan3d::pristupnyHost("0.0.0.0"), "localhost");
  EXPECT_EQ(zorvan3d::pristupnyHost("127.0.0.1"), "127.0.0.1");
}

TEST(Spustenie, ProduktAZdrojeVydani) {
  DocasnyPriecinok tmp;
  Prostredie env;
  // Has to be set before produkt() is called, since the settings path is built from this variable.
  env.Nastav("LOCALAPPDATA", tmp.Cesta().string());
  const auto p = zorvan3d::produkt();
  EXPECT_EQ(p.Nastavenia, (tmp / "Zorvan/ZU_Rezero/nastavenia.json").string());
  const std::string web(zaklad::zostava::WebProduktu), api(zaklad::zostava::ApiProduktu);
  ASSERT_EQ(p.Info.size(), 3u);
  // The addresses must agree with each other: koord is the start of the API address without a
  // closing slash, and the telemetry address hangs directly below it.
  EXPECT_EQ(p.Info.at("koord") + "/telemetria", p.Info.at("telemetria"));
  EXPECT_TRUE(api.starts_with(p.Info.at("koord")));
  EXPECT_FALSE(p.Info.at("koord").ends_with("/"));
  EXPECT_TRUE(web.starts_with(p.Info.at("web_produktu")));
  ASSERT_EQ(p.Hostitelia.size(), 1u);
  // The entry is a bare host name without a scheme, so the scheme is put back for the comparison.
  EXPECT_TRUE(web.starts_with("https://" + p.Hostitelia[0]));
  EXPECT_TRUE(p.Otvor);

  // An empty variable gives an empty settings path, not one relative to the current folder.
  env.Nastav("LOCALAPPDATA", "");
  EXPECT_EQ(zorvan3d::produkt().Nastavenia, "");

  // A given source list is returned unchanged, backslashes and semicolon included.
  EXPECT_EQ(zorvan3d::zdrojVydani("\\\\iny\\zdroj;https://x"), "\\\\iny\\zdroj;https://x");
  const std::string predvoleny = zorvan3d::zdrojVydani("");
  // A null pointer and an empty text both mean the default.
  EXPECT_EQ(zorvan3d::zdrojVydani(nullptr), predvoleny);
  // The makeup of the default, website first and shared folder second, is checked only when the
  // build names no source of its own. Otherwise this test knows only that both calls above agree.
  if (zaklad::zostava::ZdrojVydani.empty()) {
    EXPECT_EQ(predvoleny, web + ";" + std::string(zaklad::zostava::ZdielanyPriecinok));
    EXPECT_TRUE(zaklad::zostava::ZdielanyPriecinok.starts_with("\\\\"));
    EXPECT_TRUE(zaklad::zostava::ZdielanyPriecinok.ends_with("\\Zorvan3D"));
  }
}

TEST(Spustenie, KlucVydaniJeVerejnyKlucEd25519) {
  const std::string_view b64 = zaklad::zostava::KlucVydani;
  // 32 bytes make 11 Base64 groups of four characters, the last one padded, hence 44.
  EXPECT_EQ(b64.size(), 44u);
  unsigned char kluc[64];
  std::size_t dlzka = 0;
  // No characters are set to be ignored and no end pointer is passed, so a stray character or
  // unread rest makes the decoding fail instead of yielding a shorter key.
  ASSERT_EQ(sodium_base642bin(kluc, sizeof kluc, b64.data(), b64.size(), nullptr, &dlzka, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(dlzka, 32u);
}

TEST(Spustenie, LogPluginov) {
  DocasnyPriecinok tmp;
  Prostredie env;
  env.Nastav("LOCALAPPDATA", tmp.Cesta().string());
  zorvan3d::logPluginov()->Pis("prvý");
  // The log is fetched anew for this line, so the first line survives only if opening the file
  // appends to it.
  zorvan3d::logPluginov()->Pis("druhý");  // appended
  const std::string cesta = tmp / "Zorvan/ZU_Rezero/pluginy.log";
  const std::string text = spolocne::CitajSubor(cesta);
  // The whole text has to match: exactly two lines, each with date, time and message. The times
  // themselves are left open.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d prvý\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d druhý\n)")))
      << text;

  env.Nastav("LOCALAPPDATA", "");
  // With no folder to write into there is still a log object, one that discards what it gets, so
  // callers need no null check.
  EXPECT_TRUE(zorvan3d::logPluginov()->Zahadzuje());
}

}  // namespace

namespace {

// The pages a new-window request of the window may hand to the browser: the product website's
// HTTPS pages (its host or a subdomain, no user information) and the program's own pages.
TEST(Spustenie, StranaWebuProduktu) {
  // Taken from the build's website address, so the table keeps fitting when that address changes.
  const std::string host = viewsrv::MenoHostitela(zaklad::zostava::WebProduktu);
  const viewsrv::Produkt prod = zorvan3d::produkt();
  struct {
    std::string adresa;
    bool cakane;
  } const pripady[] = {
      {"https://" + host + "/prirucka", true},
      {"https://www." + host + "/a?b#c", true},
      {"HTTPS://" + host + ":8443/", true},
      {"http://" + host + "/", false},
      {"https://pouzivatel@" + host + "/", false},
      {"https://" + host + ".cudzi.net/", false},
      {"https://x" + host + "/", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"http://127.0.0.1:8471/?api=zvp", true},
      {"http://127.0.0.1:8472/", false},
  };
  for (const auto& p : pripady) {
    EXPECT_EQ(viewsrv::povolenyWeb(p.adresa, "127.0.0.1:8471", &prod), p.cakane) << p.adresa;
  }
}

}  // namespace
