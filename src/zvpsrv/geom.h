#pragma once
// Geometry of the feature tables: the viewer sends {"typ": ..., "body": [[Y, X, H], ...]} and the
// column `geom` stores the GeoPackage geometry encoding (header "GP", srs 8353, no envelope)
// followed by ISO WKB with Z, all little-endian.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace zvpsrv {

// One point: x = S-JTSK Y, y = S-JTSK X, z = H, in the order the viewer sends them.
using Bod = std::array<double, 3>;

// The GeoPackage geometry bytes of the JSON value, or a client error (status 400).
zaklad::Vysledok<std::string> KodujGeom(const zaklad::json& v);

// The bytes of a geometry whose `typ` member (nullptr when absent or no text) and `body` member
// (its points, or the refusal they gave) have been read: what KodujGeom does after reading.
zaklad::Vysledok<std::string> zostavGeom(const std::string* typ,
                                         zaklad::Vysledok<std::vector<Bod>> body);
// The refusals of `body`: no list of triples, and a coordinate (in its text form) that is no
// number.
zaklad::Chyba chybaZoznamuBodov();
zaklad::Chyba chybaSuradnice(const std::string& text);
// A coordinate sent as a text: decimal or hexadecimal float, NaN, Inf, Infinity.
std::optional<double> textNaFloat(std::string_view s);

// The points of `body`: a non-empty list of lists of exactly three coordinates.
zaklad::Vysledok<std::vector<Bod>> trojice(const zaklad::json& b);

// A coordinate: a JSON number, or a text that parses completely as a double.
zaklad::Vysledok<double> naFloat(const zaklad::json& v);

// A Polygon Z of one ring, closed by repeating the first point when it is open.
std::string plochaZ(std::vector<Bod> body);

// A decoded JSON value in the text form messages show it in: a text without quotes, true/false,
// "<nil>" for null, numbers in %g style, lists as "[a b]" and objects as "map[k:v]" (members
// sorted by key). A form longer than kMaxTextHodnoty bytes is cut there and ends with "…".
std::string textHodnoty(const zaklad::json& v);
constexpr std::size_t kMaxTextHodnoty = 4096;

// Builds that text form from a walk over a value, in document order: scalars, and the opening and
// closing of lists and objects, each member of an object after its key. Nesting costs heap, not
// stack; members of an object are sorted when it closes, a later one of the same key replacing
// the earlier.
class TextHodnoty {
 public:
  void Text(std::string_view t) { pridaj(std::string(t)); }
  void Cislo(double x);
  void Bool(bool b) { pridaj(b ? "true" : "false"); }
  void Null() { pridaj("<nil>"); }
  void Kluc(std::string_view k) { ramce_.back().kluc = k; }
  void ZacniZoznam() { ramce_.push_back(Ramec{false, {}, {}, {}, 0}); }
  void ZacniObjekt() { ramce_.push_back(Ramec{true, {}, {}, {}, 0}); }
  void Zavri();
  // The text of the value walked.
  std::string Hotovy() const;

 private:
  struct Ramec {
    bool objekt;
    std::string text;                                          // a list's elements so far
    std::vector<std::pair<std::string, std::string>> clenovia; // an object's members
    std::string kluc;                                          // the key of the next member
    std::size_t prvkov;
  };
  void pridaj(std::string t);
  std::vector<Ramec> ramce_;
  std::string hotovy_;
};

// A double in %g style: the shortest decimal form that reads back as the same value, in exponent
// form ("1e-05", "1.5e+06") when the decimal exponent is below -4 or at least 6.
std::string cisloG(double x);

}  // namespace zvpsrv
