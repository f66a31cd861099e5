/*
 * Turns the viewer's geometry JSON into the bytes stored in `geom`, and JSON values into short
 * text for refusals. KodujGeom finds `typ` and `body`, trojice checks and converts the points, and
 * zostavGeom picks the layout and appends header, counts and coordinates to one string. A
 * coordinate that naFloat refuses goes through textHodnoty, which walks the value and feeds a
 * TextHodnoty builder. That builder keeps one frame per open list or object, so its calls must
 * come in document order, with each Kluc before its value.
 */
#include "zvpsrv/geom.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "zaklad/citovanie.h"
#include "zvpsrv/chyba_klienta.h"

namespace zvpsrv {

using zaklad::Chyba;
using zaklad::json;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

namespace {

constexpr std::int32_t kSrs = 8353;
// ISO WKB marks the Z variant by adding 1000 to the flat codes 1, 2 and 3.
constexpr std::uint32_t kWkbBod = 1001, kWkbLinia = 1002, kWkbPlocha = 1003;

const char* const kZlyTyp = "geom: čakám {typ: point|linestring|polygon, body: [[Y,X,H],…]}";
const char* const kZlyZoznam = "geom.body: zoznam [Y, X, H] trojíc";

// Shifting takes the low byte first whatever the host's byte order: 8353 (0x20A1) is written as A1
// 20 00 00.
void pisU32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Works on the bit pattern, so NaN, infinities and -0 are written unchanged.
void pisDouble(std::string& o, double d) {
  const auto v = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void pisBod(std::string& o, const Bod& b) {
  for (double d : b) pisDouble(o, d);
}

// The GeoPackage header (magic, version 0, little-endian flags, no envelope, srs) and the WKB
// head (byte order, type).
std::string hlavicka(std::uint32_t typ, std::size_t bodov) {
  std::string o;
  // 8 header bytes, 5 of the WKB head and up to 8 of counts (ring count and point count of a
  // polygon) make 21; each point adds three doubles, 24 bytes.
  o.reserve(21 + 24 * bodov);
  o += "GP";
  // Appended as a single character because += on a C string would stop at the zero byte.
  o.push_back('\x00');
  o.push_back('\x01');
  pisU32(o, static_cast<std::uint32_t>(kSrs));
  o.push_back('\x01');
  pisU32(o, typ);
  return o;
}

// Folds only `a`, and only ASCII letters, so `b` must already be in lower case and the locale has
// no effect.
bool malePismena(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Parses a float text the way the viewer's numbers may arrive: decimal with optional sign,
// fraction and exponent, hexadecimal with a 'p' exponent, NaN, Inf and Infinity in any letter
// case. Overflow fails; underflow gives zero.
}  // namespace

// Succeeds only if the whole text is consumed; spaces or trailing characters refuse it. The sign
// is taken off first because from_chars accepts no leading '+', and is multiplied back in at the
// end.
std::optional<double> textNaFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool zaporne = false;
  std::string_view t = s;
  const bool znamienko = t.front() == '+' || t.front() == '-';
  if (znamienko) {
    zaporne = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  const double sign = zaporne ? -1.0 : 1.0;
  if (malePismena(t, "inf") || malePismena(t, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (malePismena(t, "nan")) {
    // A sign is allowed before infinity but not before NaN: "-inf" passes, "-nan" is refused.
    if (znamienko) return std::nullopt;
    return std::numeric_limits<double>::quiet_NaN();
  }
  double v = 0;
  // from_chars wants hexadecimal digits without their "0x", so the prefix is cut here. A bare "0x"
  // is too short for this branch and fails below as a decimal with a leftover 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    std::string_view h = t.substr(2);
    // A hexadecimal mantissa needs its binary exponent.
    if (h.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    // Without this test from_chars would itself accept a minus, letting a second sign through as
    // in "0x-1p3".
    if (h.empty() || !(std::isxdigit(static_cast<unsigned char>(h[0])) || h[0] == '.')) {
      return std::nullopt;
    }
    auto [p, ec] = std::from_chars(h.data(), h.data() + h.size(), v, std::chars_format::hex);
    if (p != h.data() + h.size()) return std::nullopt;
    // from_chars reports overflow and underflow alike and leaves v unset, so strtod decides. It
    // gets the full text with its sign, hence no multiplication by `sign` here, unlike the decimal
    // branch.
    if (ec == std::errc::result_out_of_range) {
      std::string cela(s);
      errno = 0;
      const double r = std::strtod(cela.c_str(), nullptr);
      if (std::isinf(r)) return std::nullopt;
      return r;
    }
    if (ec != std::errc()) return std::nullopt;
    return sign * v;
  }
  if (!(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.')) return std::nullopt;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (p != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow (refused) from underflow (zero or a subnormal, accepted).
    std::string cela(t);
    // "1e400" becomes infinity and is refused; "1e-400" becomes zero and is accepted.
    const double r = std::strtod(cela.c_str(), nullptr);
    if (std::isinf(r)) return std::nullopt;
    return sign * r;
  }
  if (ec != std::errc()) return std::nullopt;
  return sign * v;
}


std::string cisloG(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  char buf[64];
  // The scientific form is made first only to learn the decimal exponent of the shortest digits;
  // it then decides which form is returned.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // 123456 has exponent 5 and stays "123456"; 1234567 has 6 and becomes "1.234567e+06".
  if (exp < -4 || exp >= 6) {
    std::string o(sci.substr(0, e));
    o += 'e';
    o += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) o += '0';
    o += std::to_string(a);
    return o;
  }
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(r.ptr - buf));
}

namespace {

// Cuts a text form at kMaxTextHodnoty bytes (at a character boundary), marking the cut.
void skrat(std::string& t) {
  if (t.size() <= kMaxTextHodnoty) return;
  // t[n] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
  // back, so a three-byte character starting at 4095 is dropped whole. The ellipsis comes on top
  // of the limit.
  std::size_t n = kMaxTextHodnoty;
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  t.resize(n);
  t += "…";
}

}  // namespace

// Takes every finished value, scalar or closed container, and hands it to the innermost open
// frame; with no frame open it is the result. Cutting happens at each level, so nested texts stay
// bounded before they are joined.
void TextHodnoty::pridaj(std::string t) {
  skrat(t);
  if (ramce_.empty()) {
    hotovy_ = std::move(t);
    return;
  }
  Ramec& r = ramce_.back();
  if (r.objekt) {
    r.clenovia.emplace_back(std::move(r.kluc), std::move(t));
    r.kluc.clear();
    return;
  }
  // The list's own text stops growing past the cut, so a long list costs no more than its cut
  // form.
  if (r.text.size() > kMaxTextHodnoty) return;
  // Counts elements instead of testing for empty text, since an element may itself be empty: ["",
  // "a"] gives "[ a]".
  if (r.prvkov++ > 0) r.text += ' ';
  r.text += t;
}

void TextHodnoty::Cislo(double x) { pridaj(cisloG(x)); }

// Needs an open frame. The frame is popped before pridaj runs, so the closed text lands in its
// parent and not in itself.
void TextHodnoty::Zavri() {
  Ramec r = std::move(ramce_.back());
  ramce_.pop_back();
  if (!r.objekt) {
    pridaj("[" + std::move(r.text) + "]");
    return;
  }
  // The sort must be stable: members of equal key keep document order, which lets the loop below
  // take the last one. {"b":1,"a":2,"b":3} gives "map[a:2 b:3]".
  std::stable_sort(r.clenovia.begin(), r.clenovia.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string o = "map[";
  for (std::size_t i = 0; i < r.clenovia.size() && o.size() <= kMaxTextHodnoty; ++i) {
    // Of one key, the last member counts.
    if (i + 1 < r.clenovia.size() && r.clenovia[i + 1].first == r.clenovia[i].first) continue;
    // 4 is the length of "map[", so anything longer already holds a member.
    if (o.size() > 4) o += ' ';
    o += r.clenovia[i].first;
    o += ':';
    o += r.clenovia[i].second;
  }
  pridaj(std::move(o) + "]");
}

std::string TextHodnoty::Hotovy() const { return hotovy_; }

std::string textHodnoty(const json& v) {
  // Iterative: a stack of the open lists and objects with the position reached in each.
  struct Ramec {
    const json* kontajner;
    json::const_iterator dalsi;
  };
  TextHodnoty t;
  std::vector<Ramec> otvorene;
  auto navstiv = [&](const json& j) {
    switch (j.type()) {
      case json::value_t::null: t.Null(); return;
      case json::value_t::string: t.Text(j.get_ref<const std::string&>()); return;
      case json::value_t::boolean: t.Bool(j.get<bool>()); return;
      // Integers are shown through double as well, so 1234567 reads "1.234567e+06" and digits
      // beyond double precision are lost.
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float: t.Cislo(j.get<double>()); return;
      case json::value_t::array: t.ZacniZoznam(); break;
      case json::value_t::object: t.ZacniObjekt(); break;
      default: t.Text(""); return;
    }
    otvorene.push_back(Ramec{&j, j.begin()});
  };
  navstiv(v);
  while (!otvorene.empty()) {
    Ramec& r = otvorene.back();
    if (r.dalsi == r.kontajner->end()) {
      otvorene.pop_back();
      t.Zavri();
      continue;
    }
    if (r.kontajner->is_object()) t.Kluc(r.dalsi.key());
    const json& prvok = *r.dalsi;
    // Advance before the visit: navstiv may push onto `otvorene` and move its elements, after
    // which `r` is no longer valid.
    ++r.dalsi;
    navstiv(prvok);
  }
  return t.Hotovy();
}

// A text may yield NaN or infinity, and these count as numbers. Booleans, null, lists and objects
// are refused.
Vysledok<double> naFloat(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    if (auto d = textNaFloat(v.get_ref<const std::string&>())) return *d;
    return Zlyhanie(zaklad::Chybaf("strconv.ParseFloat: parsing {}: invalid syntax",
                                   zaklad::Q(v.get_ref<const std::string&>())));
  }
  return Zlyhanie(zaklad::Chybaf("súradnica typu {}", zaklad::TypJson(v)));
}

Chyba chybaZoznamuBodov() { return NovaChybaKlienta(kZlyZoznam); }

Chyba chybaSuradnice(const std::string& text) {
  return NovaChybaKlienta(fmt::format("geom.body: nečíselná súradnica ({})", text));
}

// The shape of all points is checked before any coordinate is converted, so [["x",1,2],[1,2]] gets
// the refusal of the list, not that of "x".
Vysledok<std::vector<Bod>> trojice(const json& b) {
  if (!b.is_array() || b.empty()) return Zlyhanie(chybaZoznamuBodov());
  for (const auto& t : b) {
    if (!t.is_array() || t.size() != 3) return Zlyhanie(chybaZoznamuBodov());
  }
  std::vector<Bod> body;
  body.reserve(b.size());
  for (const auto& t : b) {
    Bod bod{};
    for (std::size_t i = 0; i < 3; ++i) {
      auto d = naFloat(t[i]);
      if (!d) return Zlyhanie(chybaSuradnice(textHodnoty(t[i])));
      bod[i] = *d;
    }
    body.push_back(bod);
  }
  return body;
}

std::string plochaZ(std::vector<Bod> body) {
  // NaN compares unequal, so a ring with a NaN coordinate in its first point is always closed
  // by a copy.
  if (!body.empty() && !(body.back()[0] == body.front()[0] && body.back()[1] == body.front()[1] &&
                         body.back()[2] == body.front()[2])) {
    body.push_back(body.front());
  }
  std::string o = hlavicka(kWkbPlocha, body.size());
  // One ring without holes, then its point count, taken after closing: three open points are
  // stored as four.
  pisU32(o, 1);
  pisU32(o, static_cast<std::uint32_t>(body.size()));
  for (const auto& b : body) pisBod(o, b);
  return o;
}

Vysledok<std::string> KodujGeom(const json& v) {
  if (!v.is_object()) return Zlyhanie(NovaChybaKlienta(kZlyTyp));
  const auto typ = v.find("typ");
  const std::string* t =
      typ != v.end() && typ->is_string() ? &typ->get_ref<const std::string&>() : nullptr;
  if (t == nullptr) return Zlyhanie(NovaChybaKlienta(kZlyTyp));
  const auto b = v.find("body");
  static const json nic;
  // A missing `body` is passed as null and so gets the same refusal as one that is no list. The
  // result goes on unexamined, because a bad `typ` must be reported first.
  return zostavGeom(t, trojice(b == v.end() ? nic : *b));
}

// Refusals come in a fixed order: `typ`, then the one carried in `body`, then too few points.
Vysledok<std::string> zostavGeom(const std::string* typ, Vysledok<std::vector<Bod>> body) {
  if (typ == nullptr) return Zlyhanie(NovaChybaKlienta(kZlyTyp));
  const std::string& t = *typ;
  std::size_t minimum = 0;
  if (t == "point") {
    minimum = 1;
  } else if (t == "linestring") {
    minimum = 2;
  } else if (t == "polygon") {
    minimum = 3;
  } else {
    return Zlyhanie(NovaChybaKlienta(kZlyTyp));
  }
  if (!body) return Zlyhanie(std::move(body.error()));
  if (body->size() < minimum) {
    return Zlyhanie(NovaChybaKlienta(
        fmt::format("geom: {} vyžaduje aspoň {} body (dostal {})", t, minimum, body->size())));
  }
  // A point has no count field, and points after the first are ignored.
  if (t == "point") {
    std::string o = hlavicka(kWkbBod, 1);
    pisBod(o, body->front());
    return o;
  }
  if (t == "linestring") {
    std::string o = hlavicka(kWkbLinia, body->size());
    pisU32(o, static_cast<std::uint32_t>(body->size()));
    for (const auto& p : *body) pisBod(o, p);
    return o;
  }
  return plochaZ(std::move(*body));
}

}  // namespace zvpsrv
