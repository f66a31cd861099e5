#include "zaklad/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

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

template <class J>
void koduj(std::string& out, const J& j, int odsadenie, int hlbka) {
  auto novyRiadok = [&](int h) {
    out += '\n';
    out.append(static_cast<std::size_t>(odsadenie * h), ' ');
  };
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += j.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(j.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(j.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float: {
      double x = j.template get<double>();
      out += std::isfinite(x) ? CisloJS(x) : "null";
      return;
    }
    case nlohmann::json::value_t::string:
      kodujText(out, j.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::binary:
      // Never produced by this program's readers; written as an array of byte values.
      {
        out += '[';
        bool prvy = true;
        for (auto b : j.get_binary()) {
          if (!prvy) out += ',';
          prvy = false;
          out += std::to_string(static_cast<unsigned>(b));
        }
        out += ']';
      }
      return;
    case nlohmann::json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool prvy = true;
      for (const auto& prvok : j) {
        if (!prvy) out += ',';
        prvy = false;
        if (odsadenie > 0) novyRiadok(hlbka + 1);
        koduj(out, prvok, odsadenie, hlbka + 1);
      }
      if (odsadenie > 0) novyRiadok(hlbka);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool prvy = true;
      // nlohmann::json keeps its keys in std::map order (ascending bytes); ordered_json keeps
      // insertion order. Both are what the encoder must write.
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!prvy) out += ',';
        prvy = false;
        if (odsadenie > 0) novyRiadok(hlbka + 1);
        kodujText(out, it.key());
        out += odsadenie > 0 ? ": " : ":";
        koduj(out, it.value(), odsadenie, hlbka + 1);
      }
      if (odsadenie > 0) novyRiadok(hlbka);
      out += '}';
      return;
    }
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
  koduj(out, hodnota, 0, 0);
  return out;
}

std::string KodujJson(const ordered_json& hodnota) {
  std::string out;
  koduj(out, hodnota, 0, 0);
  return out;
}

std::string KodujJsonOdsadene(const json& hodnota, int odsadenie) {
  std::string out;
  koduj(out, hodnota, odsadenie < 0 ? 0 : odsadenie, 0);
  return out;
}

namespace {

// JSON texts are read as Go reads them: a byte order mark is no white space, and bytes that are
// no UTF-8 inside strings stand for U+FFFD instead of making the whole text invalid. nlohmann
// skips a leading mark and refuses such bytes, so both are dealt with before it sees the text.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool maBOM(std::string_view text) { return text.starts_with(kBOM); }

Chyba chybaBOM() { return Chybaf("invalid character {} looking for beginning of value", QZnak(0xEF)); }

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD; nullopt when it has none.
std::optional<std::string> opravUtf8(std::string_view text) {
  std::size_t i = 0;
  char32_t r;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (std::size_t n = DekodujUtf8(text.substr(i), r); n > 0) {
      i += n;
    } else {
      break;
    }
  }
  if (i == text.size()) return std::nullopt;
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
    } else if (std::size_t n = DekodujUtf8(text.substr(i), r); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      PridajUtf8(out, 0xFFFD);
      i += DlzkaChybnehoUtf8(text.substr(i));
    }
  }
  return out;
}

}  // namespace

Vysledok<json> DekodujJson(std::string_view text) {
  if (maBOM(text)) return Zlyhanie(chybaBOM());
  if (auto opravene = opravUtf8(text)) return DekodujJson(*opravene);
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    return Zlyhanie(chybaParsovania(e, text));
  } catch (const std::exception& e) {
    return Zlyhanie(Chybaf("invalid JSON: {}", e.what()));
  }
}

Vysledok<json> DekodujPrvuHodnotu(std::string_view text) {
  if (maBOM(text)) return Zlyhanie(chybaBOM());
  if (auto opravene = opravUtf8(text)) return DekodujPrvuHodnotu(*opravene);
  try {
    // A non-strict parse stops after the first value and leaves the rest unread; it reads the
    // text where it lies (bodies can be large: no copy).
    json j;
    nlohmann::detail::json_sax_dom_parser<json> sax(j, true);
    json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, false);
    return j;
  } catch (const json::parse_error& e) {
    return Zlyhanie(chybaParsovania(e, text));
  } catch (const std::exception& e) {
    return Zlyhanie(Chybaf("invalid JSON: {}", e.what()));
  }
}

bool JePlatnyJson(std::string_view text) {
  if (maBOM(text)) return false;
  if (auto opravene = opravUtf8(text)) return json::accept(opravene->begin(), opravene->end());
  return json::accept(text.begin(), text.end());
}

namespace {

Chyba chybaTypu(const json& v, std::string_view meno, std::string_view ocakavany) {
  return Chybaf("json: cannot unmarshal {} into field {} of type {}", TypJson(v), meno, ocakavany);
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
