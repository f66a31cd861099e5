#include "zvcread/view.h"

#include <gtest/gtest.h>

#include "spolocne/kontajnery.h"

namespace {

using spolocne::DocasnyPriecinok;

std::vector<std::string> cesty(const std::vector<zvc::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Cesta);
  return out;
}

std::string obsah(const zvcread::View& v, std::string_view cesta) {
  auto r = v.GetFile(cesta);
  return r ? *r : "ERROR: " + r.error().Text();
}

// Siblings in one folder: b.zvc sorts after a.zvc and wins the shared path; c.zvc belongs to
// another project; d.zvc carries the magic of the first project's neighbours but is damaged,
// f.zvc carries the first project's UUID but no footer.
struct Surodenci : ::testing::Test {
  DocasnyPriecinok t;
  void SetUp() override {
    spolocne::Zabal(t / "a.zvc", spolocne::kProjektA,
                  {{"spolocny.txt", "z a"}, {"_viewer/index.html", "<html>"}, {"len_a.txt", "a"}},
                  {{"origin_x", "1"}, {"k", "a"}});
    spolocne::Zabal(t / "b.zvc", spolocne::kProjektA, {{"spolocny.txt", "z b"}, {"_viewer/app.js", "js"}},
                  {{"k", "b"}});
    spolocne::Zabal(t / "c.zvc", spolocne::kProjektB, {{"spolocny.txt", "z c"}, {"len_c.txt", "c"}});
    spolocne::ZapisSubor(t / "d.zvc", "ZVC_V3");
    // f.zvc has the project's header but lost its last byte: it fails only when opened.
    const std::string f = spolocne::ZabalDoPamate(spolocne::kProjektA, {{"spolocny.txt", "z f"}});
    spolocne::ZapisSubor(t / "f.zvc", std::string_view(f).substr(0, f.size() - 1));
    spolocne::Zabal(t / "e.ZVC", spolocne::kProjektA, {{"spolocny.txt", "z E"}});
  }
};

TEST_F(Surodenci, LaterSiblingWinsOtherProjectsAreIgnored) {
  auto o = zvcread::OpenView(t / "a.zvc", true);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  const auto& v = o->view;
  ASSERT_EQ(v.Containers().size(), 2u);
  EXPECT_EQ(v.Containers()[1]->Path, (t / "b.zvc").string());
  EXPECT_EQ(obsah(v, "spolocny.txt"), "z b");
  EXPECT_EQ(obsah(v, "len_a.txt"), "a");
  EXPECT_EQ(cesty(v.Rows("")), (std::vector<std::string>{"_viewer/app.js", "_viewer/index.html",
                                                          "len_a.txt", "spolocny.txt"}));
  EXPECT_EQ(cesty(v.Rows("_viewer/")), (std::vector<std::string>{"_viewer/app.js", "_viewer/index.html"}));
  EXPECT_EQ(o->varovania,
            (std::vector<std::string>{"d.zvc: neplatná magická hlavička (nie je to .zvc): unexpected EOF",
                                      "f.zvc: chýba footer magic — súbor je neúplný alebo orezaný"}));
  EXPECT_TRUE(v.HasGeo());
  EXPECT_EQ(v.Meta("k"), "b");
  EXPECT_EQ(v.Meta("nie"), std::nullopt);
  EXPECT_EQ(v.ProjektUUID(), spolocne::kProjektA);

  auto chyba = v.GetFile("len_c.txt");
  ASSERT_FALSE(chyba.has_value());
  EXPECT_EQ(chyba.error().Text(), "zdroj neexistuje: len_c.txt");
  EXPECT_TRUE(zvc::Je(chyba.error(), zvc::ErrSourceNotFound));
  EXPECT_FALSE(v.GetFile("Spolocny.txt").has_value());  // case-sensitive
}

TEST_F(Surodenci, WithoutTheFlagOnlyTheOneContainer) {
  auto o = zvcread::OpenView(t / "b.zvc", false);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(o->view.Containers().size(), 1u);
  EXPECT_TRUE(o->varovania.empty());
  EXPECT_EQ(obsah(o->view, "spolocny.txt"), "z b");
  EXPECT_FALSE(o->view.HasGeo());
}

TEST_F(Surodenci, OpenedContainerKeepsItsPlaceWhateverItsExtension) {
  // e.ZVC is not listed as a sibling (the extension is matched in lower case), yet opened by
  // name it is part of its own view, in its sorted place: after a.zvc and b.zvc, so it wins.
  auto o = zvcread::OpenView(t / "e.ZVC", true);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  ASSERT_EQ(o->view.Containers().size(), 3u);
  EXPECT_EQ(o->view.Containers()[2]->Path, (t / "e.ZVC").string());
  EXPECT_EQ(obsah(o->view, "spolocny.txt"), "z E");
}

TEST_F(Surodenci, FailureOfTheNamedContainerIsTheError) {
  auto o = zvcread::OpenView(t / "d.zvc", true);
  ASSERT_FALSE(o.has_value());
  EXPECT_TRUE(zvc::Je(o.error(), zvc::ErrInvalidMagic));
}

TEST(View, LaterRowInOneContainerWins) {
  spolocne::Surovy s{.riadky = {{.cesta = "x", .ulozene = "druhy"}, {.cesta = "x", .ulozene = "prvy"}}};
  s.riadky[0].id = "20";
  s.riadky[1].id = "10";
  DocasnyPriecinok t;
  spolocne::ZapisSubor(t / "a.zvc", spolocne::Postav(s));
  auto o = zvcread::OpenView(t / "a.zvc", true);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(o->view.Containers()[0]->Rows.size(), 2u);
  EXPECT_EQ(obsah(o->view, "x"), "druhy");
  EXPECT_EQ(o->view.Rows("").size(), 1u);
}

}  // namespace
