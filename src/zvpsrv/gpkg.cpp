/*
 * Publishes a render as a GeoPackage tile layer: rows in the three gpkg_ tables plus a view that
 * presents the stored tiles under the standard column names. gpkgPridaj reads the render's row,
 * lets kvalifikujeSa decide, clears the old registration with gpkgZmaz, then writes what
 * ramecRendra and maticeRendra compute. The view and the matrix rows must agree on the number of
 * levels, which both take from gpkgPocetUrovni.
 */
#include "zvpsrv/gpkg.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "zvpsrv/databaza.h"
#include "zvpsrv/geom.h"

namespace zvpsrv {

using zaklad::Vysledok;
using zaklad::Zlyhanie;

namespace {

constexpr std::int64_t kSrs = 8353;
// Pyramid tiles are shifted by this in the view so that their ids never meet level-0 ids.
constexpr std::int64_t kPosunLod = 1000000000;

// Built from an integer alone, so the name needs no quoting where it is pasted into DROP VIEW and
// CREATE VIEW, which take no bound names.
std::string menoVrstvy(std::int64_t k) { return fmt::format("rez_{}", k); }

// Keeps NULL apart from a stored 0, which kvalifikujeSa treats differently for A, C, E and F.
std::optional<double> cisloAleboNic(const Prikaz& p, int i) {
  if (p.JeNull(i)) return std::nullopt;
  return p.Cislo(i);
}

// ⌈max(1, ⌈n / p⌉) / t⌉ in double precision.
std::int64_t dlazdicNaOs(std::int64_t n, double p, std::int64_t t) {
  // For n = 1000 and t = 256, p = 1 gives 4 tiles and p = 4 gives 250 pixels, so 1 tile. The lower
  // bound of one pixel guarantees at least one tile.
  const double pixely = std::max(1.0, std::ceil(static_cast<double>(n) / p));
  return static_cast<std::int64_t>(std::ceil(pixely / static_cast<double>(t)));
}

}  // namespace

// Counts halvings until both sides fit in one tile: 1000 x 600 with t = 256 goes 1000, 500, 250,
// so 3 levels. t must be at least 1, because sides stop shrinking at one pixel and the loop would
// not end.
int gpkgPocetUrovni(std::int64_t w, std::int64_t h, std::int64_t t) {
  int n = 1;
  for (;; ++n) {
    const double p = std::ldexp(1.0, n - 1);
    const double sw = std::max(1.0, std::ceil(static_cast<double>(w) / p));
    const double sh = std::max(1.0, std::ceil(static_cast<double>(h) / p));
    if (sw <= static_cast<double>(t) && sh <= static_cast<double>(t)) return n;
  }
}

bool kvalifikujeSa(const RiadokRendra& r) {
  if (!r.gpkg || *r.gpkg != 1) return false;
  if (r.w <= 0 || r.h <= 0 || r.dlazdica <= 0) return false;
  if (!r.A || !r.C || !r.E || !r.F) return false;
  // Columns must run towards growing x and rows towards falling y. The negated comparisons here
  // and below also refuse NaN.
  if (!(*r.A > 0) || !(*r.E < 0)) return false;
  // Missing B or D counts as no rotation, as do missing dir and rot below.
  if (!(std::fabs(r.B.value_or(0)) <= 1e-9) || !(std::fabs(r.D.value_or(0)) <= 1e-9)) return false;
  if (r.dir && *r.dir != "-z") return false;
  if (r.rot && *r.rot != 0) return false;
  return true;
}

RamecRendra ramecRendra(const RiadokRendra& r) {
  const double A = r.A.value_or(0), C = r.C.value_or(0), E = r.E.value_or(0),
               F = r.F.value_or(0);
  RamecRendra o;
  // C and F locate the centre of the first pixel, so the outer edge lies half a pixel away. With A
  // = 2, C = 101 and w = 50, x runs from 100 to 200; E is negative, so subtracting its half raises
  // maxY.
  o.minX = C - A / 2;
  o.maxY = F - E / 2;
  o.maxX = o.minX + static_cast<double>(r.w) * A;
  o.minY = o.maxY + static_cast<double>(r.h) * E;
  return o;
}

std::vector<MaticaUrovne> maticeRendra(const RiadokRendra& r) {
  const int n = gpkgPocetUrovni(r.w, r.h, r.dlazdica);
  std::vector<MaticaUrovne> o;
  o.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double p = std::ldexp(1.0, i);
    // Zoom runs against i: full resolution (i = 0) gets the highest zoom, the single-tile level
    // gets 0. With three levels the zooms are 2, 1, 0 and the pixel sizes A, 2A, 4A.
    o.push_back(MaticaUrovne{n - 1 - i, dlazdicNaOs(r.w, p, r.dlazdica),
                             dlazdicNaOs(r.h, p, r.dlazdica), r.A.value_or(0) * p});
  }
  return o;
}

Vysledok<void> gpkgZmaz(sqlite3* db, std::int64_t k) {
  const std::string meno = menoVrstvy(k);
  ZV_SKUS(vykonajSql(db, "DROP VIEW IF EXISTS " + meno));
  // gpkg_contents goes last because the other two tables refer to it in the GeoPackage schema;
  // gpkgPridaj inserts it first for the same reason.
  for (const char* t : {"gpkg_tile_matrix", "gpkg_tile_matrix_set", "gpkg_contents"}) {
    auto p = Prikaz::Priprav(db, fmt::format("DELETE FROM {} WHERE table_name = ?", t));
    if (!p) return Zlyhanie(std::move(p.error()));
    ZV_SKUS(p->Viaz(1, meno));
    ZV_SKUS(p->Vykonaj());
  }
  return {};
}

// A missing row or a render that does not qualify counts as success with nothing written.
Vysledok<void> gpkgPridaj(sqlite3* db, std::int64_t k) {
  RiadokRendra r;
  {
    auto p = Prikaz::Priprav(db,
                             "SELECT nazov, w, h, dlazdica, A, B, C, D, E, F, mm_px, dir, rot, "
                             "gpkg FROM zv_rendre WHERE id = ?");
    if (!p) return Zlyhanie(std::move(p.error()));
    ZV_SKUS(p->Viaz(1, k));
    auto riadok = p->Krok();
    if (!riadok) return Zlyhanie(std::move(riadok.error()));
    if (!*riadok) return {};
    // Columns are numbered from 0 in the SELECT's order, while bound parameters start at 1; a
    // column added in the middle shifts every index after it.
    r.nazov = p->JeNull(0) ? "" : p->Text(0);
    r.w = p->Cele(1);
    r.h = p->Cele(2);
    r.dlazdica = p->Cele(3);
    r.A = cisloAleboNic(*p, 4);
    r.B = cisloAleboNic(*p, 5);
    r.C = cisloAleboNic(*p, 6);
    r.D = cisloAleboNic(*p, 7);
    r.E = cisloAleboNic(*p, 8);
    r.F = cisloAleboNic(*p, 9);
    r.mmPx = cisloAleboNic(*p, 10).value_or(0);
    if (!p->JeNull(11)) r.dir = p->Text(11);
    r.rot = cisloAleboNic(*p, 12);
    if (!p->JeNull(13)) r.gpkg = p->Cele(13);
  }
  if (!kvalifikujeSa(r)) return {};
  ZV_SKUS(gpkgZmaz(db, k));

  const std::string meno = menoVrstvy(k);
  const RamecRendra b = ramecRendra(r);
  const auto matice = maticeRendra(r);
  const int n = static_cast<int>(matice.size());
  // GeoPackage requires unique identifiers, so the layer name is appended to tell renders of the
  // same title apart.
  const std::string identifikator = r.nazov.empty() ? meno : fmt::format("{} ({})", r.nazov, meno);
  const std::string popis = fmt::format("ZVP render {}: {} ({} mm/px)", k, r.nazov, cisloG(r.mmPx));

  {
    auto p = Prikaz::Priprav(db,
                             "INSERT INTO gpkg_contents(table_name, data_type, identifier, "
                             "description, min_x, min_y, max_x, max_y, srs_id) VALUES (?, "
                             "'tiles', ?, ?, ?, ?, ?, ?, ?)");
    if (!p) return Zlyhanie(std::move(p.error()));
    // All values are bound while the list is built; the loop then returns the first failure.
    for (auto v : {p->Viaz(1, meno), p->Viaz(2, identifikator), p->Viaz(3, popis),
                   p->ViazCislo(4, b.minX), p->ViazCislo(5, b.minY), p->ViazCislo(6, b.maxX),
                   p->ViazCislo(7, b.maxY), p->Viaz(8, kSrs)}) {
      if (!v) return v;
    }
    ZV_SKUS(p->Vykonaj());
  }
  {
    auto p = Prikaz::Priprav(db,
                             "INSERT INTO gpkg_tile_matrix_set(table_name, srs_id, min_x, min_y, "
                             "max_x, max_y) VALUES (?, ?, ?, ?, ?, ?)");
    if (!p) return Zlyhanie(std::move(p.error()));
    for (auto v : {p->Viaz(1, meno), p->Viaz(2, kSrs), p->ViazCislo(3, b.minX),
                   p->ViazCislo(4, b.minY), p->ViazCislo(5, b.maxX), p->ViazCislo(6, b.maxY)}) {
      if (!v) return v;
    }
    ZV_SKUS(p->Vykonaj());
  }
  for (const auto& m : matice) {
    auto p = Prikaz::Priprav(db,
                             "INSERT INTO gpkg_tile_matrix(table_name, zoom_level, matrix_width, "
                             "matrix_height, tile_width, tile_height, pixel_x_size, "
                             "pixel_y_size) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!p) return Zlyhanie(std::move(p.error()));
    for (auto v : {p->Viaz(1, meno), p->Viaz(2, std::int64_t{m.zoom}), p->Viaz(3, m.sirka),
                   p->Viaz(4, m.vyska), p->Viaz(5, r.dlazdica), p->Viaz(6, r.dlazdica),
                   p->ViazCislo(7, m.pixel), p->ViazCislo(8, m.pixel)}) {
      if (!v) return v;
    }
    ZV_SKUS(p->Vykonaj());
  }
  // Level-0 tiles get zoom n - 1 and pyramid tiles n - 1 - uroven, matching maticeRendra: with n =
  // 3, uroven 2 is zoom 0. A view cannot hold bound parameters, so n and k are fixed in its text,
  // and a change of w, h or dlazdica that alters n needs the view created again.
  return vykonajSql(
      db, fmt::format("CREATE VIEW {0} AS SELECT id AS id, {1} AS zoom_level, x AS tile_column, "
                      "y AS tile_row, data AS tile_data FROM zv_rendre_dlazdice WHERE render_id = "
                      "{2} UNION ALL SELECT id + {3} AS id, {1} - uroven AS zoom_level, x AS "
                      "tile_column, y AS tile_row, data AS tile_data FROM zv_rendre_lod WHERE "
                      "render_id = {2}",
                      meno, n - 1, k, kPosunLod));
}

}  // namespace zvpsrv
