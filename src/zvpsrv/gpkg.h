#pragma once
// Render tiles published as GeoPackage tile pyramids. A plain north-up plan render gets a view
// rez_<id> shaped like a GeoPackage tile table over its own tile rows, plus its gpkg_contents,
// gpkg_tile_matrix_set and gpkg_tile_matrix rows; GIS software then opens it as a raster layer
// without any tile data being copied. Called only inside a write batch's transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "zaklad/chyba.h"

namespace zvpsrv {

// Publishes the render with key k when it qualifies (replacing any layer it had); otherwise
// does nothing.
zaklad::Vysledok<void> gpkgPridaj(sqlite3* db, std::int64_t k);

// Removes the render's tile layer; finding nothing is no failure.
zaklad::Vysledok<void> gpkgZmaz(sqlite3* db, std::int64_t k);

// Zoom levels of a w × h raster in tiles of t pixels: the halvings until the whole raster fits
// one tile, plus one. w, h, t > 0.
int gpkgPocetUrovni(std::int64_t w, std::int64_t h, std::int64_t t);

// The render row fields that decide its tile layer. Absent numbers are NULL in the row.
struct RiadokRendra {
  std::string nazov;  // "" when NULL
  std::int64_t w = 0, h = 0, dlazdica = 0;
  std::optional<double> A, B, C, D, E, F;
  double mmPx = 0;
  std::optional<std::string> dir;
  std::optional<double> rot;
  std::optional<std::int64_t> gpkg;
};

// Whether the render gets a tile layer: gpkg = 1, positive sizes, north-up world file with no
// rotation terms, a view straight down (dir NULL or "-z") and no rotation (rot NULL or 0).
bool kvalifikujeSa(const RiadokRendra& r);

// The layer's bounding box from the world-file terms (C, F: centre of the upper-left pixel).
struct RamecRendra {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};
RamecRendra ramecRendra(const RiadokRendra& r);

// One gpkg_tile_matrix row of the layer.
struct MaticaUrovne {
  int zoom = 0;
  std::int64_t sirka = 0, vyska = 0;  // matrix_width, matrix_height
  double pixel = 0;                   // pixel_x_size = pixel_y_size
};
// The rows for levels i = 0 .. n-1 (zoom n-1-i), full resolution first.
std::vector<MaticaUrovne> maticeRendra(const RiadokRendra& r);

}  // namespace zvpsrv
