// Discovery: candidates, --info, manifest checks, duplicates and order.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pluginy/pomoc.h"

namespace pluginy_test {
namespace {

// The quoted 'KONIEC' delimiter stops the shell from expanding $, backquotes and backslashes, so
// the JSON reaches stdout exactly as written. It must not itself contain a line that is just
// KONIEC.
std::string manifestSkript(const std::string& json) { return "cat <<'KONIEC'\n" + json + "\nKONIEC\n"; }

// A bare field without braces, spliced between other fields of a manifest. It names the whole
// core, so the rows that use it get past that check and fail on their configuration fields
// instead.
const std::string kJadro = R"("jadro":["ping","identify","getActiveFile","flyTo","getSelection"])";

// Turns each table row into a script of its own and opens one host over them all, then compares
// each plug-in's error with its row. Many rows share the id "x": row 11 must be valid although p07
// to p10 carry that id too, so a plug-in with a manifest error does not claim its identifier.
TEST(Objavovanie, ChybneManifesty) {
  struct Pripad {
    std::string telo;  // the script's body
    std::string chyba;  // expected error ("" = valid)
  };
  // A row's index becomes its file name, and the checks after the loop name p00 and p11, so new
  // rows belong at the end. A valid row needs an id that no other valid row has, hence "y" for
  // /information; otherwise it would be reported as a duplicate.
  const std::vector<Pripad> pripady = {
      {"true\n", "--info nie je JSON manifest: unexpected end of JSON input"},
      {"echo 'zle veci' >&2; exit 3\n", "--info skončil: exit status 3 (zle veci)"},
      {"echo nie-json\n", "--info nie je JSON manifest: "},
      {"kill -SEGV $$\n", "--info skončil: signal: segmentation fault ()"},
      {manifestSkript(R"({"protokol":1,"druh":"cad"})"), "manifest bez id"},
      {manifestSkript(R"({"protokol":1,"druh":"cad","id":"a/b"})"),
       "id \"a/b\" nesmie mať lomky ani medzery"},
      {manifestSkript(R"({"protokol":1,"druh":"cad","id":"a b"})"),
       "id \"a b\" nesmie mať lomky ani medzery"},
      {manifestSkript(R"({"protokol":1,"id":"x"})"), "manifest bez druh (cad | sluzba)"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"CAD"})"),
       "neznámy druh \"CAD\" (cad | sluzba)"},
      {manifestSkript(R"({"protokol":2,"id":"x","druh":"cad"})"),
       "protokol cad/2, hostiteľ má cad/1 — plugin sa nespustí"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"cad","jadro":["ping","identify","flyTo"]})"),
       "manifest nedeklaruje jadro \"getActiveFile\""},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"cad","schopnosti":["ping","identify","getActiveFile","flyTo","getSelection"]})"),
       ""},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"sluzba"})"),
       "služba bez cesty (cesty: [\"/wms\"])"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"sluzba","cesty":["/wms/"]})"),
       "cesta \"/wms/\": čakám tvar /meno"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"sluzba","cesty":["/ok","/a/../b"]})"),
       "cesta \"/a/../b\": čakám tvar /meno"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"sluzba","cesty":["wms"]})"),
       "cesta \"wms\": čakám tvar /meno"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"sluzba","cesty":["/info.json"]})"),
       "cesta \"/info.json\" je vyhradená vieweru"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"sluzba","cesty":["/cad/x"]})"),
       "cesta \"/cad/x\" je vyhradená vieweru"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"sluzba","cesty":["//x"]})"),
       "cesta \"//x\" je vyhradená vieweru"},
      {manifestSkript(R"({"protokol":1,"id":"y","druh":"sluzba","cesty":["/information"]})"), ""},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"cad",)" + kJadro +
                      R"(,"konfiguracia":[{"kluc":"a","typ":"bool"},{"typ":"zle"}]})"),
       "pole konfigurácie bez kľúča"},
      {manifestSkript(R"({"protokol":1,"id":"x","druh":"cad",)" + kJadro +
                      R"(,"konfiguracia":[{"kluc":"a","typ":"farba"},{"typ":"text"}]})"),
       "pole a: neznámy typ \"farba\" (bool | cislo | text | vyber)"},
  };
  // Declared before the host so that it is destroyed after it: the host's event callback points
  // into this object, and the plug-in folder belongs to it.
  Zostava z;
  std::vector<std::string> cesty;
  for (std::size_t i = 0; i < pripady.size(); ++i) {
    char meno[32];
    // Zero padding keeps the name order equal to the table order; unpadded, p10 would sort before
    // p2.
    std::snprintf(meno, sizeof meno, "p%02zu.sh", i);
    cesty.push_back(z.Skript(meno, pripady[i].telo).string());
  }
  auto mega = z.Plugin("mega.sh", {{"ZV_TP_INFO", "mega"}});
  auto h = z.Otvor();
  ASSERT_TRUE(h);
  for (std::size_t i = 0; i < pripady.size(); ++i) {
    pluginy::Plugin* p = nullptr;
    // The path is the only key that fits every row, since identifiers repeat or are missing.
    for (const auto& q : h->ZoznamPluginov()) {
      if (q->Exe() == cesty[i]) p = q.get();
    }
    ASSERT_NE(p, nullptr) << cesty[i];
    if (pripady[i].chyba.empty()) {
      EXPECT_EQ(p->Chyba(), "") << i;
    } else {
      // Only the start is compared, so a row may leave out the parser's own wording, as "nie-json"
      // does. An empty expectation is handled apart because every string starts with "".
      EXPECT_TRUE(p->Chyba().starts_with(pripady[i].chyba)) << i << ": " << p->Chyba();
      EXPECT_FALSE(p->Zapnuty());
    }
  }
  // Manifest errors keep what was read; a failed --info leaves the identifier of the file name.
  EXPECT_NE(h->Najdi("a/b"), nullptr);
  EXPECT_NE(h->Najdi("p00"), nullptr);
  // No manifest was read from p00, so its kind stays empty, while its identifier falls back to the
  // file name without .sh.
  EXPECT_EQ(h->Najdi("p00")->Manifest.Druh, "");
  EXPECT_TRUE(h->Najdi("mega")->Chyba().starts_with("--info nie je JSON manifest: "));
  EXPECT_EQ(z.PocetVLogu("[p00.sh] nespustí sa: --info nie je JSON manifest: unexpected end of JSON input"), 1u);
  // The manifest of row 11 gives no display name, so nothing follows "cad: ". The log line is
  // tagged with the file name, not with the identifier.
  EXPECT_EQ(z.PocetVLogu("[p11.sh] plugin x (cad: ) zapnutý=false"), 1u);
  // A plug-in with a manifest error never starts.
  auto r = h->Najdi("p00")->Spusti();
  // Starting must fail with the stored discovery error, prefixed with the identifier.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "p00: --info nie je JSON manifest: unexpected end of JSON input");
  (void)mega;
}

TEST(Objavovanie, Kandidati) {
  Zostava z;
  auto ok = z.Plugin("ok", {{"ZV_TP_ID", "ok"}});
  // The extension counts in upper case too. The file is written without execute permission, so it
  // is listed and its --info fails with "permission denied".
  spolocne::ZapisSubor(z.Priecinok() / "TOOL.EXE", "nespustiteľný");  // a candidate by its name
  spolocne::ZapisSubor(z.Priecinok() / "readme.txt", "nie");          // no candidate
  fs::create_directories(z.Priecinok() / "x.exe");                    // a folder: no candidate
  fs::create_symlink("slucka", z.Priecinok() / "slucka");            // a loop, no .exe: skipped
  // The link points to itself and cannot be resolved, but the extension alone makes it a
  // candidate, so the error appears when it is executed.
  fs::create_symlink("slucka.exe", z.Priecinok() / "slucka.exe");    // a loop named .exe
  fs::create_symlink(ok, z.Priecinok() / "odkaz");                   // followed to the script
  auto h = z.Otvor();
  ASSERT_TRUE(h);
  std::vector<std::string> id;
  // Joining identifier and error lets one comparison check the order, the identifiers and the
  // errors together.
  for (const auto& p : h->ZoznamPluginov()) id.push_back(p->Manifest.ID + "=" + p->Chyba());
  const std::string exe = (z.Priecinok() / "TOOL.EXE").string();
  const std::string slucka = (z.Priecinok() / "slucka.exe").string();
  // The list is ordered by identifier in byte order, so "TOOL" comes before "ok" ('T' is 84, 'o'
  // is 111). Both "ok" entries run the same script, one of them through the link.
  EXPECT_EQ(id, (std::vector<std::string>{
                    "TOOL=--info: fork/exec " + exe + ": permission denied",
                    "ok=",
                    "ok=duplicitné id \"ok\" (už ho má iný plugin)",
                    "slucka=--info: fork/exec " + slucka + ": too many levels of symbolic links"}));
  // "odkaz" sorts before "ok": the file that sorts first keeps the identifier.
  EXPECT_EQ(h->Najdi("ok")->Exe(), (z.Priecinok() / "odkaz").string());
  EXPECT_EQ(z.PocetVLogu("bez pluginu"), 0u);
}

TEST(Objavovanie, PrazdnyPriecinokAZoradenie) {
  {
    Zostava z;
    spolocne::ZapisSubor(z.Priecinok() / "a.txt", "");
    fs::create_directories(z.Priecinok() / "b.exe");
    auto h = z.Otvor();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->ZoznamPluginov().empty());
    // The count covers whatever lies in the folder, here a.txt and the directory b.exe, though
    // neither is a candidate.
    EXPECT_EQ(z.PocetVLogu("plugins/ bez pluginu (2 položiek)"), 1u);
  }
  {
    Zostava z;
    // The last file name gets the first identifier, which shows that the list follows identifiers;
    // file names only decide between the two "dup" entries.
    z.Plugin("c.sh", {{"ZV_TP_ID", "aaa"}});
    z.Plugin("a.sh", {{"ZV_TP_ID", "dup"}, {"ZV_TP_DRUH", "sluzba"}});
    z.Plugin("b.sh", {{"ZV_TP_ID", "dup"}});
    auto h = z.Otvor();
    ASSERT_TRUE(h);
    const auto& l = h->ZoznamPluginov();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0]->Manifest.ID, "aaa");
    EXPECT_EQ(l[1]->Exe(), (z.Priecinok() / "a.sh").string());
    EXPECT_EQ(l[1]->Chyba(), "");
    EXPECT_EQ(l[2]->Exe(), (z.Priecinok() / "b.sh").string());
    EXPECT_EQ(l[2]->Chyba(), "duplicitné id \"dup\" (už ho má iný plugin)");
    // Lookup by a shared identifier returns the plug-in that kept it, not the rejected duplicate.
    EXPECT_EQ(h->Najdi("dup"), l[1].get());
    EXPECT_EQ(z.PocetVLogu("[a.sh] plugin dup (sluzba: Test dup) zapnutý=false"), 1u);
  }
  // Calls the host directly because z.Otvor can only open the existing plugins folder; a missing
  // folder must yield no host.
  Zostava z;
  EXPECT_FALSE(pluginy::Host::Otvor((z.Priecinok() / "niet").string(), z.Moznosti()));
}

TEST(Objavovanie, VisiaciInfoJeZabity) {
  Zostava z;
  z.Plugin("visi.sh", {{"ZV_TP_INFO", "visi"}});
  auto m = z.Moznosti();
  // Replaces the fixture's 10 s limit, and the same value reappears in the expected error. The
  // plug-in still stays in the list, and opening succeeds.
  m.Info = 50ms;
  auto h = z.Otvor(m);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->ZoznamPluginov().size(), 1u);
  EXPECT_EQ(h->ZoznamPluginov()[0]->Chyba(), "--info neodpovedal do 50ms");
}

}  // namespace
}  // namespace pluginy_test
