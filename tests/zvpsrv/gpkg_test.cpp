/*
 * Checks how a render row becomes a tile pyramid: the number of zoom levels, the size of each tile
 * matrix, the extent on the ground and whether the render gets a layer at all. The tests build on
 * one qualifying row from render() and vary its size, pixel or a single field. No database is
 * opened.
 */
#include "zvpsrv/gpkg.h"

#include <gtest/gtest.h>

namespace zvpsrv {
namespace {

// A to F are the six world file values. C and F give the centre of the upper left pixel, so with
// the default A of 0.01 the corner lies half a pixel away, at 100 and 201. E is negative because
// rows run downwards.
RiadokRendra render(std::int64_t w, std::int64_t h, std::int64_t t, double A = 0.01) {
  RiadokRendra r;
  r.w = w;
  r.h = h;
  r.dlazdica = t;
  r.A = A;
  r.B = 0;
  r.C = 100.005;
  r.D = 0;
  r.E = -A;
  r.F = 200.995;
  r.gpkg = 1;
  return r;
}

// Levels are added until one tile holds the whole raster, and that level is zoom 0. For 4000 x
// 2500 with tiles of 512, full resolution needs 8 x 5 tiles, rounded up. Halving gives 4 x 3, 2 x
// 2 and 1 x 1, so four levels with zoom 3 first. The pixel size doubles at each step.
TEST(GpkgUrovne, PocetUrovniAMatice) {
  struct M {
    int zoom;
    std::int64_t sirka, vyska;
    double nasobokA;
  };
  struct Pripad {
    std::int64_t w, h, t;
    std::vector<M> matice;  // full resolution first
  };
  const Pripad pripady[] = {
      {4000, 2500, 512, {{3, 8, 5, 1}, {2, 4, 3, 2}, {1, 2, 2, 4}, {0, 1, 1, 8}}},
      {512, 512, 512, {{0, 1, 1, 1}}},
      {513, 100, 512, {{1, 2, 1, 1}, {0, 1, 1, 2}}},
      {1000, 700, 256, {{2, 4, 3, 1}, {1, 2, 2, 2}, {0, 1, 1, 4}}},
      {1, 1, 256, {{0, 1, 1, 1}}},
      // a thin raster: the short side stays at one pixel and one tile while the long one halves
      {3000, 1, 256, {{4, 12, 1, 1}, {3, 6, 1, 2}, {2, 3, 1, 4}, {1, 2, 1, 8}, {0, 1, 1, 16}}},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(testing::Message() << p.w << "x" << p.h << "/" << p.t);
    EXPECT_EQ(gpkgPocetUrovni(p.w, p.h, p.t), static_cast<int>(p.matice.size()));
    const auto m = maticeRendra(render(p.w, p.h, p.t, 0.25));
    // Equal lengths are required before the loop, which indexes both lists together.
    ASSERT_EQ(m.size(), p.matice.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(m[i].zoom, p.matice[i].zoom);
      EXPECT_EQ(m[i].sirka, p.matice[i].sirka);
      EXPECT_EQ(m[i].vyska, p.matice[i].vyska);
      EXPECT_DOUBLE_EQ(m[i].pixel, 0.25 * p.matice[i].nasobokA);
    }
  }
}

// From the corner 100, 201 the raster spans 1000 x 0.01 = 10 to the east and 700 x 0.01 = 7 to the
// south. Taking C and F as the corner itself would shift the frame by 0.005.
TEST(GpkgUrovne, RamecZoSvetovehoSuboru) {
  const RamecRendra b = ramecRendra(render(1000, 700, 256));
  EXPECT_NEAR(b.minX, 100, 1e-9);
  EXPECT_NEAR(b.maxY, 201, 1e-9);
  EXPECT_NEAR(b.maxX, 110, 1e-9);
  EXPECT_NEAR(b.minY, 194, 1e-9);
}

// Each refused case spoils one field, so a failure points at one condition. B and D may be NULL or
// negligibly small, as 1e-10 is, but 1e-6 already counts as rotation, whatever its sign. A and F
// have no such default and refuse the render when NULL.
TEST(GpkgUrovne, KtoryRenderDostaneVrstvu) {
  struct Pripad {
    const char* popis;
    void (*zmen)(RiadokRendra&);
    bool kvalifikuje;
  };
  const Pripad pripady[] = {
      {"plan view", [](RiadokRendra&) {}, true},
      {"dir -z, rot 0", [](RiadokRendra& r) { r.dir = "-z"; r.rot = 0.0; }, true},
      {"B, D NULL", [](RiadokRendra& r) { r.B.reset(); r.D.reset(); }, true},
      {"tiny B", [](RiadokRendra& r) { r.B = 1e-10; }, true},
      {"gpkg NULL", [](RiadokRendra& r) { r.gpkg.reset(); }, false},
      {"gpkg 0", [](RiadokRendra& r) { r.gpkg = 0; }, false},
      {"gpkg 2", [](RiadokRendra& r) { r.gpkg = 2; }, false},
      {"dir +x", [](RiadokRendra& r) { r.dir = "+x"; }, false},
      {"dir +z", [](RiadokRendra& r) { r.dir = "+z"; }, false},
      {"rot 15", [](RiadokRendra& r) { r.rot = 15.0; }, false},
      {"B 0.5", [](RiadokRendra& r) { r.B = 0.5; }, false},
      {"D -1e-6", [](RiadokRendra& r) { r.D = -1e-6; }, false},
      {"E > 0", [](RiadokRendra& r) { r.E = 0.01; }, false},
      {"A 0", [](RiadokRendra& r) { r.A = 0.0; }, false},
      {"A NULL", [](RiadokRendra& r) { r.A.reset(); }, false},
      {"F NULL", [](RiadokRendra& r) { r.F.reset(); }, false},
      {"w 0", [](RiadokRendra& r) { r.w = 0; }, false},
      {"dlazdica 0", [](RiadokRendra& r) { r.dlazdica = 0; }, false},
  };
  for (const auto& p : pripady) {
    // A fresh row for each case, so that changes don't add up.
    RiadokRendra r = render(1000, 700, 256);
    p.zmen(r);
    EXPECT_EQ(kvalifikujeSa(r), p.kvalifikuje) << p.popis;
  }
}

}  // namespace
}  // namespace zvpsrv
