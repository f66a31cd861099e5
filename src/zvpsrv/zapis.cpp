#include "zvpsrv/zapis.h"

#include <limits>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>
#include <sodium.h>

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
  Chyba c = zaklad::Obalf(pricina, "{}: {}", predpona, pricina);
  c.Oznac(ChybaKlienta{c.Text(), 0});
  return c;
}

// The decoder's message for a value that is no signed 64-bit integer.
std::string nieJeCele(const json& v) {
  if (v.is_number()) {
    return fmt::format("json: cannot unmarshal number {} into Go value of type int64",
                       v.is_number_float() ? zaklad::KodujJson(v) : v.dump());
  }
  return fmt::format("json: cannot unmarshal {} into Go value of type int64", zaklad::TypJson(v));
}

Chyba zlyTyp(const json& v, std::string_view pole, std::string_view ocakavany) {
  return zaklad::Chybaf("json: cannot unmarshal {} into field {} of type {}", zaklad::TypJson(v),
                        pole, ocakavany);
}

// A member found as the decoder finds it (exact name first, then regardless of letter case).
json* clen(json& objekt, std::string_view meno) {
  return const_cast<json*>(zaklad::Kluc(objekt, meno));
}

Hodnota zJson(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.get<double>();
    case json::value_t::boolean:
      return std::int64_t{v.get<bool>() ? 1 : 0};
    case json::value_t::object:
      return Nezviazatelna{"map[string]interface {}, a map"};
    case json::value_t::array:
      return Nezviazatelna{"[]interface {}, a slice"};
    default:
      return std::monostate{};
  }
}

// Looks up {"$ref": value}: the registered key of a text held in the table.
Vysledok<std::int64_t> najdiOdkaz(const json& meno, const Odkazy& odkazy) {
  if (meno.is_string()) {
    if (auto it = odkazy.find(meno.get_ref<const std::string&>()); it != odkazy.end()) {
      return it->second;
    }
  }
  return Zlyhanie(NovaChybaKlienta(
      fmt::format("neznámy odkaz $ref '{}' (insert s týmto ref musí byť skôr v dávke)",
                  textHodnoty(meno))));
}

}  // namespace

Vysledok<Hodnota> rozriesOdkaz(const json& v, const Odkazy& odkazy) {
  if (!v.is_object() || v.size() != 1) return zJson(v);
  const auto prvy = v.begin();
  const std::string& kluc = prvy.key();
  const json& hodnota = prvy.value();
  if (kluc == "$ref") {
    auto k = najdiOdkaz(hodnota, odkazy);
    if (!k) return Zlyhanie(std::move(k.error()));
    return Hodnota{*k};
  }
  if (kluc == "$text") {
    if (!hodnota.is_array()) return Zlyhanie(NovaChybaKlienta("$text musí byť zoznam častí"));
    std::string text;
    for (const auto& cast : hodnota) {
      if (cast.is_string()) {
        text += cast.get_ref<const std::string&>();
      } else if (cast.is_object() && cast.size() == 1 && cast.contains("$ref")) {
        auto k = najdiOdkaz(cast["$ref"], odkazy);
        if (!k) return Zlyhanie(std::move(k.error()));
        text += std::to_string(*k);
      } else {
        return Zlyhanie(NovaChybaKlienta("$text: časť musí byť reťazec alebo {$ref}"));
      }
    }
    return Hodnota{std::move(text)};
  }
  return zJson(v);
}

namespace {

// Checks the Base64 alphabet, reporting the first other character with its byte offset.
Vysledok<void> skontrolujZnaky(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/' || c == '=') {
      continue;
    }
    char32_t r = 0xFFFD;
    if (zaklad::DekodujUtf8(s.substr(i), r) == 0) r = 0xFFFD;
    return Zlyhanie(NovaChybaKlienta(
        fmt::format("data: neplatný base64 (znak {} na pozícii {})", zaklad::QZnak(r), i)));
  }
  return {};
}

}  // namespace

Vysledok<Bajty> dekodujBase64(const std::string& text) {
  if (auto v = skontrolujZnaky(text); !v) return Zlyhanie(std::move(v.error()));
  if (sodium_init() < 0) return Zlyhanie(Chyba("libsodium sa nedá inicializovať"));
  Bajty b;
  b.data.resize(text.size() / 4 * 3 + 3);
  std::size_t dlzka = 0;
  const char* koniec = nullptr;
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(b.data.data()), b.data.size(),
                                   text.data(), text.size(), nullptr, &dlzka, &koniec,
                                   sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || koniec != text.data() + text.size()) {
    std::size_t kde =
        koniec != nullptr ? static_cast<std::size_t>(koniec - text.data()) : text.size();
    // Text that stops inside a group of four without padding is reported at the start of
    // that unfinished group, which is where the missing padding belongs.
    if (kde == text.size() && text.find('=') == std::string::npos) kde -= text.size() % 4;
    return Zlyhanie(NovaChybaKlienta(fmt::format(
        "data: neplatný base64 (illegal base64 data at input byte {})", kde)));
  }
  b.data.resize(dlzka);
  return b;
}

Vysledok<Op> DekodujOp(json&& objekt) {
  Op op;
  if (objekt.is_null()) return op;
  if (!objekt.is_object()) {
    return Zlyhanie(zaklad::Chybaf("json: cannot unmarshal {} into Go value of type zvpsrv.Op",
                                   zaklad::TypJson(objekt)));
  }
  auto text = [&](std::string_view meno, std::string& kam) -> Vysledok<void> {
    auto t = zaklad::PoleText(objekt, meno);
    if (!t) return Zlyhanie(std::move(t.error()));
    if (*t) kam = std::move(**t);
    return {};
  };
  if (auto v = text("op", op.Op); !v) return Zlyhanie(std::move(v.error()));
  if (auto v = text("tabulka", op.Tabulka); !v) return Zlyhanie(std::move(v.error()));
  if (json* d = clen(objekt, "data"); d != nullptr && !d->is_null()) {
    if (!d->is_object()) return Zlyhanie(zlyTyp(*d, "data", "map[string]interface {}"));
    op.Data = std::move(*d);
  }
  if (const json* r = zaklad::Kluc(objekt, "ref"); r != nullptr && !r->is_null()) {
    if (!r->is_string() || r->get_ref<const std::string&>().empty()) {
      return Zlyhanie(NovaChybaKlienta("ref musí byť neprázdny reťazec"));
    }
    op.Ref = r->get<std::string>();
  }
  if (const json* id = zaklad::Kluc(objekt, "id"); id != nullptr && !id->is_null()) {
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

Vysledok<PoziadavkaZapis> DekodujPoziadavkuZapis(json&& hodnota) {
  PoziadavkaZapis z;
  if (hodnota.is_null()) return z;
  if (!hodnota.is_object()) {
    return Zlyhanie(zaklad::Chybaf(
        "json: cannot unmarshal {} into Go value of type zvpsrv.PoziadavkaZapis",
        zaklad::TypJson(hodnota)));
  }
  auto meno = zaklad::PoleText(hodnota, "name");
  if (!meno) return Zlyhanie(std::move(meno.error()));
  if (*meno) z.Name = std::move(**meno);
  if (json* ops = clen(hodnota, "ops"); ops != nullptr && !ops->is_null()) {
    if (!ops->is_array()) return Zlyhanie(zlyTyp(*ops, "ops", "[]zvpsrv.Op"));
    z.Ops.reserve(ops->size());
    for (auto& o : *ops) {
      auto op = DekodujOp(std::move(o));
      if (!op) return Zlyhanie(std::move(op.error()));
      z.Ops.push_back(std::move(*op));
    }
  }
  return z;
}

Vysledok<StlpceTabulky> stlpce(sqlite3* db, const std::string& tabulka) {
  auto p = Prikaz::Priprav(db, "PRAGMA table_info(" + tabulka + ")");
  if (!p) return Zlyhanie(std::move(p.error()));
  StlpceTabulky s;
  // PRAGMA table_info: cid, name, type, notnull, dflt_value, pk.
  for (;;) {
    auto r = p->Krok();
    if (!r) return Zlyhanie(std::move(r.error()));
    if (!*r) break;
    std::string meno = p->Text(1);
    if (p->Cele(5) == 1) s.kluc = meno;
    s.stlpce.insert(std::move(meno));
  }
  if (s.kluc.empty()) {
    return Zlyhanie(
        NovaChybaKlienta(fmt::format("tabuľka {} nemá jednostĺpcový primárny kľúč", tabulka)));
  }
  return s;
}

Vysledok<StlpceAHodnoty> hodnoty(const std::string& tabulka, const StlpceTabulky& s,
                                 const json& data, const Odkazy& odkazy) {
  const Politika& pol = PolitikaZapisu();
  StlpceAHodnoty o;
  o.mena.reserve(data.size());
  o.hodnoty.reserve(data.size());
  auto pridaj = [&](const std::string& meno, Hodnota h) {
    o.mena.push_back(meno);
    o.hodnoty.push_back(std::move(h));
  };
  // nlohmann's objects keep their members sorted by byte value.
  for (const auto& [meno, v] : data.items()) {
    if (meno == s.kluc || !s.stlpce.contains(meno)) {
      return Zlyhanie(NovaChybaKlienta(
          fmt::format("neznámy/zakázaný stĺpec '{}' v {}", meno, tabulka)));
    }
    if (meno == "geom") {
      auto g = KodujGeom(v);
      if (!g) return Zlyhanie(std::move(g.error()));
      pridaj(meno, Bajty{std::move(*g)});
      continue;
    }
    const bool blob = pol.Bloby.contains(tabulka + "." + meno);
    if (blob && v.is_string()) {
      // The common case of a large value: decoded straight from the request, with no copy of
      // its text.
      auto b = dekodujBase64(v.get_ref<const std::string&>());
      if (!b) return Zlyhanie(std::move(b.error()));
      pridaj(meno, std::move(*b));
      continue;
    }
    auto r = rozriesOdkaz(v, odkazy);
    if (!r) return Zlyhanie(std::move(r.error()));
    if (blob) {
      const std::string* t = std::get_if<std::string>(&*r);
      if (t == nullptr) {
        return Zlyhanie(NovaChybaKlienta(fmt::format("data: {} čaká base64 reťazec", meno)));
      }
      auto b = dekodujBase64(*t);
      if (!b) return Zlyhanie(std::move(b.error()));
      pridaj(meno, std::move(*b));
      continue;
    }
    pridaj(meno, std::move(*r));
  }
  return o;
}

namespace {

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
        } else if constexpr (std::is_same_v<T, std::string>) {
          return p.Viaz(i, std::string_view(h), false);
        } else if constexpr (std::is_same_v<T, Bajty>) {
          return p.ViazBlob(i, h.data, false);
        } else {
          return Zlyhanie(zaklad::Chybaf("sql: converting argument ${} type: unsupported type {}",
                                         i, h.typ));
        }
      },
      hodnota);
}

}  // namespace

Vysledok<const StlpceTabulky*> Davka::Stlpce(const std::string& tabulka) {
  auto it = stlpce_.find(tabulka);
  if (it == stlpce_.end()) {
    auto s = stlpce(db_, tabulka);
    if (!s) return Zlyhanie(std::move(s.error()));
    it = stlpce_.emplace(tabulka, std::move(*s)).first;
  }
  return &it->second;
}

Vysledok<void> Davka::Spusti(const std::string& sql, const std::vector<Hodnota>& hodnoty) {
  auto it = prikazy_.find(sql);
  if (it == prikazy_.end()) {
    auto p = Prikaz::Priprav(db_, sql);
    if (!p) return Zlyhanie(std::move(p.error()));
    it = prikazy_.emplace(sql, std::move(*p)).first;
  }
  Prikaz& p = it->second;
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

std::string spoj(const std::vector<std::string>& casti, std::string_view pripona) {
  std::string o;
  for (std::size_t i = 0; i < casti.size(); ++i) {
    if (i > 0) o += ", ";
    o += casti[i];
    o += pripona;
  }
  return o;
}

}  // namespace

Vysledok<void> zmaz(Davka& davka, const std::string& tabulka, const std::string& kluc,
                    std::int64_t id) {
  sqlite3* db = davka.db();
  const Politika& pol = PolitikaZapisu();
  auto sql = [&](const Vysledok<void>& v) -> Vysledok<void> {
    if (!v) return Zlyhanie(klientObal(v.error(), "SQLite"));
    return {};
  };
  auto jeden = [&](const std::string& text, std::vector<Hodnota> h) {
    return sql(davka.Spusti(text, h));
  };
  if (tabulka == "zv_rendre") {
    if (auto v = gpkgZmaz(db, id); !v) return Zlyhanie(klientObal(v.error(), "SQLite (gpkg)"));
  }
  if (auto v = jeden(fmt::format("DELETE FROM {} WHERE {} = ?", tabulka, kluc), {Hodnota{id}});
      !v) {
    return v;
  }
  // One statement per relation of the policy under this table, in script order.
  auto preVazby = [&](const std::map<std::string, std::vector<Vazba>>& mapa,
                      auto prikaz) -> Vysledok<void> {
    auto it = mapa.find(tabulka);
    if (it == mapa.end()) return {};
    for (const Vazba& vz : it->second) {
      if (auto v = jeden(prikaz(vz), {Hodnota{id}}); !v) return v;
    }
    return {};
  };
  if (auto v = preVazby(pol.Kaskady,
                        [](const Vazba& vz) {
                          return fmt::format("DELETE FROM {} WHERE {} = ?", vz.Tabulka, vz.FK);
                        });
      !v) {
    return v;
  }
  if (tabulka != "zv_pohlady" && tabulka != "zv_prilohy") {
    std::vector<Hodnota> pohlady;
    {
      auto p = Prikaz::Priprav(db,
                               "SELECT id FROM zv_pohlady WHERE objekt_tabulka = ? AND "
                               "objekt_fid = ?");
      if (!p) return Zlyhanie(klientObal(p.error(), "SQLite"));
      if (auto v = sql(p->Viaz(1, std::string_view(tabulka))); !v) return v;
      if (auto v = sql(p->Viaz(2, id)); !v) return v;
      for (;;) {
        auto r = p->Krok();
        if (!r) return Zlyhanie(std::move(r.error()));
        if (!*r) break;
        pohlady.emplace_back(Hodnota{p->Cele(0)});
      }
    }
    for (const char* t : {"zv_pohlady", "zv_prilohy"}) {
      if (auto v = jeden(fmt::format("DELETE FROM {} WHERE objekt_tabulka = ? AND objekt_fid = ?",
                                     t),
                         {Hodnota{tabulka}, Hodnota{id}});
          !v) {
        return v;
      }
    }
    if (!pohlady.empty()) {
      std::string otazniky;
      for (std::size_t i = 0; i < pohlady.size(); ++i) otazniky += i == 0 ? "?" : ",?";
      if (auto v = jeden("UPDATE zv_rendre SET pohlad_id = NULL WHERE pohlad_id IN (" + otazniky +
                             ")",
                         pohlady);
          !v) {
        return v;
      }
    }
  }
  return preVazby(pol.Nulovania, [](const Vazba& vz) {
    return fmt::format("UPDATE {0} SET {1} = NULL WHERE {1} = ?", vz.Tabulka, vz.FK);
  });
}

Vysledok<std::optional<std::int64_t>> vykonaj(Davka& davka, const Op& op) {
  const Politika& pol = PolitikaZapisu();
  sqlite3* db = davka.db();
  Odkazy& odkazy = davka.odkazy();
  if (!pol.Zapisovatelne.contains(op.Tabulka)) {
    return Zlyhanie(
        NovaChybaKlienta(fmt::format("tabuľka '{}' sa cez API nezapisuje", op.Tabulka)));
  }
  if (!op.Ref.empty()) {
    if (op.Op != "insert") return Zlyhanie(NovaChybaKlienta("ref patrí len insertu"));
    if (odkazy.contains(op.Ref)) {
      return Zlyhanie(NovaChybaKlienta(fmt::format("ref '{}' je v dávke dvakrát", op.Ref)));
    }
  }
  std::optional<std::int64_t> id = op.ID;
  if (!op.IDRef.empty()) {
    auto it = odkazy.find(op.IDRef);
    if (it == odkazy.end()) {
      return Zlyhanie(NovaChybaKlienta(fmt::format(
          "neznámy odkaz $ref '{}' (insert s týmto ref musí byť skôr v dávke)", op.IDRef)));
    }
    id = it->second;
  }
  auto sv = davka.Stlpce(op.Tabulka);
  if (!sv) return Zlyhanie(std::move(sv.error()));
  const StlpceTabulky* s = *sv;
  auto h = hodnoty(op.Tabulka, *s, op.Data, odkazy);
  if (!h) return Zlyhanie(std::move(h.error()));

  if (op.Op == "delete") {
    if (!id) return Zlyhanie(NovaChybaKlienta("delete: chýba číselné id"));
    if (auto v = zmaz(davka, op.Tabulka, s->kluc, *id); !v) {
      return Zlyhanie(std::move(v.error()));
    }
    return std::optional<std::int64_t>{};
  }
  if (op.Op == "insert") {
    if (h->mena.empty()) return Zlyhanie(NovaChybaKlienta("insert bez data"));
    std::string otazniky;
    for (std::size_t i = 0; i < h->mena.size(); ++i) otazniky += i == 0 ? "?" : ", ?";
    const std::string sql =
        fmt::format("INSERT INTO {} ({}) VALUES ({})", op.Tabulka, spoj(h->mena, ""), otazniky);
    if (auto v = davka.Spusti(sql, h->hodnoty); !v) {
      return Zlyhanie(klientObal(v.error(), "SQLite"));
    }
    const std::int64_t k = sqlite3_last_insert_rowid(db);
    if (op.Tabulka == "zv_rendre") {
      if (auto v = gpkgPridaj(db, k); !v) return Zlyhanie(klientObal(v.error(), "SQLite (gpkg)"));
    }
    if (!op.Ref.empty()) odkazy[op.Ref] = k;
    return std::optional<std::int64_t>{k};
  }
  if (op.Op == "update") {
    if (!id) return Zlyhanie(NovaChybaKlienta("update: chýba číselné id"));
    if (h->mena.empty()) return Zlyhanie(NovaChybaKlienta("update bez data"));
    if (s->stlpce.contains("updated")) {
      h->mena.push_back("updated");
      h->hodnoty.emplace_back(Hodnota{utcTeraz()});
    }
    h->hodnoty.emplace_back(Hodnota{*id});
    const std::string sql = fmt::format("UPDATE {} SET {} WHERE {} = ?", op.Tabulka,
                                        spoj(h->mena, " = ?"), s->kluc);
    if (auto v = davka.Spusti(sql, h->hodnoty); !v) {
      return Zlyhanie(klientObal(v.error(), "SQLite"));
    }
    return std::optional<std::int64_t>{};
  }
  return Zlyhanie(
      NovaChybaKlienta(fmt::format("neznámy op '{}' (insert|update|delete)", op.Op)));
}

Vysledok<Databaza> otvorNaUpravu(const std::string& cesta, const std::string& meno) {
  if (!existuje(cesta)) return Zlyhanie(NovaChybaKlienta("zvp neexistuje: " + meno, 404));
  auto db = otvorNaZapis(cesta);
  if (!db) return Zlyhanie(std::move(db.error()));
  if (auto v = Migruj(db->get(), SchemaSkript()); !v) return Zlyhanie(std::move(v.error()));
  return db;
}

Vysledok<std::vector<std::optional<std::int64_t>>> Sluzba::Zapis(const std::string& meno,
                                                                 const std::vector<Op>& ops) {
  if (!PovolZapis) return Zlyhanie(NovaChybaKlienta("tento viewer je len na prezeranie"));
  auto m = bezpecneMeno(meno);
  if (!m) return Zlyhanie(std::move(m.error()));
  if (ops.empty()) return Zlyhanie(NovaChybaKlienta("ops musí byť neprázdny zoznam"));

  std::lock_guard zamka(zamok(meno));
  auto db = otvorNaUpravu(Cesta(meno), meno);
  if (!db) return Zlyhanie(std::move(db.error()));

  auto t = Transakcia::Zacni(db->get());
  if (!t) return Zlyhanie(std::move(t.error()));
  // Declared after the transaction: its statements are finalised before the rollback or the
  // close.
  Davka davka(db->get());
  std::vector<std::optional<std::int64_t>> vysledky;
  vysledky.reserve(ops.size());
  for (const Op& op : ops) {
    auto k = vykonaj(davka, op);
    if (!k) return Zlyhanie(std::move(k.error()));  // the transaction rolls back as it goes
    vysledky.push_back(*k);
  }
  if (auto v = t->Potvrd(); !v) return Zlyhanie(std::move(v.error()));
  return vysledky;
}

}  // namespace zvpsrv
