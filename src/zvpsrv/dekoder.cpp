#include "zvpsrv/dekoder.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zaklad/json.h"
#include "zaklad/text.h"
#include "zaklad/utf8.h"
#include "zvpsrv/chyba_klienta.h"
#include "zvpsrv/geom.h"

namespace zvpsrv {

using zaklad::Chyba;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

static_assert(kRezervaTela >= simdjson::SIMDJSON_PADDING);

constexpr std::size_t kNic = std::string_view::npos;

bool jeMedzera(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One past the closing bracket of the object or list that opens at `zaciatok`: brackets are
// counted outside of strings and nothing else is checked (simdjson checks the rest). kNic when
// the text ends first or the nesting passes the decoder's limit.
std::size_t koniecKontajnera(std::string_view t, std::size_t zaciatok) {
  std::size_t hlbka = 0;
  const char* p = t.data() + zaciatok;
  const char* const k = t.data() + t.size();
  while (p < k) {
    const char c = *p;
    if (c == '"') {
      // The closing quote is the first one not escaped by an odd run of backslashes.
      const char* z = p + 1;
      for (;;) {
        const auto* q = static_cast<const char*>(std::memchr(z, '"', static_cast<std::size_t>(k - z)));
        if (q == nullptr) return kNic;
        std::size_t lomitok = 0;
        for (const char* b = q; b > p + 1 && b[-1] == '\\'; --b) ++lomitok;
        z = q + 1;
        if (lomitok % 2 == 0) break;
      }
      p = z;
      continue;
    }
    if (c == '{' || c == '[') {
      if (++hlbka > zaklad::kMaxHlbkaJson) return kNic;
    } else if (c == '}' || c == ']') {
      if (--hlbka == 0) return static_cast<std::size_t>(p - t.data()) + 1;
    }
    ++p;
  }
  return kNic;
}

// A syntax refusal in the words of the program's JSON decoder (zaklad), which reads the same
// text; simdjson's own text only should the two ever disagree.
Chyba chybaSyntaxe(std::string_view text, error_code e) {
  if (auto v = zaklad::OverPrvuHodnotu(text); !v) return v.error();
  return Chyba(simdjson::error_message(e));
}

std::string_view menoTypu(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "null";
}

// A string value: a view into the body when it has no escapes, else its unescaped text in the
// parser's buffer (valid until the document is rewound or goes).
error_code retazec(od::value& v, std::string_view& out) {
  const std::string_view surovy = v.raw_json_token();  // the quoted text and any space after it
  const std::size_t koniec = surovy.find_last_of('"');
  const std::string_view obsah = surovy.substr(1, koniec > 0 ? koniec - 1 : 0);
  if (obsah.find('\\') == kNic) {
    od::raw_json_string r;
    SIMDJSON_TRY(v.get_raw_json_string().get(r));
    out = obsah;
    return SUCCESS;
  }
  return v.get_string().get(out);
}

// Walks a value in document order, without recursion, telling `s` what it meets (the calls of
// TextHodnoty). Every scalar is read in full, so the walk checks the syntax of all it covers.
template <class Sink>
error_code prejdi(od::value koren, Sink& s) {
  struct Ramec {
    bool objekt;
    bool zacaty;
    od::array_iterator a, aKoniec;
    od::object_iterator o, oKoniec;
  };
  std::vector<Ramec> otvorene;
  auto navstiv = [&](od::value v) -> error_code {
    od::json_type t;
    SIMDJSON_TRY(v.type().get(t));
    switch (t) {
      case od::json_type::array: {
        od::array a;
        SIMDJSON_TRY(v.get_array().get(a));
        Ramec r{false, false, {}, {}, {}, {}};
        SIMDJSON_TRY(a.begin().get(r.a));
        SIMDJSON_TRY(a.end().get(r.aKoniec));
        s.ZacniZoznam();
        otvorene.push_back(r);
        return SUCCESS;
      }
      case od::json_type::object: {
        od::object o;
        SIMDJSON_TRY(v.get_object().get(o));
        Ramec r{true, false, {}, {}, {}, {}};
        SIMDJSON_TRY(o.begin().get(r.o));
        SIMDJSON_TRY(o.end().get(r.oKoniec));
        s.ZacniObjekt();
        otvorene.push_back(r);
        return SUCCESS;
      }
      case od::json_type::string: {
        std::string_view text;
        SIMDJSON_TRY(retazec(v, text));
        s.Text(text);
        return SUCCESS;
      }
      case od::json_type::number: {
        double d;
        SIMDJSON_TRY(v.get_double().get(d));
        s.Cislo(d);
        return SUCCESS;
      }
      case od::json_type::boolean: {
        bool b;
        SIMDJSON_TRY(v.get_bool().get(b));
        s.Bool(b);
        return SUCCESS;
      }
      case od::json_type::null: {
        bool n;
        SIMDJSON_TRY(v.is_null().get(n));
        if (!n) return simdjson::N_ATOM_ERROR;
        s.Null();
        return SUCCESS;
      }
    }
    return simdjson::INCORRECT_TYPE;
  };
  SIMDJSON_TRY(navstiv(koren));
  while (!otvorene.empty()) {
    Ramec& r = otvorene.back();
    // A container moves on only once the child it gave last has been walked.
    if (r.zacaty) {
      if (r.objekt) {
        ++r.o;
      } else {
        ++r.a;
      }
    }
    r.zacaty = true;
    if (r.objekt ? !(r.o != r.oKoniec) : !(r.a != r.aKoniec)) {
      otvorene.pop_back();
      s.Zavri();
      continue;
    }
    od::value dalsi;
    if (r.objekt) {
      od::field f;
      SIMDJSON_TRY((*r.o).get(f));
      std::string_view kluc;
      SIMDJSON_TRY(f.unescaped_key().get(kluc));
      s.Kluc(kluc);
      dalsi = f.value();
    } else {
      SIMDJSON_TRY((*r.a).get(dalsi));
    }
    SIMDJSON_TRY(navstiv(dalsi));  // may grow the stack: `r` is not used after it
  }
  return SUCCESS;
}

// The sink of the first pass, which only checks.
struct Overenie {
  void Text(std::string_view) {}
  void Cislo(double) {}
  void Bool(bool) {}
  void Null() {}
  void Kluc(std::string_view) {}
  void ZacniZoznam() {}
  void ZacniObjekt() {}
  void Zavri() {}
};

// Which member of an object a record's field takes, as zaklad::Kluc chooses it: an exact key,
// else the smallest key equal regardless of letter case; of one key, the last.
struct Zhoda {
  std::string kluc;
  bool presna = false;
  bool je = false;
  bool ber(std::string_view k, std::string_view meno) {
    if (k == meno) {
      je = presna = true;
      return true;
    }
    if (!zaklad::RovnakeBezVelkosti(k, meno)) return false;
    if (je && (presna || kluc < k)) return false;
    je = true;
    kluc = k;
    return true;
  }
};

// The second pass: the records, over a text the first pass found sound. Semantic refusals are
// values (Vysledok); an error_code would be a syntax error, which the first pass rules out.
class Citac {
 public:
  explicit Citac(TextyDavky& texty) : texty_(texty) {}

  error_code poziadavka(od::document& doc, Vysledok<PoziadavkaZapis>& out) {
    od::object o;
    SIMDJSON_TRY(doc.get_object().get(o));
    Zhoda zMeno, zOps;
    Vysledok<std::string> meno = std::string();
    Vysledok<std::vector<Op>> ops = std::vector<Op>();
    for (auto pole : o) {
      od::field f;
      SIMDJSON_TRY(std::move(pole).get(f));
      std::string_view k;
      SIMDJSON_TRY(f.unescaped_key().get(k));
      if (zMeno.ber(k, "name")) {
        SIMDJSON_TRY(text(f.value(), "name", meno));
      } else if (zOps.ber(k, "ops")) {
        SIMDJSON_TRY(operacie(f.value(), ops));
      }
    }
    if (!meno) {
      out = Zlyhanie(meno.error());
    } else if (!ops) {
      out = Zlyhanie(ops.error());
    } else {
      out = PoziadavkaZapis{std::move(*meno), std::move(*ops), nullptr};
    }
    return SUCCESS;
  }

 private:
  // A view of the string that outlives the parser.
  error_code trvaly(od::value& v, std::string_view& out) {
    SIMDJSON_TRY(retazec(v, out));
    const char* telo = texty_.telo.data();
    if (out.data() < telo || out.data() > telo + texty_.telo.size()) {
      out = texty_.vlastne.emplace_back(out);
    }
    return SUCCESS;
  }

  error_code typ(od::value& v, od::json_type& t) { return v.type().get(t); }

  // A text field; null keeps the empty text.
  error_code text(od::value v, std::string_view pole, Vysledok<std::string>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    if (t == od::json_type::null) {
      out = std::string();
    } else if (t != od::json_type::string) {
      out = Zlyhanie(zaklad::ChybaTypuPola(menoTypu(t), pole, "string"));
    } else {
      std::string_view s;
      SIMDJSON_TRY(retazec(v, s));
      out = std::string(s);
    }
    return SUCCESS;
  }

  error_code operacie(od::value v, Vysledok<std::vector<Op>>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    if (t == od::json_type::null) {
      out = std::vector<Op>();
      return SUCCESS;
    }
    if (t != od::json_type::array) {
      out = Zlyhanie(zaklad::ChybaTypuPola(menoTypu(t), "ops", "[]zvpsrv.Op"));
      return SUCCESS;
    }
    od::array a;
    SIMDJSON_TRY(v.get_array().get(a));
    std::vector<Op> ops;
    for (auto prvok : a) {
      od::value pv;
      SIMDJSON_TRY(prvok.get(pv));
      Vysledok<Op> op;
      SIMDJSON_TRY(operacia(pv, op));
      if (!op) {
        out = Zlyhanie(op.error());
        return SUCCESS;  // the rest of the list is skipped
      }
      ops.push_back(std::move(*op));
    }
    out = std::move(ops);
    return SUCCESS;
  }

  struct Id {
    std::optional<std::int64_t> id;
    std::string ref;
  };

  error_code operacia(od::value v, Vysledok<Op>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    if (t == od::json_type::null) {
      out = Op{};
      return SUCCESS;
    }
    if (t != od::json_type::object) {
      out = Zlyhanie(zaklad::ChybaTypu(menoTypu(t), "zvpsrv.Op"));
      return SUCCESS;
    }
    od::object o;
    SIMDJSON_TRY(v.get_object().get(o));
    Zhoda zOp, zTab, zData, zRef, zId;
    Vysledok<std::string> op = std::string(), tabulka = std::string(), ref = std::string();
    Vysledok<ZoznamUdajov> data = ZoznamUdajov();
    Vysledok<Id> id = Id{};
    for (auto pole : o) {
      od::field f;
      SIMDJSON_TRY(std::move(pole).get(f));
      std::string_view k;
      SIMDJSON_TRY(f.unescaped_key().get(k));
      if (zOp.ber(k, "op")) {
        SIMDJSON_TRY(text(f.value(), "op", op));
      } else if (zTab.ber(k, "tabulka")) {
        SIMDJSON_TRY(text(f.value(), "tabulka", tabulka));
      } else if (zData.ber(k, "data")) {
        SIMDJSON_TRY(udaje(f.value(), data));
      } else if (zRef.ber(k, "ref")) {
        SIMDJSON_TRY(odkazOperacie(f.value(), ref));
      } else if (zId.ber(k, "id")) {
        SIMDJSON_TRY(idOperacie(f.value(), id));
      }
    }
    // The refusals in the order DekodujOp meets them.
    for (const Chyba* c : {op ? nullptr : &op.error(), tabulka ? nullptr : &tabulka.error(),
                           data ? nullptr : &data.error(), ref ? nullptr : &ref.error(),
                           id ? nullptr : &id.error()}) {
      if (c != nullptr) {
        out = Zlyhanie(*c);
        return SUCCESS;
      }
    }
    Op hotova;
    hotova.Op = std::move(*op);
    hotova.Tabulka = std::move(*tabulka);
    hotova.Ref = std::move(*ref);
    hotova.ID = id->id;
    hotova.IDRef = std::move(id->ref);
    hotova.Udaje = std::move(*data);
    out = std::move(hotova);
    return SUCCESS;
  }

  error_code odkazOperacie(od::value v, Vysledok<std::string>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    out = std::string();
    if (t == od::json_type::null) return SUCCESS;
    std::string_view s;
    if (t == od::json_type::string) SIMDJSON_TRY(retazec(v, s));
    if (s.empty()) {
      out = Zlyhanie(NovaChybaKlienta("ref musí byť neprázdny reťazec"));
    } else {
      out = std::string(s);
    }
    return SUCCESS;
  }

  error_code idOperacie(od::value v, Vysledok<Id>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    out = Id{};
    switch (t) {
      case od::json_type::null:
        return SUCCESS;
      case od::json_type::object: {
        od::object o;
        SIMDJSON_TRY(v.get_object().get(o));
        Zhoda z;
        std::string ref;
        for (auto pole : o) {
          od::field f;
          SIMDJSON_TRY(std::move(pole).get(f));
          std::string_view k;
          SIMDJSON_TRY(f.unescaped_key().get(k));
          if (!z.ber(k, "$ref")) continue;
          ref.clear();
          od::json_type tr;
          SIMDJSON_TRY(typ(f.value(), tr));
          std::string_view s;
          if (tr == od::json_type::string) SIMDJSON_TRY(retazec(f.value(), s));
          ref = s;
        }
        if (ref.empty()) {
          out = Zlyhanie(NovaChybaKlienta("id: čakám číslo alebo {\"$ref\": meno}"));
        } else {
          out = Id{std::nullopt, std::move(ref)};
        }
        return SUCCESS;
      }
      case od::json_type::number: {
        std::int64_t i;
        if (v.get_int64().get(i) == SUCCESS) {
          out = Id{i, {}};
          return SUCCESS;
        }
        // The decoder's message names the number: an integer past INT64_MAX by its digits,
        // anything else as the double it reads as.
        std::string cislo;
        std::uint64_t u;
        double d;
        if (v.get_uint64().get(u) == SUCCESS) {
          cislo = std::to_string(u);
        } else {
          SIMDJSON_TRY(v.get_double().get(d));
          cislo = zaklad::CisloJS(d);
        }
        out = Zlyhanie(NovaChybaKlienta(fmt::format(
            "id: čakám celé číslo (json: cannot unmarshal number {} into Go value of type int64)",
            cislo)));
        return SUCCESS;
      }
      default:
        out = Zlyhanie(NovaChybaKlienta(fmt::format(
            "id: čakám celé číslo ({})", zaklad::ChybaTypu(menoTypu(t), "int64").Text())));
        return SUCCESS;
    }
  }

  error_code udaje(od::value v, Vysledok<ZoznamUdajov>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    out = ZoznamUdajov();
    if (t == od::json_type::null) return SUCCESS;
    if (t != od::json_type::object) {
      out = Zlyhanie(zaklad::ChybaTypuPola(menoTypu(t), "data", "map[string]interface {}"));
      return SUCCESS;
    }
    od::object o;
    SIMDJSON_TRY(v.get_object().get(o));
    ZoznamUdajov zoznam;
    for (auto pole : o) {
      od::field f;
      SIMDJSON_TRY(std::move(pole).get(f));
      std::string_view k;
      SIMDJSON_TRY(f.unescaped_key().get(k));
      std::string meno(k);
      Udaj u;
      SIMDJSON_TRY(udaj(f.value(), meno == "geom", u));
      zoznam.emplace_back(std::move(meno), std::move(u));
    }
    // Sorted by name; of one name the last counts, as in a decoded object.
    std::stable_sort(zoznam.begin(), zoznam.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ZoznamUdajov jedinecne;
    jedinecne.reserve(zoznam.size());
    for (std::size_t i = 0; i < zoznam.size(); ++i) {
      if (i + 1 < zoznam.size() && zoznam[i + 1].first == zoznam[i].first) continue;
      jedinecne.push_back(std::move(zoznam[i]));
    }
    out = std::move(jedinecne);
    return SUCCESS;
  }

  error_code udaj(od::value v, bool geom, Udaj& out) {
    if (geom) {
      Geometria g{Zlyhanie(Chyba())};
      SIMDJSON_TRY(geometria(v, g.bajty));
      out = std::move(g);
      return SUCCESS;
    }
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    switch (t) {
      case od::json_type::string: {
        std::string_view s;
        SIMDJSON_TRY(trvaly(v, s));
        out = s;
        return SUCCESS;
      }
      case od::json_type::number: {
        double d;
        SIMDJSON_TRY(v.get_double().get(d));
        out = d;
        return SUCCESS;
      }
      case od::json_type::boolean: {
        bool b;
        SIMDJSON_TRY(v.get_bool().get(b));
        out = b;
        return SUCCESS;
      }
      case od::json_type::null:
        out = std::monostate{};
        return SUCCESS;
      case od::json_type::array:
        out = Nezviazatelna{"[]interface {}, a slice"};
        return SUCCESS;
      case od::json_type::object:
        return objektUdaja(v, out);
    }
    return simdjson::INCORRECT_TYPE;
  }

  // An object in the data: a reference form when it has exactly one key, "$ref" or "$text".
  error_code objektUdaja(od::value v, Udaj& out) {
    od::object o;
    SIMDJSON_TRY(v.get_object().get(o));
    std::string prvy;
    bool nieco = false, viac = false;
    Udaj forma;
    for (auto pole : o) {
      od::field f;
      SIMDJSON_TRY(std::move(pole).get(f));
      std::string_view k;
      SIMDJSON_TRY(f.unescaped_key().get(k));
      if (!nieco) {
        nieco = true;
        prvy = k;
      } else if (k != prvy) {
        viac = true;
        break;  // two keys: no reference form; the rest is skipped
      }
      if (prvy == "$ref") {
        Odkaz od;
        SIMDJSON_TRY(odkaz(f.value(), od));
        forma = std::move(od);
      } else if (prvy == "$text") {
        SkladanyText st;
        SIMDJSON_TRY(skladanyText(f.value(), st));
        forma = std::move(st);
      }
    }
    if (nieco && !viac && (prvy == "$ref" || prvy == "$text")) {
      out = std::move(forma);
    } else {
      out = Nezviazatelna{"map[string]interface {}, a map"};
    }
    return SUCCESS;
  }

  error_code odkaz(od::value v, Odkaz& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    if (t == od::json_type::string) {
      std::string_view s;
      SIMDJSON_TRY(retazec(v, s));
      out = Odkaz{std::string(s), true};
      return SUCCESS;
    }
    std::string text;
    SIMDJSON_TRY(textHodnoty(v, text));
    out = Odkaz{std::move(text), false};
    return SUCCESS;
  }

  error_code skladanyText(od::value v, SkladanyText& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    out = SkladanyText{};
    if (t != od::json_type::array) {
      out.zoznam = false;
      return SUCCESS;
    }
    od::array a;
    SIMDJSON_TRY(v.get_array().get(a));
    for (auto prvok : a) {
      od::value pv;
      SIMDJSON_TRY(prvok.get(pv));
      od::json_type tp;
      SIMDJSON_TRY(typ(pv, tp));
      if (tp == od::json_type::string) {
        std::string_view s;
        SIMDJSON_TRY(trvaly(pv, s));
        out.casti.emplace_back(s);
        continue;
      }
      // Only an object whose one key is "$ref".
      bool jeOdkaz = false;
      Odkaz od;
      if (tp == od::json_type::object) {
        od::object o;
        SIMDJSON_TRY(pv.get_object().get(o));
        for (auto pole : o) {
          od::field f;
          SIMDJSON_TRY(std::move(pole).get(f));
          std::string_view k;
          SIMDJSON_TRY(f.unescaped_key().get(k));
          if (k != "$ref") {
            jeOdkaz = false;
            break;
          }
          jeOdkaz = true;
          SIMDJSON_TRY(odkaz(f.value(), od));
        }
      }
      if (!jeOdkaz) {
        out.casti.emplace_back(ZlaCast{});
        break;  // the parts after it do not matter
      }
      out.casti.emplace_back(std::move(od));
    }
    return SUCCESS;
  }

  error_code textHodnoty(od::value v, std::string& out) {
    TextHodnoty t;
    SIMDJSON_TRY(prejdi(v, t));
    out = t.Hotovy();
    return SUCCESS;
  }

  error_code geometria(od::value v, Vysledok<std::string>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    if (t != od::json_type::object) {
      out = zostavGeom(nullptr, std::vector<Bod>());
      return SUCCESS;
    }
    od::object o;
    SIMDJSON_TRY(v.get_object().get(o));
    std::optional<std::string> druh;
    Vysledok<std::vector<Bod>> body = Zlyhanie(chybaZoznamuBodov());
    for (auto pole : o) {
      od::field f;
      SIMDJSON_TRY(std::move(pole).get(f));
      std::string_view k;
      SIMDJSON_TRY(f.unescaped_key().get(k));
      if (k == "typ") {
        od::json_type tt;
        SIMDJSON_TRY(typ(f.value(), tt));
        druh.reset();
        if (tt == od::json_type::string) {
          std::string_view s;
          SIMDJSON_TRY(retazec(f.value(), s));
          druh = std::string(s);
        }
      } else if (k == "body") {
        SIMDJSON_TRY(bodyGeometrie(f.value(), body));
      }
    }
    out = zostavGeom(druh ? &*druh : nullptr, std::move(body));
    return SUCCESS;
  }

  // The points of `body`: a non-empty list of lists of exactly three coordinates, as trojice
  // reads them (a wrong shape anywhere before any coordinate that is no number).
  error_code bodyGeometrie(od::value v, Vysledok<std::vector<Bod>>& out) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    out = Zlyhanie(chybaZoznamuBodov());
    if (t != od::json_type::array) return SUCCESS;
    od::array a;
    SIMDJSON_TRY(v.get_array().get(a));
    std::vector<Bod> body;
    std::optional<std::string> zlaSuradnica;
    for (auto prvok : a) {
      od::value pv;
      SIMDJSON_TRY(prvok.get(pv));
      od::json_type tp;
      SIMDJSON_TRY(typ(pv, tp));
      if (tp != od::json_type::array) return SUCCESS;
      od::array trojica;
      SIMDJSON_TRY(pv.get_array().get(trojica));
      Bod bod{};
      std::size_t n = 0;
      for (auto s : trojica) {
        if (n++ >= 3) break;  // one too many: a wrong shape
        od::value sv;
        SIMDJSON_TRY(s.get(sv));
        SIMDJSON_TRY(suradnica(sv, bod[n - 1], zlaSuradnica));
      }
      if (n != 3) return SUCCESS;
      body.push_back(bod);
    }
    if (body.empty()) return SUCCESS;
    if (zlaSuradnica) {
      out = Zlyhanie(chybaSuradnice(*zlaSuradnica));
    } else {
      out = std::move(body);
    }
    return SUCCESS;
  }

  // A coordinate: a number, or a text that parses as one; the first that is neither is kept in
  // its text form for the refusal.
  error_code suradnica(od::value v, double& out, std::optional<std::string>& zla) {
    od::json_type t;
    SIMDJSON_TRY(typ(v, t));
    if (t == od::json_type::number) return v.get_double().get(out);
    if (t == od::json_type::string) {
      std::string_view s;
      SIMDJSON_TRY(retazec(v, s));
      if (auto d = textNaFloat(s)) {
        out = *d;
      } else if (!zla) {
        zla = std::string(s);
      }
      return SUCCESS;
    }
    if (zla) return SUCCESS;
    std::string text;
    SIMDJSON_TRY(textHodnoty(v, text));
    zla = std::move(text);
    return SUCCESS;
  }

  TextyDavky& texty_;
};

// A body whose first value is no object: checked as JSON, then refused unless it is null.
Vysledok<PoziadavkaZapis> mimoObjektu(std::string_view telo, std::size_t z) {
  ZV_SKUS(zaklad::OverPrvuHodnotu(telo));
  std::string_view typ = "number";
  switch (telo[z]) {
    case 'n': return PoziadavkaZapis{};
    case '[': typ = "array"; break;
    case '"': typ = "string"; break;
    case 't':
    case 'f': typ = "bool"; break;
    default: break;
  }
  return Zlyhanie(zaklad::ChybaTypu(typ, "zvpsrv.PoziadavkaZapis"));
}

}  // namespace

Vysledok<PoziadavkaZapis> DekodujTeloZapisu(std::string telo) {
  // The text as the program's JSON decoder reads it: a byte order mark is refused; bytes that
  // are no UTF-8 and lone surrogate escapes stand for U+FFFD (simdjson refuses both).
  if (telo.starts_with("\xEF\xBB\xBF")) return Zlyhanie(chybaSyntaxe(telo, simdjson::UTF8_ERROR));
  if (!simdjson::validate_utf8(telo.data(), telo.size())) {
    if (auto o = zaklad::OpravUtf8(telo)) telo = std::move(*o);
  }
  zaklad::NahradOsameleSurogaty(telo);

  std::size_t z = 0;
  while (z < telo.size() && jeMedzera(telo[z])) ++z;
  if (z == telo.size() || telo[z] != '{') return mimoObjektu(telo, z);
  std::size_t k = koniecKontajnera(telo, z);
  if (k == kNic) {
    // Incomplete or nested too deep: the refusal in the decoder's words.
    ZV_SKUS(zaklad::OverPrvuHodnotu(telo));
    k = telo.size();
  }
  if (telo.capacity() < k + kRezervaTela) telo.reserve(k + kRezervaTela);

  auto texty = std::make_shared<TextyDavky>();
  texty->telo = std::move(telo);
  const std::string& t = texty->telo;
  // A parser per request: its buffers, sized for the body, go with it.
  od::parser parser;
  if (auto e = parser.allocate(k, zaklad::kMaxHlbkaJson); e != SUCCESS) {
    return Zlyhanie(Chyba(simdjson::error_message(e)));
  }
  od::document doc;
  if (auto e = parser.iterate(simdjson::padded_string_view(t.data(), k, t.capacity())).get(doc);
      e != SUCCESS) {
    return Zlyhanie(chybaSyntaxe(t, e));
  }
  // First the whole value is checked, so that a syntax error anywhere comes before any refusal
  // of the records; then it is read again as the records.
  {
    od::value koren;
    error_code e = doc.get_value().get(koren);
    Overenie o;
    if (e == SUCCESS) e = prejdi(koren, o);
    if (e != SUCCESS) return Zlyhanie(chybaSyntaxe(t, e));
  }
  doc.rewind();
  Vysledok<PoziadavkaZapis> z2 = PoziadavkaZapis{};
  Citac c(*texty);
  if (auto e = c.poziadavka(doc, z2); e != SUCCESS) return Zlyhanie(chybaSyntaxe(t, e));
  if (z2) z2->texty = std::move(texty);
  return z2;
}

}  // namespace zvpsrv
