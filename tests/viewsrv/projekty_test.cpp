#include <gtest/gtest.h>

#include "spolocne/kontajnery.h"
#include "viewsrv/server.h"

namespace viewsrv {
namespace {

using spolocne::DocasnyPriecinok;
using spolocne::Zabal;
const std::string& kA = spolocne::kProjektA;
const std::string& kB = spolocne::kProjektB;
const std::string& kC = spolocne::kProjektC;

std::vector<std::string> casti(const Server& s, std::size_t i) { return s.Projekty().at(i).Casti; }

TEST(SkenujProjekty, GroupsJobsByProjectInPathOrder) {
  DocasnyPriecinok d;
  Zabal(d / "b2.zvc", kB, {{"x", "1"}});
  Zabal(d / "a1.zvc", kA, {{"x", "1"}});
  Zabal(d / "c.zvc", kB, {{"x", "1"}});
  Zabal(d / "a3.zvc", kA, {{"x", "1"}});
  // An application container is no job; a file with an application's name but no viewer is.
  Zabal(d / "Zorvan3D_full_1.zvc", kC, {{"index.html", "<html>"}});
  Zabal(d / "viewer-bez.zvc", kC, {{"x", "1"}});
  spolocne::ZapisSubor(d / "poskodeny.zvc", "ZVC_V3");  // unreadable: left out
  Zabal(d / "VELKE.ZVC", kC, {{"x", "1"}});  // not "*.zvc"
  spolocne::ZapisSubor(d / "ine.zvc.txt", "x");

  auto s = Server::New(d.Cesta().string());
  ASSERT_EQ(s->Projekty().size(), 3u);
  EXPECT_EQ(s->Projekty()[0].UUID, kA);
  EXPECT_EQ(casti(*s, 0), (std::vector<std::string>{"a1.zvc", "a3.zvc"}));
  EXPECT_EQ(s->Projekty()[1].UUID, kB);
  EXPECT_EQ(casti(*s, 1), (std::vector<std::string>{"b2.zvc", "c.zvc"}));
  EXPECT_EQ(s->Projekty()[2].UUID, kC);
  EXPECT_EQ(casti(*s, 2), (std::vector<std::string>{"viewer-bez.zvc"}));
  EXPECT_TRUE(s->jeViewer("Zorvan3D_full_1.zvc"));
  EXPECT_FALSE(s->jeViewer("viewer-bez.zvc"));
}

TEST(SkenujProjekty, MissingFolderHasNoProjects) {
  DocasnyPriecinok d;
  auto s = Server::New((d / "nie").string());
  EXPECT_TRUE(s->Projekty().empty());
}

TEST(VyberZakazku, MovesTheNamedJobsProjectFirst) {
  DocasnyPriecinok d;
  Zabal(d / "a.zvc", kA, {{"x", "1"}});
  Zabal(d / "b.zvc", kB, {{"x", "1"}});
  Zabal(d / "c1.zvc", kC, {{"x", "1"}});
  Zabal(d / "zÁkazka.zvc", kC, {{"x", "1"}});  // both sides need lower case

  struct {
    std::string cesta;
    bool najdene;
    std::vector<std::string> poradie;
  } pripady[] = {
      {"/iny/priecinok/ZÁKAZKA.ZVC", true, {kC, kA, kB}},
      {"B.zvc", true, {kB, kA, kC}},
      {"a.zvc", true, {kA, kB, kC}},
      {"d.zvc", false, {kA, kB, kC}},
      {"", false, {kA, kB, kC}},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.cesta);
    auto s = Server::New(d.Cesta().string());
    EXPECT_EQ(s->VyberZakazku(p.cesta), p.najdene);
    std::vector<std::string> poradie;
    for (const auto& pr : s->Projekty()) poradie.push_back(pr.UUID);
    EXPECT_EQ(poradie, p.poradie);
  }
}

}  // namespace
}  // namespace viewsrv
