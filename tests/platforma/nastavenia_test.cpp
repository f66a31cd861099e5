/*
 * Checks where the per-user data and cache folders are taken from and how the JSON settings file
 * is found, read and rewritten. The tests work on files in a temporary folder of their own, and
 * those that depend on environment variables set them through Prostredie, which puts them back at
 * the end of its scope. Written files are compared as exact text, so indentation, key order and
 * escaping are fixed here too. Failing reads must give an empty object, while failing writes must
 * report an error.
 */
#include "platforma/nastavenia.h"

#include <thread>

#include <gtest/gtest.h>

#include "platforma/priecinky.h"
#include "platforma/prostredie.h"
#include "spolocne/docasny_priecinok.h"

namespace {

using spolocne::DocasnyPriecinok;
constexpr auto citaj = spolocne::CitajSubor;
constexpr auto zapis = spolocne::ZapisSubor;
using platforma_test::Prostredie;

TEST(Priecinky, LokalneDataACache) {
  struct Pripad {
    std::optional<std::string> localAppData, xdgData, xdgCache, home;
    std::string data;
    std::string cache;  // "" = no cache folder
  };
  // A set LOCALAPPDATA decides the data folder even when empty: row two gives "" although
  // XDG_DATA_HOME is "/xd". An empty XDG variable counts as unset instead, so row four falls back
  // to HOME and gives "/h/.local/share".
  const Pripad pripady[] = {
      {"/lad", "/xd", "/xc", "/h", "/lad", "/xc"},
      {"", "/xd", std::nullopt, "/h", "", "/h/.cache"},  // set but empty: none
      {std::nullopt, "/xd", "", "/h", "/xd", "/h/.cache"},
      {std::nullopt, "", std::nullopt, "/h", "/h/.local/share", "/h/.cache"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& p : pripady) {
    // Every row sets or removes all four variables, so neither the caller's environment nor the
    // row before can decide a result.
    Prostredie env;
    env.Nastav("LOCALAPPDATA", p.localAppData);
    env.Nastav("XDG_DATA_HOME", p.xdgData);
    env.Nastav("XDG_CACHE_HOME", p.xdgCache);
    env.Nastav("HOME", p.home);
    EXPECT_EQ(platforma::LokalneData(), p.data) << p.data;
    auto cache = platforma::PriecinokCache();
    EXPECT_EQ(cache.value_or(""), p.cache) << p.data;
  }
}

TEST(Nastavenia, PriecinokSaVytvoriAleboChyba) {
  DocasnyPriecinok tmp;
  Prostredie env;
  env.Nastav("LOCALAPPDATA", (tmp / "lad").string());
  // The test never makes "lad", so the call itself has to create the whole chain of folders.
  EXPECT_EQ(platforma::adresarNastaveni(), (tmp / "lad/Zorvan/ZU_Rezero").string());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "lad/Zorvan/ZU_Rezero"));
  EXPECT_EQ(platforma::cestaNastaveni(), (tmp / "lad/Zorvan/ZU_Rezero/nastavenia.json").string());

  // A file where the folder should be: no settings folder.
  zapis(tmp / "subor", "x");
  env.Nastav("LOCALAPPDATA", (tmp / "subor").string());
  EXPECT_EQ(platforma::adresarNastaveni(), "");
  EXPECT_EQ(platforma::cestaNastaveni(), "");

  env.Nastav("LOCALAPPDATA", "");
  EXPECT_EQ(platforma::cestaNastaveni(), "");
}

TEST(Nastavenia, CitanieNikdyNezlyha) {
  DocasnyPriecinok tmp;
  struct {
    std::optional<std::string> obsah;  // nullopt: no file
    zaklad::json cakane;
  } const pripady[] = {
      {std::nullopt, zaklad::json::object()},
      {"{nie je json", zaklad::json::object()},
      {"[1,2]", zaklad::json::object()},
      {"null", zaklad::json::object()},
      {"\"text\"", zaklad::json::object()},
      {R"({"port": 8472, "x": [true]})", zaklad::json{{"port", 8472}, {"x", {true}}}},
  };
  const std::string cesta = tmp / "nastavenia.json";
  for (const auto& p : pripady) {
    // Removed first, so the row without a file really finds none and no row can read the text of
    // the one before.
    std::filesystem::remove(cesta);
    if (p.obsah) zapis(cesta, *p.obsah);
    EXPECT_EQ(platforma::CitajNastavenia(cesta), p.cakane) << p.obsah.value_or("(žiadny)");
  }
  EXPECT_EQ(platforma::CitajNastavenia(""), zaklad::json::object());
}

TEST(Nastavenia, ZapisZachovaCudzieKluceAFormat) {
  DocasnyPriecinok tmp;
  const std::string cesta = tmp / "a/b/nastavenia.json";  // missing folders are created
  ASSERT_TRUE(platforma::ZapisNastavenie(cesta, "telemetria", "ano"));
  zapis(cesta, R"({"telemetria":"ano","Zzz":{"b":1,"a":"<&>"},"ä":1})");
  ASSERT_TRUE(platforma::ZapisNastavenie(cesta, "port", 8472));
  EXPECT_EQ(citaj(cesta),
            "{\n  \"Zzz\": {\n    \"a\": \"\\u003c\\u0026\\u003e\",\n    \"b\": 1\n  },\n"
            "  \"port\": 8472,\n  \"telemetria\": \"ano\",\n  \"ä\": 1\n}");
  EXPECT_FALSE(std::filesystem::exists(cesta + ".tmp"));

  ASSERT_TRUE(platforma::ZapisNastavenie(cesta, "port", 8473));
  EXPECT_EQ(platforma::CitajNastavenia(cesta)["port"], 8473);
  EXPECT_EQ(platforma::CitajNastavenia(cesta)["telemetria"], "ano");
}

TEST(Nastavenia, PoskodenySuborNahradiZapis) {
  DocasnyPriecinok tmp;
  const std::string cesta = tmp / "nastavenia.json";
  // One text is cut off, the other is valid JSON but no object. In both cases the write succeeds
  // and starts from an empty object, so nothing of the old text remains.
  for (std::string zle : {"{\"port\": 8471,", "[\"port\"]"}) {
    zapis(cesta, zle);
    ASSERT_TRUE(platforma::ZapisNastavenie(cesta, "telemetria", "nie"));
    EXPECT_EQ(citaj(cesta), "{\n  \"telemetria\": \"nie\"\n}");
  }
}

TEST(Nastavenia, ChybyZapisu) {
  DocasnyPriecinok tmp;
  auto bez = platforma::ZapisNastavenie("", "port", 1);
  ASSERT_FALSE(bez);
  EXPECT_EQ(bez.error().Text(), "bez cesty k nastaveniam");

  // The folder cannot be created: a file stands in its way.
  zapis(tmp / "subor", "x");
  EXPECT_FALSE(platforma::ZapisNastavenie(tmp / "subor/nastavenia.json", "port", 1));

  // The temporary file cannot be written (a folder has its name): the file stays as it was.
  const std::string cesta = tmp / "nastavenia.json";
  zapis(cesta, R"({"port":8471})");
  std::filesystem::create_directory(cesta + ".tmp");
  EXPECT_FALSE(platforma::ZapisNastavenie(cesta, "port", 8472));
  EXPECT_EQ(citaj(cesta), R"({"port":8471})");
}

TEST(Nastavenia, SubezniZapisovateliaNestratiaKluce) {
  DocasnyPriecinok tmp;
  const std::string cesta = tmp / "nastavenia.json";
  // A failed ASSERT_TRUE here leaves only the lambda, so the other writers and the joins still
  // run.
  auto pisatel = [&](std::string kluc) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(platforma::ZapisNastavenie(cesta, kluc, i));
  };
  // A write keeps the other keys by carrying the whole file over. If two writers could interleave
  // between reading and replacing it, one key would vanish or fall back to an older number; each
  // must end at 39, the last i.
  std::thread a(pisatel, "port"), b(pisatel, "telemetria"), c(pisatel, "iny");
  a.join();
  b.join();
  c.join();
  const auto obj = platforma::CitajNastavenia(cesta);
  EXPECT_EQ(obj, (zaklad::json{{"port", 39}, {"telemetria", 39}, {"iny", 39}}));
}

}  // namespace
