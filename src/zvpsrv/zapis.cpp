/*
 * Turns a decoded write request into SQL and runs it as one batch on an SQLite sidecar. Data flows
 * from JSON through DekodujPoziadavkuZapis and DekodujOp into operations, whose values `hodnoty`
 * checks and converts before `vykonaj` builds the statement and Davka binds and runs it.
 * Sluzba::Zapis frames this: it takes the lock, opens and migrates the file, begins the
 * transaction, runs the operations in list order and commits. Davka is the state they share, and
 * its reference table makes that order matter, because a key can be named only after its insert
 * has run. Texts travel mostly as views, so the request must outlive the statements that bind
 * them.
 */
#include "zvpsrv/zapis.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "zaklad/citovanie.h"
#include "zaklad/utf8.h"
#include "zvpsrv/databaza.h"
#include "zvpsrv/geom.h"
#include "zvpsrv/gpkg.h"
#include "zvpsrv/politika.h"
#include "zvpsrv/sluzba.h"

namespace zvpsrv {

using zaklad::Chyba;
using zaklad::json;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

namespace {

// A client error "<predpona>: <cause>" that keeps the cause (and its SQLite tag) reachable.
Chyba klientObal(const Chyba& pricina, std::string_view predpona) {
  // The mark below takes its text from the wrapped error, so the wrap has to come first for the
  // client to see the prefix.
  Chyba c = zaklad::Obalf(pricina, "{}: {}", predpona, pricina);
  c.Oznac(ChybaKlienta{c.Text(), 0});
  return c;
}

// The decoder's message for a value that is no signed 64-bit integer.
std::string nieJeCele(const json& v) {
  // A fraction or an integer past the range is still a number, so it is quoted by value; other
  // kinds are named by their JSON type.
  if (v.is_number()) {
    return fmt::format("json: cannot unmarshal number {} into Go value of type int64",
                       v.is_number_float() ? zaklad::KodujJson(v) : v.dump());
  }
  return zaklad::ChybaTypu(zaklad::TypJson(v), "int64").Text();
}

// A member found as the decoder finds it (exact name first, then regardless of letter case).
json* clen(json& objekt, std::string_view meno) {
  // The cast only returns the mutability the caller's object already has; DekodujOp and
  // DekodujPoziadavkuZapis need it to move members out. The result is null when there is no such
  // member.
  return const_cast<json*>(zaklad::Kluc(objekt, meno));
}

// {"$ref": V} of a decoded value.
Odkaz odkazZJson(const json& v) {
  // The distinction keeps {"$ref": 5} from matching an insert registered under the text "5", while
  // the refusal can still print the 5.
  if (v.is_string()) return Odkaz{v.get<std::string>(), true};
  return Odkaz{textHodnoty(v), false};
}

// Sorts a JSON value into the forms a batch knows without failing: bad shapes are recorded in the
// result and refused later, when the value is resolved or bound. Texts are views into `v`, so `v`
// must outlive the result.
Udaj udajZJson(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return std::string_view(v.get_ref<const std::string&>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Integer and fractional literals both become a double, so 3 and 3.0 are the same value from
      // here on.
      return v.get<double>();
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::object: {
      // A reference form has exactly one member; {"$ref": "a", "x": 1} is an ordinary object and
      // ends as unbindable.
      if (v.size() == 1) {
        const auto prvy = v.begin();
        if (prvy.key() == "$ref") return odkazZJson(prvy.value());
        if (prvy.key() == "$text") {
          SkladanyText t;
          if (!prvy.value().is_array()) {
            // Only the flag is set here; rozriesOdkaz turns it into the client's error.
            t.zoznam = false;
            return t;
          }
          for (const auto& cast : prvy.value()) {
            if (cast.is_string()) {
              t.casti.emplace_back(std::string_view(cast.get_ref<const std::string&>()));
            } else if (cast.is_object() && cast.size() == 1 && cast.contains("$ref")) {
              t.casti.emplace_back(odkazZJson(cast["$ref"]));
            } else {
              // Reading stops at the first bad part, but the parts before it are kept, so an
              // unknown $ref standing earlier is still the error reported.
              t.casti.emplace_back(ZlaCast{});
              break;
            }
          }
          return t;
        }
      }
      return Nezviazatelna{"map[string]interface {}, a map"};
    }
    case json::value_t::array:
      return Nezviazatelna{"[]interface {}, a slice"};
    default:
      // JSON null arrives here and is later bound as SQL NULL.
      return std::monostate{};
  }
}

// Looks up {"$ref": value}: the registered key of a text held in the table.
Vysledok<std::int64_t> najdiOdkaz(const Odkaz& o, const Odkazy& odkazy) {
  // A value that was no text skips the lookup and gets the same "unknown reference" refusal as a
  // name not registered yet.
  if (o.jeText) {
    if (auto it = odkazy.find(o.meno); it != odkazy.end()) return it->second;
  }
  return Zlyhanie(NovaChybaKlienta(fmt::format(
      "neznámy odkaz $ref '{}' (insert s týmto ref musí byť skôr v dávke)", o.meno)));
}

// A value whose texts are views, with each view made a copy of its own.
Hodnota vlastna(Hodnota h) {
  // Needed where the result may outlive the JSON it was read from; every other alternative already
  // owns its content.
  if (const auto* t = std::get_if<std::string_view>(&h)) return std::string(*t);
  return h;
}

}  // namespace

ZoznamUdajov udajeZJson(const json& data) {
  ZoznamUdajov o;
  // Anything but an object gives an empty list, not an error; an insert or update then refuses it
  // for having no data.
  if (!data.is_object()) return o;
  o.reserve(data.size());
  // nlohmann's objects keep their members sorted by byte value, each key once.
  for (const auto& [meno, v] : data.items()) {
    // The name alone decides, whatever the table. A refusal from KodujGeom is stored with the
    // value and raised by `hodnoty` only after the column itself has been accepted.
    if (meno == "geom") {
      o.emplace_back(meno, Geometria{KodujGeom(v)});
    } else {
      o.emplace_back(meno, udajZJson(v));
    }
  }
  return o;
}

// Resolves by the alternative held. Plain texts stay views and unbindable values pass through
// untouched, so the latter fail only in `viaz`.
Vysledok<Hodnota> rozriesOdkaz(const Udaj& v, const Odkazy& odkazy) {
  return std::visit(
      [&](const auto& h) -> Vysledok<Hodnota> {
        using T = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Hodnota{};
        } else if constexpr (std::is_same_v<T, bool>) {
          // SQLite has no boolean storage class, so true is stored as 1 and false as 0.
          return Hodnota{std::int64_t{h ? 1 : 0}};
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::string_view> ||
                             std::is_same_v<T, Nezviazatelna>) {
          return Hodnota{h};
        } else if constexpr (std::is_same_v<T, Odkaz>) {
          ZV_PRIRAD(const std::int64_t k, najdiOdkaz(h, odkazy));
          return Hodnota{k};
        } else if constexpr (std::is_same_v<T, SkladanyText>) {
          if (!h.zoznam) return Zlyhanie(NovaChybaKlienta("$text musí byť zoznam častí"));
          std::string text;
          // Parts are joined with nothing between them, keys in decimal: with r1 registered as 42,
          // ["Izba ", {"$ref": "r1"}] gives "Izba 42". The first failing part ends the whole
          // value.
          for (const CastTextu& cast : h.casti) {
            if (const auto* t = std::get_if<std::string_view>(&cast)) {
              text += *t;
            } else if (const auto* o = std::get_if<Odkaz>(&cast)) {
              ZV_PRIRAD(const std::int64_t k, najdiOdkaz(*o, odkazy));
              text += std::to_string(k);
            } else {
              return Zlyhanie(NovaChybaKlienta("$text: časť musí byť reťazec alebo {$ref}"));
            }
          }
          return Hodnota{std::move(text)};
        } else {
          // The geometry column is encoded by `hodnoty`, never resolved.
          if (!h.bajty) return Zlyhanie(h.bajty.error());
          return Hodnota{Bajty{*h.bajty}};
        }
      },
      v);
}

Vysledok<Hodnota> rozriesOdkaz(const json& v, const Odkazy& odkazy) {
  // The views point into `v`, not into the temporary made here; the copy below frees the result
  // from `v` as well.
  ZV_PRIRAD(Hodnota h, rozriesOdkaz(udajZJson(v), odkazy));
  return vlastna(std::move(h));
}

namespace {

// The Base64 alphabet: 0..63 for its characters, kRovna for "=", kMimo for any other byte.
constexpr unsigned char kRovna = 0x40, kMimo = 0x80;
// Filled at compile time. Alphabet values stay below 0x40, so one mask over four looked-up entries
// tells whether a group is plain, and a single comparison with kRovna catches both "=" and foreign
// bytes.
constexpr std::array<unsigned char, 256> kAbeceda = [] {
  std::array<unsigned char, 256> t{};
  t.fill(kMimo);
  const char* znaky = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(znaky[i])] = i;
  t['='] = kRovna;
  return t;
}();

// Decodes the whole UTF-8 character at byte `i`, so that the message shows a character and not its
// first byte; bytes that do not decode are shown as U+FFFD. The position stays a byte offset.
Chyba mimoAbecedy(std::string_view s, std::size_t i) {
  char32_t r = 0xFFFD;
  if (zaklad::DekodujUtf8(s.substr(i), r) == 0) r = 0xFFFD;
  return NovaChybaKlienta(
      fmt::format("data: neplatný base64 (znak {} na pozícii {})", zaklad::QZnak(r), i));
}

}  // namespace

// Decodes whole groups quickly, then lets a slower tail settle the last group, the padding and the
// place of any error. Empty text is valid and gives no bytes.
Vysledok<Bajty> dekodujBase64(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  Bajty b;
  // Room for the largest result: three bytes for each full group, and at most two more from a
  // remainder of up to three characters. The true length is set at the end.
  b.data.resize(n / 4 * 3 + 3);
  auto* out = reinterpret_cast<unsigned char*>(b.data.data());
  std::size_t i = 0, o = 0;
  // Whole groups of four alphabet characters, three bytes each.
  while (i + 4 <= n) {
    const unsigned a = kAbeceda[s[i]], c = kAbeceda[s[i + 1]], d = kAbeceda[s[i + 2]],
                   e = kAbeceda[s[i + 3]];
    // Leaves `i` at the start of the group, so the tail loop reads its good characters again one
    // by one.
    if (((a | c | d | e) & (kRovna | kMimo)) != 0) break;
    const unsigned v = (a << 18) | (c << 12) | (d << 6) | e;
    out[o] = static_cast<unsigned char>(v >> 16);
    out[o + 1] = static_cast<unsigned char>(v >> 8);
    out[o + 2] = static_cast<unsigned char>(v);
    i += 4;
    o += 3;
  }
  // The rest one character at a time, to where the alphabet ends, then the closing "=" signs:
  // strict standard Base64 (unused bits zero, exactly the padding a short group needs, nothing
  // after it), failing at the byte where its reading stops.
  unsigned acc = 0, bity = 0;
  // At most three characters are taken here, since a full group of four would have gone through
  // the loop above. That leaves `bity` at 0, 6, 4 or 2 for none, one, two or three characters.
  for (; i < n; ++i) {
    const unsigned d = kAbeceda[s[i]];
    if (d >= kRovna) break;
    acc = (acc << 6) | d;
    bity += 6;
    if (bity >= 8) {
      bity -= 8;
      out[o++] = static_cast<unsigned char>(acc >> bity);
    }
  }
  // Six bits left over mean a lone character, which cannot make a byte. Otherwise the leftover
  // bits must be zero: "QQ==" gives 1040, whose low four bits are 0, and the byte 65; "QR==" gives
  // 1041, leaves a 1 and is refused.
  bool zle = bity > 4 || (acc & ((1u << bity) - 1)) != 0;
  std::size_t zastavene = i;
  if (!zle) {
    // Four spare bits call for two "=" signs, two bits for one, none for none. `zastavene` moves
    // past each sign found and so marks where reading stopped.
    for (unsigned chyba = bity / 2; chyba > 0; --chyba, ++zastavene) {
      if (zastavene >= n || s[zastavene] != '=') {
        zle = true;
        break;
      }
    }
    // Padding must also end the text: "QQ==QQ" stops at byte 4 of 6 and is refused.
    zle = zle || zastavene != n;
  }
  // A character outside the alphabet anywhere is what is reported first.
  for (std::size_t k = i; k < n; ++k) {
    // The search can start at `i`, because everything before it was found in the alphabet. A
    // misplaced "=" is not foreign and falls to the check below.
    if (kAbeceda[s[k]] == kMimo) return Zlyhanie(mimoAbecedy(text, k));
  }
  if (zle) {
    std::size_t kde = std::min(zastavene, n);
    // Text that stops inside a group of four without padding is reported at the start of
    // that unfinished group, which is where the missing padding belongs.
    if (kde == n && text.find('=') == std::string_view::npos) kde -= n % 4;
    return Zlyhanie(NovaChybaKlienta(
        fmt::format("data: neplatný base64 (illegal base64 data at input byte {})", kde)));
  }
  b.data.resize(o);
  return b;
}

// Checks the shape of one operation only; whether the table, the kind of operation and the columns
// exist is left to `vykonaj`. A null gives an empty Op, which is refused there.
Vysledok<Op> DekodujOp(json&& objekt) {
  Op op;
  if (objekt.is_null()) return op;
  if (!objekt.is_object()) {
    return Zlyhanie(zaklad::ChybaTypu(zaklad::TypJson(objekt), "zvpsrv.Op"));
  }
  ZV_SKUS(zaklad::CitajText(objekt, "op", op.Op));
  ZV_SKUS(zaklad::CitajText(objekt, "tabulka", op.Tabulka));
  if (json* d = clen(objekt, "data"); d != nullptr && !d->is_null()) {
    if (!d->is_object()) {
      return Zlyhanie(zaklad::ChybaTypuPola(zaklad::TypJson(*d), "data", "map[string]interface {}"));
    }
    op.Data = std::move(*d);
  }
  if (const json* r = zaklad::Kluc(objekt, "ref"); r != nullptr && !r->is_null()) {
    // An empty name cannot be let through, because "" in Op::Ref means that no name was given.
    if (!r->is_string() || r->get_ref<const std::string&>().empty()) {
      return Zlyhanie(NovaChybaKlienta("ref musí byť neprázdny reťazec"));
    }
    op.Ref = r->get<std::string>();
  }
  if (const json* id = zaklad::Kluc(objekt, "id"); id != nullptr && !id->is_null()) {
    // The key comes either as a number or as a reference, so at most one of ID and IDRef gets set
    // here.
    if (id->is_object()) {
      const json* r = zaklad::Kluc(*id, "$ref");
      if (r == nullptr || !r->is_string() || r->get_ref<const std::string&>().empty()) {
        return Zlyhanie(NovaChybaKlienta("id: čakám číslo alebo {\"$ref\": meno}"));
      }
      op.IDRef = r->get<std::string>();
    } else if (id->is_number_integer() &&
               // nlohmann keeps non-negative literals unsigned; past INT64_MAX they are no key
               !(id->is_number_unsigned() &&
                 id->get<std::uint64_t>() >
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      op.ID = id->is_number_unsigned() ? static_cast<std::int64_t>(id->get<std::uint64_t>())
                                       : id->get<std::int64_t>();
    } else {
      return Zlyhanie(NovaChybaKlienta(fmt::format("id: čakám celé číslo ({})", nieJeCele(*id))));
    }
  }
  return op;
}

// Stops at the first operation that does not decode. A null body gives an empty request, which
// Sluzba::Zapis refuses for its empty list. The operations own their data here, so `texty` stays
// unset.
Vysledok<PoziadavkaZapis> DekodujPoziadavkuZapis(json&& hodnota) {
  PoziadavkaZapis z;
  ZV_SKUS(zaklad::MusiBytObjekt(hodnota, "zvpsrv.PoziadavkaZapis"));
  if (hodnota.is_null()) return z;
  ZV_SKUS(zaklad::CitajText(hodnota, "name", z.Name));
  if (json* ops = clen(hodnota, "ops"); ops != nullptr && !ops->is_null()) {
    if (!ops->is_array()) {
      return Zlyhanie(zaklad::ChybaTypuPola(zaklad::TypJson(*ops), "ops", "[]zvpsrv.Op"));
    }
    z.Ops.reserve(ops->size());
    for (auto& o : *ops) {
      ZV_PRIRAD(Op op, DekodujOp(std::move(o)));
      z.Ops.push_back(std::move(op));
    }
  }
  return z;
}

Vysledok<StlpceTabulky> stlpce(sqlite3* db, const std::string& tabulka) {
  ZV_PRIRAD(Prikaz p, Prikaz::Priprav(db, "PRAGMA table_info(" + tabulka + ")"));
  StlpceTabulky s;
  // PRAGMA table_info: cid, name, type, notnull, dflt_value, pk.
  for (;;) {
    ZV_PRIRAD(const bool riadok, p.Krok());
    if (!riadok) break;
    std::string meno = p.Text(1);
    // The pk column is 0 outside the primary key and counts from 1 within it. The name is copied
    // here before the insert below moves it away.
    if (p.Cele(5) == 1) s.kluc = meno;
    s.stlpce.insert(std::move(meno));
  }
  if (s.kluc.empty()) {
    return Zlyhanie(
        NovaChybaKlienta(fmt::format("tabuľka {} nemá jednostĺpcový primárny kľúč", tabulka)));
  }
  return s;
}

// Walks the data once and stops at the first refusal. Texts in the result may still be views into
// the request, so it must not outlive `data`'s source.
Vysledok<StlpceAHodnoty> hodnoty(const std::string& tabulka, const StlpceTabulky& s,
                                 const ZoznamUdajov& data, const Odkazy& odkazy) {
  const Politika& pol = PolitikaZapisu();
  StlpceAHodnoty o;
  o.mena.reserve(data.size());
  o.hodnoty.reserve(data.size());
  // Names and values are added together, which keeps the two lists parallel: the statement lists
  // the names in the order in which the values are bound.
  auto pridaj = [&](const std::string& meno, Hodnota h) {
    o.mena.push_back(meno);
    o.hodnoty.push_back(std::move(h));
  };
  for (const auto& [meno, v] : data) {
    // Accepted names go straight into the SQL text, so they must be the table's own columns. The
    // key column is refused as well: an insert gets its key from SQLite and an update cannot
    // change it.
    if (meno == s.kluc || !s.stlpce.contains(meno)) {
      return Zlyhanie(NovaChybaKlienta(
          fmt::format("neznámy/zakázaný stĺpec '{}' v {}", meno, tabulka)));
    }
    if (const auto* g = std::get_if<Geometria>(&v)) {
      if (!g->bajty) return Zlyhanie(g->bajty.error());
      pridaj(meno, Bajty{*g->bajty});
      continue;
    }
    // The policy names its Base64 columns as "table.column".
    const bool blob = pol.Bloby.contains(tabulka + "." + meno);
    if (const auto* t = std::get_if<std::string_view>(&v); blob && t != nullptr) {
      // The common case of a large value: decoded straight from the request, with no copy of
      // its text.
      ZV_PRIRAD(Bajty b, dekodujBase64(*t));
      pridaj(meno, std::move(b));
      continue;
    }
    ZV_PRIRAD(Hodnota r, rozriesOdkaz(v, odkazy));
    if (blob) {
      // Of what is left, only a $text yields an owned string, so Base64 may be put together from
      // parts. Numbers, keys and null are refused for such a column.
      const std::string* t = std::get_if<std::string>(&r);
      if (t == nullptr) {
        return Zlyhanie(NovaChybaKlienta(fmt::format("data: {} čaká base64 reťazec", meno)));
      }
      ZV_PRIRAD(Bajty b, dekodujBase64(*t));
      pridaj(meno, std::move(b));
      continue;
    }
    pridaj(meno, std::move(r));
  }
  return o;
}

// Copies every view, so the result does not depend on `data`. `vykonaj` avoids this cost by
// calling udajeZJson itself and using the other overload.
Vysledok<StlpceAHodnoty> hodnoty(const std::string& tabulka, const StlpceTabulky& s,
                                 const json& data, const Odkazy& odkazy) {
  ZV_PRIRAD(StlpceAHodnoty o, hodnoty(tabulka, s, udajeZJson(data), odkazy));
  for (Hodnota& h : o.hodnoty) h = vlastna(std::move(h));
  return o;
}

namespace {

// Binds one value at the 1-based position `i`. Text and bytes are bound in place, so `hodnota`
// must stay alive and unchanged until the statement is reset.
Vysledok<void> viaz(Prikaz& p, int i, const Hodnota& hodnota) {
  return std::visit(
      [&](const auto& h) -> Vysledok<void> {
        using T = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return p.ViazNull(i);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return p.Viaz(i, h);
        } else if constexpr (std::is_same_v<T, double>) {
          return p.ViazCislo(i, h);
        } else if constexpr (std::is_same_v<T, std::string> ||
                             std::is_same_v<T, std::string_view>) {
          return p.Viaz(i, std::string_view(h), false);
        } else if constexpr (std::is_same_v<T, Bajty>) {
          return p.ViazBlob(i, h.data, false);
        } else {
          // A list bound second gives "argument $2 type: unsupported type []interface {}, a
          // slice"; `sql` then turns it into a client error.
          return Zlyhanie(zaklad::Chybaf("sql: converting argument ${} type: unsupported type {}",
                                         i, h.typ));
        }
      },
      hodnota);
}

}  // namespace

// The pointer stays good while further tables are looked up, since std::map does not move its
// entries. A failed lookup is not stored.
Vysledok<const StlpceTabulky*> Davka::Stlpce(const std::string& tabulka) {
  auto it = stlpce_.find(tabulka);
  if (it == stlpce_.end()) {
    ZV_PRIRAD(StlpceTabulky s, stlpce(db_, tabulka));
    it = stlpce_.emplace(tabulka, std::move(s)).first;
  }
  return &it->second;
}

// The whole SQL text is the key, so inserts into one table share a statement only when they give
// the same columns.
Vysledok<void> Davka::Spusti(const std::string& sql, const std::vector<Hodnota>& hodnoty) {
  auto it = prikazy_.find(sql);
  if (it == prikazy_.end()) {
    ZV_PRIRAD(Prikaz p, Prikaz::Priprav(db_, sql));
    it = prikazy_.emplace(sql, std::move(p)).first;
  }
  Prikaz& p = it->second;
  // A failure is held here instead of being returned at once, so that the reset below also runs
  // after a failed bind or step.
  Vysledok<void> v;
  for (std::size_t i = 0; i < hodnoty.size() && v; ++i) {
    v = viaz(p, static_cast<int>(i + 1), hodnoty[i]);
  }
  if (v) v = p.Vykonaj();
  // The values are bound without a copy: no binding may outlive this call.
  p.Resetuj();
  return v;
}

namespace {

// The suffix follows each item, not only the last: {"a", "b"} with " = ?" gives "a = ?, b = ?".
std::string spoj(const std::vector<std::string>& casti, std::string_view pripona) {
  std::string o;
  for (std::size_t i = 0; i < casti.size(); ++i) {
    if (i > 0) o += ", ";
    o += casti[i];
    o += pripona;
  }
  return o;
}

// A statement of an operation: its failure is the client's ("SQLite: <cause>").
Vysledok<void> sql(Davka& davka, const std::string& text, const std::vector<Hodnota>& h) {
  if (auto v = davka.Spusti(text, h); !v) return Zlyhanie(klientObal(v.error(), "SQLite"));
  return {};
}

// The keys of the views bound to a row.
Vysledok<std::vector<Hodnota>> pohladyRiadku(sqlite3* db, const std::string& tabulka,
                                            std::int64_t id) {
  // Collects all keys before returning, because `zmaz` deletes these very rows next and still
  // needs their keys.
  auto p = Prikaz::Priprav(db,
                           "SELECT id FROM zv_pohlady WHERE objekt_tabulka = ? AND objekt_fid = ?");
  if (!p) return Zlyhanie(klientObal(p.error(), "SQLite"));
  auto v = p->Viaz(1, std::string_view(tabulka));
  if (v) v = p->Viaz(2, id);
  if (!v) return Zlyhanie(klientObal(v.error(), "SQLite"));
  std::vector<Hodnota> pohlady;
  for (;;) {
    ZV_PRIRAD(const bool riadok, p->Krok());
    if (!riadok) break;
    pohlady.emplace_back(Hodnota{p->Cele(0)});
  }
  return pohlady;
}

}  // namespace

// Works outward from the row: its GeoPackage part, the row itself, the cascaded rows, the views
// and attachments bound to it, and last the columns set to NULL. It does not undo anything on
// failure; the caller's transaction does.
Vysledok<void> zmaz(Davka& davka, const std::string& tabulka, const std::string& kluc,
                    std::int64_t id) {
  const Politika& pol = PolitikaZapisu();
  const std::vector<Hodnota> kluca{Hodnota{id}};
  // One statement per relation of the policy under this table, in script order.
  auto preVazby = [&](const std::map<std::string, std::vector<Vazba>>& mapa,
                      auto prikaz) -> Vysledok<void> {
    if (auto it = mapa.find(tabulka); it != mapa.end()) {
      for (const Vazba& vz : it->second) ZV_SKUS(sql(davka, prikaz(vz), kluca));
    }
    return {};
  };

  // The counterpart of gpkgPridaj after an insert, run while the row of zv_rendre still exists.
  if (tabulka == "zv_rendre") {
    if (auto v = gpkgZmaz(davka.db(), id); !v) return Zlyhanie(klientObal(v.error(), "SQLite (gpkg)"));
  }
  ZV_SKUS(sql(davka, fmt::format("DELETE FROM {} WHERE {} = ?", tabulka, kluc), kluca));
  ZV_SKUS(preVazby(pol.Kaskady, [](const Vazba& vz) {
    return fmt::format("DELETE FROM {} WHERE {} = ?", vz.Tabulka, vz.FK);
  }));
  // Views and attachments are themselves the tables that point at objects, so deleting one of them
  // skips this step.
  if (tabulka != "zv_pohlady" && tabulka != "zv_prilohy") {
    // Has to come before the deletes below, after which the query would find nothing.
    ZV_PRIRAD(const std::vector<Hodnota> pohlady, pohladyRiadku(davka.db(), tabulka, id));
    for (const char* t : {"zv_pohlady", "zv_prilohy"}) {
      ZV_SKUS(sql(davka, fmt::format("DELETE FROM {} WHERE objekt_tabulka = ? AND objekt_fid = ?", t),
                  {Hodnota{tabulka}, Hodnota{id}}));
    }
    // Renders made from the deleted views stay but lose their link. Three views give "IN (?,?,?)";
    // with none there is nothing to unlink.
    if (!pohlady.empty()) {
      std::string otazniky;
      for (std::size_t i = 0; i < pohlady.size(); ++i) otazniky += i == 0 ? "?" : ",?";
      ZV_SKUS(sql(davka, "UPDATE zv_rendre SET pohlad_id = NULL WHERE pohlad_id IN (" + otazniky + ")",
                  pohlady));
    }
  }
  // The foreign key name is used twice: {1} is both the column set to NULL and the one matched
  // against the deleted key.
  return preVazby(pol.Nulovania, [](const Vazba& vz) {
    return fmt::format("UPDATE {0} SET {1} = NULL WHERE {1} = ?", vz.Tabulka, vz.FK);
  });
}

// Checks, converts, then runs one operation. An insert returns its key; update and delete return
// an empty optional. What earlier operations changed stays in place on failure until the caller
// rolls back.
Vysledok<std::optional<std::int64_t>> vykonaj(Davka& davka, const Op& op) {
  const Politika& pol = PolitikaZapisu();
  Odkazy& odkazy = davka.odkazy();
  // Comes first because the table name is written into every statement that follows.
  if (!pol.Zapisovatelne.contains(op.Tabulka)) {
    return Zlyhanie(
        NovaChybaKlienta(fmt::format("tabuľka '{}' sa cez API nezapisuje", op.Tabulka)));
  }
  if (!op.Ref.empty()) {
    if (op.Op != "insert") return Zlyhanie(NovaChybaKlienta("ref patrí len insertu"));
    // A second use is refused before its row is inserted; otherwise it would silently redirect
    // later references to the new key.
    if (odkazy.contains(op.Ref)) {
      return Zlyhanie(NovaChybaKlienta(fmt::format("ref '{}' je v dávke dvakrát", op.Ref)));
    }
  }
  std::optional<std::int64_t> id = op.ID;
  // A reference takes precedence over a numeric key when an Op carries both.
  if (!op.IDRef.empty()) {
    ZV_PRIRAD(id, najdiOdkaz(Odkaz{op.IDRef, true}, odkazy));
  }
  ZV_PRIRAD(const StlpceTabulky* s, davka.Stlpce(op.Tabulka));
  // Runs for deletes as well, so bad data fails them even though it is not used. An insert cannot
  // refer to its own `ref` here, since the name is registered only after the row exists.
  ZV_PRIRAD(StlpceAHodnoty h, op.Data.empty() ? hodnoty(op.Tabulka, *s, op.Udaje, odkazy)
                                              : hodnoty(op.Tabulka, *s, udajeZJson(op.Data), odkazy));

  if (op.Op == "delete") {
    if (!id) return Zlyhanie(NovaChybaKlienta("delete: chýba číselné id"));
    ZV_SKUS(zmaz(davka, op.Tabulka, s->kluc, *id));
    return std::optional<std::int64_t>{};
  }
  if (op.Op == "insert") {
    if (h.mena.empty()) return Zlyhanie(NovaChybaKlienta("insert bez data"));
    std::string otazniky;
    for (std::size_t i = 0; i < h.mena.size(); ++i) otazniky += i == 0 ? "?" : ", ?";
    ZV_SKUS(sql(davka,
                fmt::format("INSERT INTO {} ({}) VALUES ({})", op.Tabulka, spoj(h.mena, ""), otazniky),
                h.hodnoty));
    // Read at once, because any further insert on this connection, including one made by
    // gpkgPridaj, could change the value.
    const std::int64_t k = sqlite3_last_insert_rowid(davka.db());
    if (op.Tabulka == "zv_rendre") {
      if (auto v = gpkgPridaj(davka.db(), k); !v) {
        return Zlyhanie(klientObal(v.error(), "SQLite (gpkg)"));
      }
    }
    if (!op.Ref.empty()) odkazy[op.Ref] = k;
    return std::optional<std::int64_t>{k};
  }
  if (op.Op == "update") {
    if (!id) return Zlyhanie(NovaChybaKlienta("update: chýba číselné id"));
    if (h.mena.empty()) return Zlyhanie(NovaChybaKlienta("update bez data"));
    // Added last on purpose of order: SQLite lets the rightmost assignment of a repeated column
    // win, so the current time replaces an "updated" sent by the client. The check for empty data
    // comes earlier, so this column alone never makes an update.
    if (s->stlpce.contains("updated")) {
      h.mena.push_back("updated");
      h.hodnoty.emplace_back(Hodnota{utcTeraz()});
    }
    // Only the values grow here, not the names: the key fills the last placeholder, the one in
    // WHERE. Data with one column plus "updated" thus binds three values.
    h.hodnoty.emplace_back(Hodnota{*id});
    ZV_SKUS(sql(davka,
                fmt::format("UPDATE {} SET {} WHERE {} = ?", op.Tabulka, spoj(h.mena, " = ?"), s->kluc),
                h.hodnoty));
    return std::optional<std::int64_t>{};
  }
  return Zlyhanie(
      NovaChybaKlienta(fmt::format("neznámy op '{}' (insert|update|delete)", op.Op)));
}

// The file check comes first so that a missing sidecar gives a 404 and not an SQLite error. The
// migration commits by itself, so the file stays upgraded even when the batch that follows fails.
Vysledok<Databaza> otvorNaUpravu(const std::string& cesta, const std::string& meno) {
  if (!jeSubor(cesta)) return Zlyhanie(NovaChybaKlienta("zvp neexistuje: " + meno, 404));
  ZV_PRIRAD(Databaza db, otvorNaZapis(cesta));
  ZV_SKUS(Migruj(db.get(), SchemaSkript()));
  return db;
}

Vysledok<std::vector<std::optional<std::int64_t>>> Sluzba::Zapis(const std::string& meno,
                                                                 const std::vector<Op>& ops) {
  // The cheap refusals come before the lock and the file are touched, and the name is checked
  // before Cesta makes a path of it.
  if (!PovolZapis) return Zlyhanie(NovaChybaKlienta("tento viewer je len na prezeranie"));
  ZV_SKUS(bezpecneMeno(meno));
  if (ops.empty()) return Zlyhanie(NovaChybaKlienta("ops musí byť neprázdny zoznam"));

  // Held to the end of the function: declared before the database, it is released only after the
  // transaction has ended and the file is closed.
  std::lock_guard zamka(zamok(meno));
  ZV_PRIRAD(Databaza db, otvorNaUpravu(Cesta(meno), meno));
  ZV_PRIRAD(Transakcia t, Transakcia::Zacni(db.get()));
  // Declared after the transaction: its statements are finalised before the rollback or the
  // close.
  Davka davka(db.get());
  std::vector<std::optional<std::int64_t>> vysledky;
  vysledky.reserve(ops.size());
  // One result per operation in the same order, so the caller can match keys to its inserts by
  // position.
  for (const Op& op : ops) {
    // A failure returns here; the transaction rolls back as it goes.
    ZV_PRIRAD(const std::optional<std::int64_t> k, vykonaj(davka, op));
    vysledky.push_back(k);
  }
  // The keys are returned only after the commit has succeeded. Spusti has reset each statement by
  // now, so none is still running when it happens.
  ZV_SKUS(t.Potvrd());
  return vysledky;
}

}  // namespace zvpsrv
