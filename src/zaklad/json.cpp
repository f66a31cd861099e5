#include "zaklad/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "zaklad/citovanie.h"
#include "zaklad/text.h"
#include "zaklad/utf8.h"

namespace zaklad {

std::string CisloJS(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (x == 0) return "0";  // -0 too
  std::string out;
  if (x < 0) {
    out += '-';
    x = -x;
  }
  // Shortest digits that read back as the same double, in the form d.ddde±x.
  char buf[64];
  auto [kon, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  (void)ec;
  std::string_view s(buf, static_cast<std::size_t>(kon - buf));
  std::size_t e = s.find('e');
  std::string cifry;
  for (char c : s.substr(0, e)) {
    if (c != '.') cifry += c;
  }
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  int k = static_cast<int>(cifry.size());
  int n = exp + 1;  // the decimal point sits after n digits
  if (k <= n && n <= 21) {
    out += cifry;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += cifry.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += cifry.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += cifry;
  } else {
    out += cifry[0];
    if (k > 1) {
      out += '.';
      out += cifry.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

namespace {

const char* const kHex = "0123456789abcdef";

void kodujText(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&':
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      i++;
      continue;
    }
    char32_t r;
    std::size_t n = DekodujUtf8(s.substr(i), r);
    if (n == 0) {
      out += "\\ufffd";
      i += DlzkaChybnehoUtf8(s.substr(i));
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

// Iterative, with a stack of the open arrays and objects: a value nested ten thousand deep costs
// no more stack than a flat one.
template <class J>
void koduj(std::string& out, const J& koren, int odsadenie, bool akoDouble) {
  struct Ramec {
    const J* kontajner;
    typename J::const_iterator dalsi;
  };
  std::vector<Ramec> otvorene;
  auto novyRiadok = [&](std::size_t h) {
    out += '\n';
    out.append(static_cast<std::size_t>(odsadenie) * h, ' ');
  };
  auto cislo = [&](double x) { out += std::isfinite(x) ? CisloJS(x) : "null"; };
  // Writes a scalar or an empty container whole; opens any other container.
  auto hodnota = [&](const J& j) {
    switch (j.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        out += "null";
        return;
      case nlohmann::json::value_t::boolean:
        out += j.template get<bool>() ? "true" : "false";
        return;
      case nlohmann::json::value_t::number_integer:
        if (akoDouble) return cislo(j.template get<double>());
        out += std::to_string(j.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        if (akoDouble) return cislo(j.template get<double>());
        out += std::to_string(j.template get<std::uint64_t>());
        return;
      case nlohmann::json::value_t::number_float:
        cislo(j.template get<double>());
        return;
      case nlohmann::json::value_t::string:
        kodujText(out, j.template get_ref<const std::string&>());
        return;
      case nlohmann::json::value_t::binary: {
        // Never produced by this program's readers; written as an array of byte values.
        out += '[';
        bool prvy = true;
        for (auto b : j.get_binary()) {
          if (!prvy) out += ',';
          prvy = false;
          out += std::to_string(static_cast<unsigned>(b));
        }
        out += ']';
        return;
      }
      case nlohmann::json::value_t::array:
      case nlohmann::json::value_t::object:
        if (j.empty()) {
          out += j.is_array() ? "[]" : "{}";
          return;
        }
        out += j.is_array() ? '[' : '{';
        otvorene.push_back(Ramec{&j, j.begin()});
        return;
    }
  };
  hodnota(koren);
  while (!otvorene.empty()) {
    Ramec& r = otvorene.back();
    const J& k = *r.kontajner;
    if (r.dalsi == k.end()) {
      if (odsadenie > 0) novyRiadok(otvorene.size() - 1);
      out += k.is_array() ? ']' : '}';
      otvorene.pop_back();
      continue;
    }
    if (r.dalsi != k.begin()) out += ',';
    if (odsadenie > 0) novyRiadok(otvorene.size());
    // nlohmann::json keeps its keys in std::map order (ascending bytes); ordered_json keeps
    // insertion order. Both are what the encoder must write.
    if (k.is_object()) {
      kodujText(out, r.dalsi.key());
      out += odsadenie > 0 ? ": " : ":";
    }
    const J& prvok = *r.dalsi;
    ++r.dalsi;  // before `hodnota`, which may grow the stack and so move `r`
    hodnota(prvok);
  }
}

Chyba chybaParsovania(const nlohmann::json::parse_error& e, std::string_view text) {
  // Texts in the form the program's clients know: the end of input, or the offending character.
  std::size_t poz = e.byte > 0 ? e.byte - 1 : 0;
  while (poz < text.size() && (text[poz] == ' ' || text[poz] == '\t' || text[poz] == '\n' ||
                               text[poz] == '\r') &&
         poz + 1 < text.size()) {
    poz++;
  }
  if (poz >= text.size() || e.byte > text.size()) return Chyba("unexpected end of JSON input");
  return Chybaf("invalid character {} looking for beginning of value",
                QZnak(static_cast<unsigned char>(text[poz])));
}

}  // namespace

std::string KodujJson(const json& hodnota) {
  std::string out;
  koduj(out, hodnota, 0, false);
  return out;
}

std::string KodujJson(const ordered_json& hodnota) {
  std::string out;
  koduj(out, hodnota, 0, false);
  return out;
}

std::string KodujJsonCislaAkoDouble(const json& hodnota) {
  std::string out;
  koduj(out, hodnota, 0, true);
  return out;
}

std::string KodujJsonOdsadene(const json& hodnota, int odsadenie) {
  std::string out;
  koduj(out, hodnota, odsadenie < 0 ? 0 : odsadenie, false);
  return out;
}

namespace {

// JSON texts are read as Go reads them: a byte order mark is no white space, and bytes that are
// no UTF-8 inside strings stand for U+FFFD instead of making the whole text invalid. nlohmann
// skips a leading mark and refuses such bytes (and lone surrogate escapes), so all three are
// dealt with before it sees the text.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool maBOM(std::string_view text) { return text.starts_with(kBOM); }

Chyba chybaBOM() { return Chybaf("invalid character {} looking for beginning of value", QZnak(0xEF)); }

// The text as nlohmann must see it, when it differs from the given one.
std::optional<std::string> pripravText(std::string_view text) {
  std::optional<std::string> o = OpravUtf8(text);
  if (!o && MaOsamelySurogat(text)) o.emplace(text);
  if (o) NahradOsameleSurogaty(*o);
  return o;
}

// Counts the nesting around another SAX handler and stops the parse past kMaxHlbkaJson.
template <class Sax>
class SHlbkou : public Sax {
 public:
  using Sax::Sax;
  bool start_object(std::size_t n) { return vnor('{') && Sax::start_object(n); }
  bool start_array(std::size_t n) { return vnor('[') && Sax::start_array(n); }
  bool end_object() {
    --hlbka_;
    return Sax::end_object();
  }
  bool end_array() {
    --hlbka_;
    return Sax::end_array();
  }
  char prilisHlboko() const { return prilisHlboko_; }

 private:
  bool vnor(char c) {
    if (++hlbka_ <= kMaxHlbkaJson) return true;
    prilisHlboko_ = c;
    return false;
  }
  std::size_t hlbka_ = 0;
  char prilisHlboko_ = 0;
};

// A SAX handler that builds nothing; a syntax error is thrown as the DOM parser throws it.
struct NicNestavaj {
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  template <class Vynimka>
  bool parse_error(std::size_t, const std::string&, const Vynimka& e) {
    throw e;
  }
};

using DomSHlbkou = SHlbkou<nlohmann::detail::json_sax_dom_parser<json>>;

// Runs the SAX parse over the prepared text: the whole text must be one value when `cely`, else
// the first value is read and the rest left unread (bodies can be large: the text is read where
// it lies).
template <class Sax>
Vysledok<void> parsuj(std::string_view text, bool cely, Sax& sax) {
  try {
    const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, cely);
    if (!ok && sax.prilisHlboko() != 0) return Zlyhanie(ChybaHlbky(sax.prilisHlboko()));
    return {};
  } catch (const json::parse_error& e) {
    return Zlyhanie(chybaParsovania(e, text));
  } catch (const std::exception& e) {
    return Zlyhanie(Chybaf("invalid JSON: {}", e.what()));
  }
}

Vysledok<json> dekoduj(std::string_view text, bool cely) {
  if (maBOM(text)) return Zlyhanie(chybaBOM());
  if (auto p = pripravText(text)) return dekoduj(*p, cely);
  json j;
  DomSHlbkou sax(j, true);
  if (auto v = parsuj(text, cely, sax); !v) return Zlyhanie(std::move(v.error()));
  return j;
}

Vysledok<void> over(std::string_view text, bool cely) {
  if (maBOM(text)) return Zlyhanie(chybaBOM());
  if (auto p = pripravText(text)) return over(*p, cely);
  SHlbkou<NicNestavaj> sax;
  return parsuj(text, cely, sax);
}

int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// Calls `osamely(i)` with the position of every \u escape of a lone surrogate; true when there
// was one.
template <class F>
bool najdiOsameleSurogaty(std::string_view t, F&& osamely) {
  bool nasiel = false;
  std::size_t i = 0;
  while ((i = t.find('\\', i)) != std::string_view::npos) {
    std::size_t j = i;
    while (j < t.size() && t[j] == '\\') ++j;
    // In a run of backslashes only an odd count leaves the last one escaping what follows.
    if ((j - i) % 2 == 0 || j >= t.size() || t[j] != 'u') {
      i = j;
      continue;
    }
    const std::size_t esc = j - 1;
    const int cp = hex4(t, j + 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const bool par = esc + 12 <= t.size() && t[esc + 6] == '\\' && t[esc + 7] == 'u' &&
                       hex4(t, esc + 8) >= 0xDC00 && hex4(t, esc + 8) <= 0xDFFF;
      if (par) {
        i = esc + 12;
        continue;
      }
      osamely(esc);
      nasiel = true;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      osamely(esc);
      nasiel = true;
    }
    i = j + 1;
  }
  return nasiel;
}

}  // namespace

Chyba ChybaHlbky(char otvaraci) {
  return Chybaf("invalid character {} exceeded max depth", QZnak(static_cast<unsigned char>(otvaraci)));
}

bool NahradOsameleSurogaty(std::string& text) {
  return najdiOsameleSurogaty(text, [&](std::size_t i) { text.replace(i, 6, "\\ufffd"); });
}

bool MaOsamelySurogat(std::string_view text) {
  return najdiOsameleSurogaty(text, [](std::size_t) {});
}

Vysledok<json> DekodujJson(std::string_view text) { return dekoduj(text, true); }

Vysledok<json> DekodujPrvuHodnotu(std::string_view text) { return dekoduj(text, false); }

Vysledok<void> OverPrvuHodnotu(std::string_view text) { return over(text, false); }

bool JePlatnyJson(std::string_view text) { return over(text, true).has_value(); }

namespace {

Chyba chybaTypu(const json& v, std::string_view meno, std::string_view ocakavany) {
  return ChybaTypuPola(TypJson(v), meno, ocakavany);
}

}  // namespace

const json* Kluc(const json& objekt, std::string_view meno) {
  if (!objekt.is_object()) return nullptr;
  auto it = objekt.find(std::string(meno));
  if (it != objekt.end()) return &*it;
  for (auto i = objekt.begin(); i != objekt.end(); ++i) {
    if (RovnakeBezVelkosti(i.key(), meno)) return &*i;
  }
  return nullptr;
}

Vysledok<std::optional<std::string>> PoleText(const json& objekt, std::string_view meno) {
  const json* v = Kluc(objekt, meno);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return Zlyhanie(chybaTypu(*v, meno, "string"));
  return std::optional<std::string>{v->get<std::string>()};
}

Vysledok<std::optional<std::int64_t>> PoleCele(const json& objekt, std::string_view meno) {
  const json* v = Kluc(objekt, meno);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    return std::optional<std::int64_t>{v->get<std::int64_t>()};
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::optional<std::int64_t>{static_cast<std::int64_t>(u)};
    }
  }
  return Zlyhanie(chybaTypu(*v, meno, "int64"));
}

Vysledok<std::optional<double>> PoleCislo(const json& objekt, std::string_view meno) {
  const json* v = Kluc(objekt, meno);
  if (v == nullptr || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return Zlyhanie(chybaTypu(*v, meno, "float64"));
  return std::optional<double>{v->get<double>()};
}

Vysledok<std::optional<bool>> PoleBool(const json& objekt, std::string_view meno) {
  const json* v = Kluc(objekt, meno);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return Zlyhanie(chybaTypu(*v, meno, "bool"));
  return std::optional<bool>{v->get<bool>()};
}

Chyba ChybaTypu(std::string_view najdeny, std::string_view typ) {
  return Chybaf("json: cannot unmarshal {} into Go value of type {}", najdeny, typ);
}

Chyba ChybaTypuPola(std::string_view najdeny, std::string_view pole, std::string_view typ) {
  return Chybaf("json: cannot unmarshal {} into field {} of type {}", najdeny, pole, typ);
}

Vysledok<void> MusiBytObjekt(const json& hodnota, std::string_view typ) {
  if (hodnota.is_object() || hodnota.is_null()) return {};
  return Zlyhanie(ChybaTypu(TypJson(hodnota), typ));
}

Vysledok<void> CitajText(const json& objekt, std::string_view meno, std::string& kam) {
  ZV_PRIRAD(auto t, PoleText(objekt, meno));
  if (t) kam = std::move(*t);
  return {};
}

std::string_view TypJson(const json& hodnota) {
  switch (hodnota.type()) {
    case json::value_t::string: return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    case json::value_t::boolean: return "bool";
    case json::value_t::array:
    case json::value_t::binary: return "array";
    case json::value_t::object: return "object";
    default: return "null";
  }
}

}  // namespace zaklad
