/*
 * Checks how the viewer application is found, ranked and loaded, from the parsing of version
 * strings up to the start of a server. The first tests call the pure helpers on tables of strings;
 * the later ones pack small containers into temporary folders and run discovery, loading and
 * opening on them. Discovery combines the helpers: the file name picks candidates, the contents
 * give version, variant and edition, and these decide the order. Opening then prefers an
 * application in the program's folder, falls back to a viewer carried by a job, and otherwise
 * reports why nothing can be shown.
 */
#include "viewsrv/aplikacia.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "spolocne/kontajnery.h"
#include "viewsrv/server.h"
#include "zaklad/citovanie.h"
#include "zvcread/reader.h"

namespace viewsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::Zabal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The rows fix the rules: three dot-separated integers, white space trimmed only around the whole
// text, and a middle number from 1 to 53, so "26.0.1" and "26.54.1" both fail. The last number may
// reach the 64-bit maximum 9223372036854775807; one more is rejected instead of wrapping. "-0.1.0"
// passes because its first number is 0, while "-1.1.1" is negative and fails.
TEST(ParsujCislo, Tabulka) {
  struct Pripad {
    std::string text;
    bool platne;
    std::array<std::int64_t, 3> cisla;
  };
  const Pripad pripady[] = {
      {"26.42.1", true, {26, 42, 1}},
      {" \t26.42.1\n", true, {26, 42, 1}},
      {"0.1.0", true, {0, 1, 0}},
      {"1.53.9223372036854775807", true, {1, 53, 9223372036854775807}},
      {"+26.42.1", true, {26, 42, 1}},  // the integer parser takes a sign
      {"-0.1.0", true, {0, 1, 0}},
      {"26.0.1", false, {}},
      {"26.54.1", false, {}},
      {"26.42", false, {}},
      {"26.042.1", false, {}},
      {"26.42.1.0", false, {}},
      {"26..1", false, {}},
      {"-1.1.1", false, {}},
      {"1.1.9223372036854775808", false, {}},
      {"1.1.-9223372036854775808", false, {}},
      {"1.1.1a", false, {}},
      {"1. 1.1", false, {}},
      {"", false, {}},
  };
  for (const auto& p : pripady) {
    auto c = ParsujCislo(p.text);
    EXPECT_EQ(c.has_value(), p.platne) << zaklad::Q(p.text);
    // The numbers are compared only when both sides agree that the text is valid; a disagreement
    // has already been reported by the check above.
    if (c && p.platne) {
      EXPECT_EQ(*c, p.cisla) << p.text;
    }
  }
}

// The result is more than a sign: for two valid versions it is the difference of the first numbers
// that differ, so 26.42.1 against 26.42.5 gives 1 - 5 = -4, and 30.1.0 against 26.53.99 gives 30 -
// 26 = 4. Callers may rely on the sign but not on -1 and 1.
TEST(PorovnajCisla, ZnamienkoARozdiel) {
  // Two invalid versions are equal, and an invalid one is below a valid one by exactly 1. "26.0.1"
  // is invalid, so the next line gives -1 and not the -42 a plain subtraction of the middle
  // numbers would give.
  EXPECT_EQ(PorovnajCisla("x", ""), 0);
  EXPECT_EQ(PorovnajCisla("26.0.1", "26.42.1"), -1);
  EXPECT_EQ(PorovnajCisla("26.42.1", "bad"), 1);
  EXPECT_EQ(PorovnajCisla("26.42.1", " 26.42.1 "), 0);
  EXPECT_EQ(PorovnajCisla("26.42.1", "26.41.9"), 1);
  EXPECT_EQ(PorovnajCisla("26.42.1", "26.42.5"), -4);
  EXPECT_EQ(PorovnajCisla("30.1.0", "26.53.99"), 4);
}

// Case is ignored, and the part after "zorvan3d_" or "viewer-" may be empty. ZU_Rezero must match
// as a whole name, so "ZU_Rezero2.zvc" fails, and the name must end in .zvc, which rules out
// "viewer-a.zvc.bak".
TEST(MenoKandidata, Vzory) {
  for (const char* ano : {"Zorvan3D_pro_26.42.1.zvc", "ZORVAN3D_PRO_26.42.1.ZVC", "zorvan3d_.zvc",
                          "ZU_Rezero.zvc", "zu_rezero.ZVC", "viewer-x.zvc", "Viewer-.Zvc"}) {
    EXPECT_TRUE(menoKandidata(ano)) << ano;
  }
  for (const char* nie : {"zorvan3d.zvc", "Zorvan3D_pro.zvp", "ZU_Rezero2.zvc", "viewer.zvc",
                          "xviewer-a.zvc", "viewer-a.zvc.bak", ""}) {
    EXPECT_FALSE(menoKandidata(nie)) << nie;
  }
}

TEST(Edicie, StareIdARank) {
  EXPECT_EQ(StareIdEdicie("plny"), "full");
  EXPECT_EQ(StareIdEdicie("klient"), "pro");
  EXPECT_EQ(StareIdEdicie("zaklad"), "viewer");
  // The translation is case-sensitive and passes unknown names through unchanged; the rank then
  // gives such names 0, below the viewer edition.
  EXPECT_EQ(StareIdEdicie("Plny"), "Plny");
  EXPECT_EQ(rankEdicie("full"), 3);
  EXPECT_EQ(rankEdicie("pro"), 2);
  EXPECT_EQ(rankEdicie("viewer"), 1);
  EXPECT_EQ(rankEdicie("demo"), 0);
  EXPECT_EQ(rankEdicie(""), 0);
}

TEST(Lepsia, PoradieKlucov) {
  struct Pripad {
    const char* co;
    Aplikacia a, b;  // a must rank before b
  };
  // The keys apply in this order: version, dev variant, edition, file name. In all rows but the
  // last the winner is named b.zvc and the loser a.zvc, so a comparison that reached the file name
  // too early would fail. In the last row "A.zvc" sorts before "a.zvc" although its folder /z
  // sorts after /a, and the variants "x" and "y" carry no weight because neither is dev.
  const Pripad pripady[] = {
      {"newer version beats edition", {"/x/b.zvc", "pro", "26.42.1", ""},
       {"/x/a.zvc", "full", "26.41.9", ""}},
      {"valid version beats none", {"/x/b.zvc", "", "0.1.0", ""}, {"/x/a.zvc", "full", "", "dev"}},
      {"dev variant first", {"/x/b.zvc", "viewer", "26.42.1", "dev"},
       {"/x/a.zvc", "full", "26.42.1", ""}},
      {"full before pro", {"/x/b.zvc", "full", "26.42.1", ""}, {"/x/a.zvc", "pro", "26.42.1", ""}},
      {"unknown edition after viewer", {"/x/b.zvc", "viewer", "", ""},
       {"/x/a.zvc", "demo", "", ""}},
      {"smaller file name, folder ignored", {"/z/A.zvc", "pro", "1.1.1", "x"},
       {"/a/a.zvc", "pro", "1.1.1", "y"}},
  };
  for (const auto& p : pripady) {
    EXPECT_TRUE(lepsia(p.a, p.b)) << p.co;
    // The reverse must be false as well, since sorting needs a strict order.
    EXPECT_FALSE(lepsia(p.b, p.a)) << p.co;
  }
  // Equal keys in different folders make neither better. The discovery test below expects such a
  // pair in the order in which the folders were given.
  Aplikacia x{"/1/same.zvc", "pro", "1.1.1", ""};
  Aplikacia y{"/2/same.zvc", "pro", "1.1.1", ""};
  EXPECT_FALSE(lepsia(x, y));
  EXPECT_FALSE(lepsia(y, x));
}

// Only the complete three-byte mark is removed; its first two bytes alone stay in the text.
TEST(Texty, BOM) {
  EXPECT_EQ(bezBOM("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(bezBOM("\xEF\xBB\xBF"), "");
  EXPECT_EQ(bezBOM("\xEF\xBB"), "\xEF\xBB");
}

// ---- discovery and loading over containers packed by the packer tool ----------------------------

constexpr const char* kIndex = "<!doctype html><title>v</title>";

// The values go into the JSON unescaped, so they must hold no quotes or backslashes.
// build("26.42.1", "dev") gives {"cislo":"26.42.1","variant":"dev"}.
std::string build(const std::string& cislo, const std::string& variant = "") {
  return R"({"cislo":")" + cislo + R"(","variant":")" + variant + R"("})";
}

class Objavovanie : public ::testing::Test {
 protected:
  // DalsieAdresare outlives the test object, and a failed ASSERT leaves a test before its own
  // clear(). Clearing here keeps one test's folders out of the next test's search.
  void TearDown() override { DalsieAdresare.clear(); }
  DocasnyPriecinok exe, stiahnute;
};

TEST_F(Objavovanie, RozpoznajAplikaciuCitaMenoVerziuAEdiciu) {
  struct Pripad {
    const char* co;
    spolocne::Subory subory;
    bool jeAplikacia;
    std::string edicia, cislo, variant;
  };
  // The rows show that JSON keys match regardless of case ("ID", "Cislo") and that the old edition
  // id "klient" comes out as "pro". An invalid version also discards the variant beside it: 26.0.1
  // with "dev" leaves both empty. Broken JSON or an id of the wrong type only empties the fields,
  // whereas a missing top-level index.html means the container is no application.
  const Pripad pripady[] = {
      {"only index", {{"index.html", kIndex}}, true, "", "", ""},
      {"full description",
       {{"index.html", kIndex},
        {"_build.json", build("26.42.1", "dev")},
        {"zostava.json", R"({"ID":"klient","nazov":"Pro"})"}},
       true, "pro", "26.42.1", "dev"},
      {"byte-order mark and unknown keys",
       {{"index.html", kIndex}, {"_build.json", "\xEF\xBB\xBF" R"({"x":[1],"Cislo":"1.2.3"})"}},
       true, "", "1.2.3", ""},
      {"invalid version leaves it empty",
       {{"index.html", kIndex}, {"_build.json", build("26.0.1", "dev")}}, true, "", "", ""},
      {"broken json leaves fields empty",
       {{"index.html", kIndex}, {"_build.json", "{"}, {"zostava.json", R"({"id":5})"}}, true, "",
       "", ""},
      {"no index", {{"_build.json", build("26.42.1")}, {"sub/index.html", kIndex}}, false, "", "",
       ""},
  };
  for (const auto& p : pripady) {
    // Each row is packed to the same path, whose name carries no edition or version, so the
    // expected values can come only from the contents.
    auto cesta = (exe / "Zorvan3D_x.zvc").string();
    Zabal(cesta, "", p.subory);
    auto a = RozpoznajAplikaciu(cesta);
    ASSERT_EQ(a.has_value(), p.jeAplikacia) << p.co;
    if (!a) continue;
    EXPECT_EQ(a->Cesta, cesta) << p.co;
    EXPECT_EQ(a->Edicia, p.edicia) << p.co;
    EXPECT_EQ(a->Cislo, p.cislo) << p.co;
    EXPECT_EQ(a->Variant, p.variant) << p.co;
  }
  spolocne::ZapisSubor(exe / "Zorvan3D_bad.zvc", "not a container");
  EXPECT_FALSE(RozpoznajAplikaciu((exe / "Zorvan3D_bad.zvc").string()));
}

TEST_F(Objavovanie, NajdiAplikacieRadiAVynechavaNekandidatov) {
  auto app = [](const std::string& ed, const std::string& cislo) {
    return spolocne::Subory{{"index.html", kIndex},
                                              {"_build.json", build(cislo)},
                                              {"zostava.json", R"({"id":")" + ed + R"("})"}};
  };
  Zabal(exe / "Zorvan3D_pro_26.42.1.zvc", "", app("pro", "26.42.1"));
  Zabal(exe / "Zorvan3D_full_26.41.9.zvc", "", app("plny", "26.41.9"));
  // With version 30.1.1 this container would lead the list if its name were accepted, so a lapse
  // in the name filter shows at once.
  Zabal(exe / "zorvan3d.zvc", "", app("full", "30.1.1"));         // not a candidate name
  Zabal(exe / "viewer-job.zvc", "", {{"data.bin", "x"}});         // no index.html
  std::filesystem::create_directory(exe / "ZU_Rezero.zvc");  // a folder
  Zabal(stiahnute / "Zorvan3D_pro_26.42.1.zvc", "", app("pro", "26.42.1"));
  Zabal(stiahnute / "ZU_REZERO.ZVC", "", app("full", "27.1.0"));

  // The missing folder stands in the middle on purpose: it must be skipped without ending the
  // search, because the best application lies in the folder after it.
  auto najdene = NajdiAplikacie({exe.Cesta().string(), "/nonexistent/folder",
                                 stiahnute.Cesta().string()});
  std::vector<std::string> cesty;
  for (const auto& a : najdene) cesty.push_back(a.Cesta);
  // Version decides first: 27.1.0, then the two 26.42.1, then 26.41.9, even though the last is a
  // full edition and the pair is pro. The pair ties on all keys and keeps the order of the
  // folders.
  EXPECT_THAT(cesty, ElementsAre((stiahnute / "ZU_REZERO.ZVC").string(),
                                 (exe / "Zorvan3D_pro_26.42.1.zvc").string(),
                                 (stiahnute / "Zorvan3D_pro_26.42.1.zvc").string(),
                                 (exe / "Zorvan3D_full_26.41.9.zvc").string()));
  EXPECT_EQ(najdene.back().Edicia, "full");

  EXPECT_EQ(najdiViewerVedla(exe.Cesta().string()), (exe / "Zorvan3D_pro_26.42.1.zvc").string());
  // The extra folders are searched together with the given one and ranked as one list, so 27.1.0
  // from here displaces 26.42.1 beside the program.
  DalsieAdresare = {stiahnute.Cesta().string()};
  EXPECT_EQ(najdiViewerVedla(exe.Cesta().string()), (stiahnute / "ZU_REZERO.ZVC").string());
  DalsieAdresare.clear();
  EXPECT_EQ(najdiViewerVedla("/nonexistent/folder"), "");
}

// ---- loading ------------------------------------------------------------------------------------

class Nacitanie : public ::testing::Test {
 protected:
  std::unique_ptr<Server> NovyServer() { return Server::New(data.Cesta().string()); }
  // Opens the file, asks for its size and hands both to the server; the first step that fails
  // returns its error. Only the file name is passed on, without the folder, and the error texts
  // checked below quote that name.
  Vysledok<void> NacitajSubor(Server& s, const std::filesystem::path& cesta) {
    auto z = zvcread::SuborovyZdroj::Otvor(cesta.string());
    if (!z) return zaklad::Zlyhanie(z.error());
    auto v = (*z)->Velkost();
    if (!v) return zaklad::Zlyhanie(v.error());
    return s.NacitajViewer(*z, *v, cesta.filename().string());
  }
  DocasnyPriecinok data, apps;
};

TEST_F(Nacitanie, VerziaAProduktZoSuborovAplikacie) {
  struct Pripad {
    const char* co;
    spolocne::Subory subory;
    std::string verzia, produkt;
  };
  // _build.json wins over _verzia.txt, which is used when the former is absent and is stripped of
  // its byte-order mark and line break. Unlike discovery, loading keeps a version such as 26.0.1
  // that the parser rejects. The variant is shown for "dev" but not for "Dev".
  const Pripad pripady[] = {
      {"only index", {{"index.html", kIndex}}, "", ""},
      {"dev build, product trimmed",
       {{"index.html", kIndex},
        {"_build.json", build("26.42.1", "dev")},
        {"zostava.json", R"({"nazov":"  Zorvan3D Pro \n"})"},
        {"_verzia.txt", "9.9.9"}},
       "26.42.1 \u00b7 dev", "Zorvan3D Pro"},
      {"version is not validated when loading",
       {{"index.html", kIndex}, {"_build.json", build("26.0.1", "Dev")}}, "26.0.1", ""},
      {"version text file with mark and line break",
       {{"index.html", kIndex}, {"_verzia.txt", "\xEF\xBB\xBF" "26.42.1\r\n"}}, "26.42.1", ""},
  };
  for (const auto& p : pripady) {
    auto cesta = apps / "Zorvan3D_x.zvc";
    Zabal(cesta, "", p.subory);
    auto s = NovyServer();
    ASSERT_TRUE(NacitajSubor(*s, cesta)) << p.co;
    EXPECT_TRUE(s->maAplikaciu()) << p.co;
    // The title is the product name, or "Zorvan3D" without one, followed by a space and the
    // version if there is one.
    std::string titulok = p.produkt.empty() ? "Zorvan3D" : p.produkt;
    if (!p.verzia.empty()) titulok += " " + p.verzia;
    EXPECT_EQ(s->Titulok(), titulok) << p.co;
  }
}

TEST_F(Nacitanie, NacitajAplikaciuNastaviMenoASubory) {
  Zabal(apps / "Zorvan3D_pro_1.1.1.zvc", "",
        {{"index.html", kIndex}, {"js/app-abcdefgh.js", "run()"}, {"zostava.json", R"({"nazov":"P"})"}});
  auto s = NovyServer();
  EXPECT_FALSE(s->maAplikaciu());
  ASSERT_TRUE(s->nacitajAplikaciu((apps / "Zorvan3D_pro_1.1.1.zvc").string()));
  EXPECT_EQ(s->MenoAplikacie(), "Zorvan3D_pro_1.1.1.zvc");
  EXPECT_EQ(s->Titulok(), "P");

  // A failed load must leave the application loaded before it in place, its name included.
  auto chyba = s->nacitajAplikaciu((apps / "missing.zvc").string());
  ASSERT_FALSE(chyba);
  EXPECT_EQ(s->MenoAplikacie(), "Zorvan3D_pro_1.1.1.zvc");
}

TEST_F(Nacitanie, ChybnyKontajnerNicNezmeni) {
  Zabal(apps / "dobry.zvc", "",
        {{"index.html", kIndex}, {"zostava.json", R"({"nazov":"Stary"})"}});
  Zabal(apps / "bez_indexu.zvc", "", {{"main.js", "x"}});
  const std::string poskodeny = "POSKODENY-OBSAH-0123456789";
  // Stored without compression, so the marker text can be found in the container and changed in
  // place. The replacement has the same length, which leaves the positions of everything else
  // intact.
  Zabal(apps / "poskodeny.zvc", "", {{"index.html", kIndex}, {"z.js", poskodeny}}, {},
        zvcbalik::Kompresia::None);
  // Damage the stored bytes of z.js so that its checksum no longer matches.
  auto bajty = spolocne::CitajSubor(apps / "poskodeny.zvc");
  auto kde = bajty.find(poskodeny);
  ASSERT_NE(kde, std::string::npos);
  bajty[kde] = 'X';
  spolocne::ZapisSubor(apps / "poskodeny.zvc", bajty);
  spolocne::ZapisSubor(apps / "nie_je.zvc", std::string(200, 'x'));

  auto s = NovyServer();
  ASSERT_TRUE(NacitajSubor(*s, apps / "dobry.zvc"));

  auto e1 = NacitajSubor(*s, apps / "poskodeny.zvc");
  ASSERT_FALSE(e1);
  EXPECT_THAT(e1.error().Text(), HasSubstr("viewer kontajner poskodeny.zvc, z.js: "));
  // The error keeps its kind under the added container and file names, so callers can still test
  // for a checksum failure.
  EXPECT_TRUE(zvc::Je(e1.error(), zvc::ErrChecksum));

  auto e2 = NacitajSubor(*s, apps / "bez_indexu.zvc");
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().Text(), "viewer kontajner bez_indexu.zvc neobsahuje index.html");

  auto e3 = NacitajSubor(*s, apps / "nie_je.zvc");
  ASSERT_FALSE(e3);
  EXPECT_EQ(e3.error().Text(),
            "viewer kontajner nie_je.zvc: neplatná magická hlavička (nie je to .zvc)");

  // After three failed loads of different kinds the title is still that of the good container: the
  // new viewer takes over only when it has loaded completely.
  EXPECT_EQ(s->Titulok(), "Stary");
}

TEST_F(Nacitanie, ViewerZoZakazky) {
  const std::string& uuid = spolocne::kProjektA;
  auto s0 = NovyServer();
  auto bez = s0->NacitajViewerZoZakazky();
  ASSERT_TRUE(bez);
  // Finding no viewer is a successful result holding false; an error is kept for a job that cannot
  // be read.
  EXPECT_FALSE(*bez);  // no projects at all

  Zabal(data / "Job.zvc", uuid, {{"mesh.bin", "m"}});
  auto s1 = NovyServer();
  auto bezViewera = s1->NacitajViewerZoZakazky();
  ASSERT_TRUE(bezViewera);
  EXPECT_FALSE(*bezViewera);
  EXPECT_FALSE(s1->maAplikaciu());

  // A sibling part of the same job carries the viewer.
  Zabal(data / "Job_2.zvc", uuid,
        {{"_viewer/index.html", kIndex}, {"_viewer/app.js", "run()"},
         {"_viewer/_build.json", build("26.42.1")}});
  auto s2 = NovyServer();
  auto sViewerom = s2->NacitajViewerZoZakazky();
  ASSERT_TRUE(sViewerom) << sViewerom.error().Text();
  EXPECT_TRUE(*sViewerom);
  EXPECT_TRUE(s2->maAplikaciu());
  // A viewer taken from a job sets no application name. The title still gets the version from
  // _viewer/_build.json, and the job name is that of Job.zvc although the viewer lies in
  // Job_2.zvc.
  EXPECT_EQ(s2->MenoAplikacie(), "");
  EXPECT_EQ(s2->Titulok(), "Zorvan3D 26.42.1 \u2014 Job");
}

TEST_F(Nacitanie, PrvaZakazkaSaNedaOtvorit) {
  Zabal(data / "Job.zvc", spolocne::kProjektB, {{"mesh.bin", "m"}});
  auto s = NovyServer();
  ASSERT_EQ(s->Projekty().size(), 1u);
  // Cut the footer off after the scan: the header still names the project.
  auto bajty = spolocne::CitajSubor(data / "Job.zvc");
  spolocne::ZapisSubor(data / "Job.zvc", bajty.substr(0, bajty.size() - 16));
  auto r = s->NacitajViewerZoZakazky();
  // The job is known but cannot be opened, so this is an error and not the false of a job without
  // a viewer.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), ::testing::StartsWith("Job.zvc: chýba footer magic"));
}

// ---- opening: which viewer a fresh start ends up with ----------------------------------------------

class Otvorenie : public ::testing::Test {
 protected:
  Server::VysledokOtvorenia Otvor() {
    return Server::Otvor(exe.Cesta().string(), data.Cesta().string(), "");
  }
  DocasnyPriecinok exe, data;
};

TEST_F(Otvorenie, BezViewera) {
  auto prazdny = Otvor();
  // A missing viewer does not prevent the start: the caller gets a usable server and, beside it,
  // the message to show.
  ASSERT_TRUE(prazdny.server);
  EXPECT_EQ(prazdny.vysledok, Server::Otvorenie::BezVieweru);
  ASSERT_TRUE(prazdny.chyba);
  EXPECT_THAT(prazdny.chyba->Text(),
              ::testing::StartsWith("vedľa programu chýba aplikácia (Zorvan3D_<Edícia>_<číslo>.zvc) "
                                    "a nie je tu ani žiadna zákazka.\n\nAdresár: " +
                                    exe.Cesta().string() + "\n\n"));
  EXPECT_FALSE(prazdny.server->maAplikaciu());

  Zabal(data / "Site.zvc", spolocne::kProjektA, {{"mesh.bin", "m"}});
  auto soZakazkou = Otvor();
  ASSERT_TRUE(soZakazkou.server);
  EXPECT_EQ(soZakazkou.vysledok, Server::Otvorenie::BezVieweru);
  ASSERT_TRUE(soZakazkou.chyba);
  EXPECT_THAT(soZakazkou.chyba->Text(),
              ::testing::StartsWith("nemám čím zákazku zobraziť: vedľa programu chýba aplikácia "
                                    "(Zorvan3D_<Edícia>_<číslo>.zvc) a Site.zvc nemá viewer"));
}

// The job's viewer is used while the program's folder is empty. Once an application is there it
// wins, and the job then only adds its name to the title.
TEST_F(Otvorenie, AplikaciaVedlaProgramuMaPrednostPredZakazkou) {
  const std::string& uuid = spolocne::kProjektA;
  Zabal(data / "Site.zvc", uuid, {{"_viewer/index.html", "job viewer"}});
  auto zoZakazky = Otvor();
  ASSERT_TRUE(zoZakazky.server) << zoZakazky.chyba->Text();
  EXPECT_EQ(zoZakazky.vysledok, Server::Otvorenie::ZoZakazky);
  EXPECT_FALSE(zoZakazky.chyba);

  Zabal(exe / "Zorvan3D_pro_26.42.1.zvc", "",
        {{"index.html", kIndex}, {"_build.json", build("26.42.1")},
         {"zostava.json", R"({"id":"pro","nazov":"Zorvan3D Pro"})"}});
  auto sAplikaciou = Otvor();
  ASSERT_TRUE(sAplikaciou.server) << sAplikaciou.chyba->Text();
  EXPECT_EQ(sAplikaciou.vysledok, Server::Otvorenie::Aplikacia);
  EXPECT_EQ(sAplikaciou.server->MenoAplikacie(), "Zorvan3D_pro_26.42.1.zvc");
  EXPECT_EQ(sAplikaciou.server->Titulok(), "Zorvan3D Pro 26.42.1 \u2014 Site");
}

TEST_F(Otvorenie, PoskodenaAplikaciaZastaviStart) {
  const std::string obsah = "OBSAH-KTORY-SA-POSKODI-0123456789";
  Zabal(exe / "Zorvan3D_pro_26.42.1.zvc", "", {{"index.html", kIndex}, {"app.js", obsah}}, {},
        zvcbalik::Kompresia::None);
  auto bajty = spolocne::CitajSubor(exe / "Zorvan3D_pro_26.42.1.zvc");
  auto kde = bajty.find(obsah);
  ASSERT_NE(kde, std::string::npos);
  // Flipping the lowest bit turns the 'A' of "OBSAH" into '@', enough to break the checksum.
  bajty[kde + 3] ^= 1;
  spolocne::ZapisSubor(exe / "Zorvan3D_pro_26.42.1.zvc", bajty);
  auto r = Otvor();
  // Here no server is returned, in contrast to a missing viewer, where the error comes together
  // with one.
  EXPECT_FALSE(r.server);
  ASSERT_TRUE(r.chyba);
  EXPECT_EQ(r.chyba->Text(),
            "viewer kontajner Zorvan3D_pro_26.42.1.zvc, app.js: poškodený payload (checksum "
            "nesedí): app.js");
}

}  // namespace
}  // namespace viewsrv
