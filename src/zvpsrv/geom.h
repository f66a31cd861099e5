#pragma once
// Geometry of the feature tables: the viewer sends {"typ": ..., "body": [[Y, X, H], ...]} and the
// column `geom` stores the GeoPackage geometry encoding (header "GP", srs 8353, no envelope)
// followed by ISO WKB with Z, all little-endian.
#include <array>
#include <string>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace zvpsrv {

// One point: x = S-JTSK Y, y = S-JTSK X, z = H, in the order the viewer sends them.
using Bod = std::array<double, 3>;

// The GeoPackage geometry bytes of the JSON value, or a client error (status 400).
zaklad::Vysledok<std::string> KodujGeom(const zaklad::json& v);

// The points of `body`: a non-empty list of lists of exactly three coordinates.
zaklad::Vysledok<std::vector<Bod>> trojice(const zaklad::json& b);

// A coordinate: a JSON number, or a text that parses completely as a double.
zaklad::Vysledok<double> naFloat(const zaklad::json& v);

// A Polygon Z of one ring, closed by repeating the first point when it is open.
std::string plochaZ(std::vector<Bod> body);

// A decoded JSON value in the text form messages show it in: a text without quotes, true/false,
// "<nil>" for null, numbers in %g style, lists as "[a b]" and objects as "map[k:v]".
std::string textHodnoty(const zaklad::json& v);

// A double in %g style: the shortest decimal form that reads back as the same value, in exponent
// form ("1e-05", "1.5e+06") when the decimal exponent is below -4 or at least 6.
std::string cisloG(double x);

}  // namespace zvpsrv
