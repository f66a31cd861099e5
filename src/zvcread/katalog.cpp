#include "zvcread/katalog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include <sqlite3.h>

#include "zaklad/citovanie.h"
#include "zvcread/rozbal.h"

namespace zvcread {

namespace {

using zaklad::Chyba;
using zaklad::Vysledok;

constexpr const char* kSelectPayloady =
    "SELECT id, cesta, ofset, dlzka, dlzka_raw, mime_typ,\n\t\tcompression, checksum_xxh, lod_uroven "
    "FROM payloady ORDER BY id";
constexpr const char* kSelectMeta = "SELECT kluc, hodnota FROM meta";

// The progress handler runs every this many virtual-machine steps and ends the queries once the
// deadline has passed. It is called often, because a single step may be a heavy function call
// on a long value; reading the steady clock costs far less than one such step.
constexpr int kKrokovNaVolanie = 100;

struct Termin {
  std::chrono::steady_clock::time_point kedy;
  bool prekroceny = false;
};

int kontrolujTermin(void* p) {
  auto* t = static_cast<Termin*>(p);
  if (std::chrono::steady_clock::now() < t->kedy) return 0;
  t->prekroceny = true;
  return 1;
}

struct ZavriDb {
  void operator()(sqlite3* d) const { sqlite3_close_v2(d); }
};
struct ZavriStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, ZavriDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, ZavriStmt>;

Chyba chybaDb(sqlite3* db) { return Chyba(sqlite3_errmsg(db)); }

Chyba chybaSkenu(sqlite3_stmt* s, int i, std::string_view detail) {
  return zaklad::Chybaf("sql: Scan error on column index {}, name {}: {}", i,
                        zaklad::Q(sqlite3_column_name(s, i)), detail);
}

// Integer columns: integers as they are; a whole real number or a decimal text converts, as a
// loosely typed column may hold them; anything else is a scan error.
Vysledok<std::optional<std::int64_t>> cele(sqlite3_stmt* s, int i, bool mozeNull) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      if (mozeNull) return std::optional<std::int64_t>{};
      return zaklad::Zlyhanie(chybaSkenu(s, i, "converting NULL to int64 is unsupported"));
    case SQLITE_INTEGER:
      return std::optional<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(s, i);
      if (std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
      }
      break;
    }
    default: {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      std::string_view v(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
      std::int64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && p == v.data() + v.size() && !v.empty()) return std::optional<std::int64_t>(n);
      break;
    }
  }
  auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  std::string v(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  return zaklad::Zlyhanie(
      chybaSkenu(s, i, fmt::format("converting {} to int64: invalid syntax", zaklad::Q(v))));
}

Vysledok<std::int64_t> celeNieNull(sqlite3_stmt* s, int i) {
  auto v = cele(s, i, false);
  if (!v) return zaklad::Zlyhanie(v.error());
  return **v;
}

Vysledok<std::string> text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) {
    return zaklad::Zlyhanie(chybaSkenu(s, i, "converting NULL to string is unsupported"));
  }
  const void* b = sqlite3_column_type(s, i) == SQLITE_BLOB ? sqlite3_column_blob(s, i)
                                                            : static_cast<const void*>(sqlite3_column_text(s, i));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
  return std::string(static_cast<const char*>(b ? b : ""), n);
}

Vysledok<zvc::Row> riadok(sqlite3_stmt* s) {
  zvc::Row r;
  auto id = celeNieNull(s, 0);
  if (!id) return zaklad::Zlyhanie(id.error());
  auto cesta = text(s, 1);
  if (!cesta) return zaklad::Zlyhanie(cesta.error());
  auto ofset = celeNieNull(s, 2);
  if (!ofset) return zaklad::Zlyhanie(ofset.error());
  auto dlzka = celeNieNull(s, 3);
  if (!dlzka) return zaklad::Zlyhanie(dlzka.error());
  auto raw = cele(s, 4, true);
  if (!raw) return zaklad::Zlyhanie(raw.error());
  auto mime = text(s, 5);
  if (!mime) return zaklad::Zlyhanie(mime.error());
  auto comp = text(s, 6);
  if (!comp) return zaklad::Zlyhanie(comp.error());
  auto xxh = cele(s, 7, true);
  if (!xxh) return zaklad::Zlyhanie(xxh.error());
  auto lod = cele(s, 8, true);
  if (!lod) return zaklad::Zlyhanie(lod.error());
  r.ID = *id;
  r.Cesta = std::move(*cesta);
  r.Ofset = *ofset;
  r.Dlzka = *dlzka;
  r.DlzkaRaw = *raw;
  r.MimeTyp = std::move(*mime);
  r.Compression = std::move(*comp);
  r.ChecksumXXH = xxh->value_or(0);
  r.LodUroven = lod->value_or(0);
  return r;
}

// Runs `sql`, calling `naRiadok` for each result row. A failure to prepare is wrapped with
// `predpona`; row and step failures are returned unchanged.
struct Beh {
  sqlite3* db;
  const LimityKatalogu& limity;
  const Termin& termin;
};

// A failed step: the database's own text, except for the two limits, which say what was hit.
Chyba chybaKroku(const Beh& b, int rc, std::string_view predpona) {
  if (rc == SQLITE_INTERRUPT && b.termin.prekroceny) {
    return zaklad::Chybaf("{}: čítanie katalógu trvá dlhšie ako {}", predpona,
                          zaklad::Trvanie(b.limity.trvanie));
  }
  if (rc == SQLITE_TOOBIG) {
    return zaklad::Chybaf("{}: hodnota v katalógu je dlhšia ako {}", predpona, Bajtov(b.limity.dlzkaHodnoty));
  }
  return chybaDb(b.db);
}

template <class F>
Vysledok<void> dotaz(const Beh& b, const char* sql, std::string_view predpona, F&& naRiadok) {
  sqlite3* db = b.db;
  sqlite3_stmt* surovy = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &surovy, nullptr) != SQLITE_OK) {
    Chyba c = chybaDb(db);
    sqlite3_finalize(surovy);
    return zaklad::Zlyhanie(zaklad::Obalf(c, "{}: {}", predpona, c));
  }
  Stmt s(surovy);
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return zaklad::Zlyhanie(chybaKroku(b, rc, predpona));
    if (auto r = naRiadok(s.get()); !r) return zaklad::Zlyhanie(r.error());
  }
}

}  // namespace

Vysledok<Katalog> NacitajKatalog(std::string obraz, const LimityKatalogu& limity) {
  // An image saved in WAL mode reads the same in rollback mode (the WAL itself is not part of
  // the image); the in-memory database cannot open WAL, so the two version bytes are reset.
  if (obraz.size() >= 100 && obraz[18] == 2 && obraz[19] == 2) {
    obraz[18] = 1;
    obraz[19] = 1;
  }
  sqlite3* surova = nullptr;
  int rc = sqlite3_open_v2(":memory:", &surova, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
  Db db(surova);  // declared after `obraz`, so it is closed before the image goes away
  if (rc != SQLITE_OK) {
    Chyba c(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    return zaklad::Zlyhanie(zaklad::Obalf(c, "sqlite open: {}", c));
  }
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Sorting a large catalog must not spill to temporary files: reading writes nothing anywhere.
  sqlite3_exec(db.get(), "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  rc = sqlite3_deserialize(db.get(), "main", reinterpret_cast<unsigned char*>(obraz.data()),
                           static_cast<sqlite3_int64>(obraz.size()),
                           static_cast<sqlite3_int64>(obraz.size()), SQLITE_DESERIALIZE_READONLY);
  if (rc != SQLITE_OK) {
    Chyba c = chybaDb(db.get());
    return zaklad::Zlyhanie(zaklad::Obalf(c, "sqlite open: {}", c));
  }
  sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH,
                static_cast<int>(std::min<std::size_t>(limity.dlzkaHodnoty, 0x7fffffff)));
  Termin termin{std::chrono::steady_clock::now() + limity.trvanie};
  sqlite3_progress_handler(db.get(), kKrokovNaVolanie, kontrolujTermin, &termin);
  const Beh beh{db.get(), limity, termin};

  // Every text kept counts against what the image could hold.
  const std::uint64_t strop = obraz.size() + limity.dlzkaHodnoty;
  std::uint64_t spolu = 0;
  const auto zapocitaj = [&](std::size_t n) -> Vysledok<void> {
    spolu += n;
    if (spolu > strop) return zaklad::Zlyhanie(zaklad::Chybaf("katalóg: hodnoty spolu presahujú {}", Bajtov(strop)));
    return {};
  };

  Katalog k;
  auto r = dotaz(beh, kSelectPayloady, "select payloady", [&](sqlite3_stmt* s) -> Vysledok<void> {
    auto row = riadok(s);
    if (!row) return zaklad::Zlyhanie(row.error());
    if (auto z = zapocitaj(row->Cesta.size() + row->MimeTyp.size() + row->Compression.size()); !z) return z;
    k.rows.push_back(std::move(*row));
    return {};
  });
  if (!r) return zaklad::Zlyhanie(r.error());
  r = dotaz(beh, kSelectMeta, "select meta", [&](sqlite3_stmt* s) -> Vysledok<void> {
    auto kluc = text(s, 0);
    if (!kluc) return zaklad::Zlyhanie(kluc.error());
    auto hodnota = text(s, 1);
    if (!hodnota) return zaklad::Zlyhanie(hodnota.error());
    if (auto z = zapocitaj(kluc->size() + hodnota->size()); !z) return z;
    k.meta[std::move(*kluc)] = std::move(*hodnota);
    return {};
  });
  if (!r) return zaklad::Zlyhanie(r.error());
  return k;
}

}  // namespace zvcread
