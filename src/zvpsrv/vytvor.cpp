// Creating a new sidecar from the embedded schema script, and upgrading an existing one to it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "zvpsrv/sluzba.h"

namespace zvpsrv {

namespace {

// The four ASCII letters read as one big-endian number, 0x47504B47.
constexpr int gpkgApplicationId = 1196444487;  // "GPKG"
constexpr int gpkgUserVersion = 10300;         // GeoPackage 1.3.0

// Removes a half-built file; a failure to remove it is of no consequence here. (A journal left
// beside it by a crash needs no care: SQLite discards the journal of an empty database.)
void zmazRozostavany(const std::string& cesta) { std::remove(cesta.c_str()); }

// Drops trailing whitespace and then one semicolon: "CREATE INDEX i ON t(a);\n" loses its last two
// characters. Blank input gives an empty string.
std::string bezKoncovejBodkociarky(const std::string& prikaz) {
  auto k = prikaz.find_last_not_of(" \t\r\n");
  std::string s = prikaz.substr(0, k == std::string::npos ? 0 : k + 1);
  if (!s.empty() && s.back() == ';') s.pop_back();
  return s;
}

}  // namespace

// Builds the database under a temporary name and renames it once it is complete, so a half-built
// file does not appear under the final name.
Vysledok<OdpovedVytvor> Sluzba::Vytvor(const std::string& meno, const std::string& nazov,
                                       const std::string& projektUUID) {
  if (!PovolZapis.load()) return zaklad::Zlyhanie(NovaChybaKlienta("zápis nie je povolený"));
  auto overene = bezpecneMeno(meno);
  if (!overene) return zaklad::Zlyhanie(std::move(overene.error()));

  // Taken after the name check, so refused names add no entry to the lock map, and before the
  // existence test, so two requests for the same name cannot both find it free.
  std::lock_guard<std::mutex> zamka(zamok(meno));

  const std::string cesta = Cesta(meno);
  if (existuje(cesta)) return zaklad::Zlyhanie(NovaChybaKlienta("zvp už existuje: " + meno, 409));

  std::string nazovProjektu = nazov;
  // bezpecneMeno has made sure there is a dot; "a.b.zvp" gives "a.b".
  if (nazovProjektu.empty()) nazovProjektu = meno.substr(0, meno.rfind('.'));

  auto zvpUUID = uuid4();
  if (!zvpUUID) return zaklad::Zlyhanie(std::move(zvpUUID.error()));

  const std::string tmp = cesta + ".tmp";
  // A leftover from an interrupted attempt has to go first: postavZvp opens an existing file as it
  // is, and the script would then run over the old contents.
  zmazRozostavany(tmp);

  if (auto r = postavZvp(tmp, projektUUID, nazovProjektu, *zvpUUID); !r) {
    zmazRozostavany(tmp);
    if (zaklad::JePristupOdmietnuty(r.error())) {
      return zaklad::Zlyhanie(NovaChybaKlienta(
          fmt::format("nedá sa písať do {} — presuň zákazku do vlastného priečinka", dir_)));
    }
    return zaklad::Zlyhanie(std::move(r.error()));
  }

  if (std::rename(tmp.c_str(), cesta.c_str()) != 0) {
    // Saved at once, because removing the file below may change errno.
    const int e = errno;
    zmazRozostavany(tmp);
    return zaklad::Zlyhanie(zaklad::ChybaOS(fmt::format("rename {} {}", tmp, cesta), e));
  }

  return OdpovedVytvor{true, meno, *zvpUUID, projektUUID};
}

// Fills a new file in a fixed order: the schema script, the two header numbers, then the zv_meta
// rows, which need the table made by the script. On failure the partial file stays behind and the
// caller removes it.
Vysledok<void> postavZvp(const std::string& cesta, const std::string& projektUUID,
                         const std::string& nazov, const std::string& zvpUUID) {
  // The file is created here rather than by SQLite: when the folder refuses it, the OS's own
  // error is what is returned (SQLite retries a refused open read-only and keeps only the error
  // of that second attempt).
  if (int fd = ::open(cesta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); fd >= 0) {
    ::close(fd);
  } else {
    return zaklad::Zlyhanie(zaklad::ChybaCesty("open", cesta, errno));
  }
  auto db = otvorNaZapis(cesta);
  if (!db) return zaklad::Zlyhanie(std::move(db.error()));
  sqlite3* d = db->get();

  const std::string skript(SchemaSkript());
  if (auto r = vykonajSql(d, skript); !r) {
    return zaklad::Zlyhanie(zaklad::Obalf(r.error(), "schéma sa nedá vykonať: {}", r.error()));
  }
  if (auto r = vykonajSql(d, fmt::format("PRAGMA application_id = {}", gpkgApplicationId)); !r) {
    return r;
  }
  if (auto r = vykonajSql(d, fmt::format("PRAGMA user_version = {}", gpkgUserVersion)); !r) {
    return r;
  }

  const std::pair<const char*, std::string> riadky[] = {
      {"schema_version", verziaSkriptu(skript)},
      {"projekt_uuid", projektUUID},
      {"zvp_uuid", zvpUUID},
      {"nazov", nazov},
      {"created", utcTeraz()},
  };
  auto vloz = Prikaz::Priprav(d, "INSERT INTO zv_meta(kluc, hodnota) VALUES (?, ?)");
  if (!vloz) return zaklad::Zlyhanie(std::move(vloz.error()));
  for (const auto& [kluc, hodnota] : riadky) {
    // SQLite refuses to bind values to a statement that has been stepped and not reset; in the
    // first round the reset does nothing.
    sqlite3_reset(vloz->get());
    ZV_SKUS(vloz->Viaz(1, std::string_view(kluc)));
    ZV_SKUS(vloz->Viaz(2, std::string_view(hodnota)));
    ZV_SKUS(vloz->Vykonaj());
  }
  return {};
}

// An unknown table gives an empty set rather than an error, since table_info then returns no rows.
// The table name becomes part of the SQL text, so it must be a plain identifier.
Vysledok<std::set<std::string>> menaStlpcov(sqlite3* db, const std::string& tabulka) {
  auto p = Prikaz::Priprav(db, "PRAGMA table_info(" + tabulka + ")");
  if (!p) return zaklad::Zlyhanie(std::move(p.error()));
  std::set<std::string> mena;
  for (;;) {
    auto k = p->Krok();
    if (!k) return zaklad::Zlyhanie(std::move(k.error()));
    if (!*k) break;
    mena.insert(p->Text(1));  // cid, name, type, notnull, dflt_value, pk
  }
  return mena;
}

// `vylucenie` is a LIKE pattern of names to leave out; empty means that all names of the type are
// returned.
Vysledok<std::set<std::string>> menaZMastra(sqlite3* db, std::string_view typ,
                                            std::string_view vylucenie) {
  std::string sql = "SELECT name FROM sqlite_master WHERE type = ?";
  if (!vylucenie.empty()) sql += " AND name NOT LIKE ?";
  auto p = Prikaz::Priprav(db, sql);
  if (!p) return zaklad::Zlyhanie(std::move(p.error()));
  ZV_SKUS(p->Viaz(1, typ));
  if (!vylucenie.empty()) {
    ZV_SKUS(p->Viaz(2, vylucenie));
  }
  std::set<std::string> mena;
  for (;;) {
    auto k = p->Krok();
    if (!k) return zaklad::Zlyhanie(std::move(k.error()));
    if (!*k) break;
    mena.insert(p->Text(0));
  }
  return mena;
}

namespace {

// One registration row of an upgrade: inserted when missing, else its geometry type corrected
// when it differs.
Vysledok<void> doplnRegistraciu(sqlite3* db, const GpkgRiadok& r) {
  auto dotaz = Prikaz::Priprav(db, fmt::format("SELECT 1 FROM {} WHERE table_name = ?", r.Gpkg));
  if (!dotaz) return zaklad::Zlyhanie(std::move(dotaz.error()));
  ZV_SKUS(dotaz->Viaz(1, std::string_view(r.Tabulka)));
  auto riadok = dotaz->Krok();
  if (!riadok) return zaklad::Zlyhanie(std::move(riadok.error()));
  if (!*riadok) {
    if (auto v = vykonajSql(db, r.Insert); !v) {
      return zaklad::Zlyhanie(zaklad::Obalf(v.error(), "gpkg {} {}: {}", r.Gpkg, r.Tabulka, v.error()));
    }
    return {};
  }
  // Rows of gpkg_contents carry no geometry type, so for them being present is enough.
  if (r.Typ.empty()) return {};

  auto typ = Prikaz::Priprav(db, "SELECT geometry_type_name FROM gpkg_geometry_columns WHERE table_name = ?");
  if (!typ) return zaklad::Zlyhanie(std::move(typ.error()));
  ZV_SKUS(typ->Viaz(1, std::string_view(r.Tabulka)));
  auto t = typ->Krok();
  if (!t) return zaklad::Zlyhanie(std::move(t.error()));
  if (*t && typ->Text(0) == r.Typ) return {};

  auto oprav = Prikaz::Priprav(db, "UPDATE gpkg_geometry_columns SET geometry_type_name = ? WHERE table_name = ?");
  // Each step runs only while v still holds success, so a failure at preparing, binding or running
  // ends in the same wrapped message below.
  Vysledok<void> v = oprav ? Vysledok<void>{} : zaklad::Zlyhanie(std::move(oprav.error()));
  if (v) v = oprav->Viaz(1, std::string_view(r.Typ));
  if (v) v = oprav->Viaz(2, std::string_view(r.Tabulka));
  if (v) v = oprav->Vykonaj();
  if (!v) return zaklad::Zlyhanie(zaklad::Obalf(v.error(), "gpkg typ {}: {}", r.Tabulka, v.error()));
  return {};
}

}  // namespace

// Brings an existing database up to the script by adding what is missing: tables, columns,
// indexes, registration rows, and last the version. Nothing is dropped, and the definition of an
// existing column is not compared. All of it runs in one transaction that is committed only by the
// final line, so each early return leaves before the commit.
Vysledok<void> Migruj(sqlite3* db, std::string_view skript) {
  auto schema = ParsujSchemu(skript);
  if (!schema) return zaklad::Zlyhanie(std::move(schema.error()));

  auto tx = Transakcia::Zacni(db);
  if (!tx) return zaklad::Zlyhanie(std::move(tx.error()));

  auto tabulky = menaZMastra(db, "table", "");
  if (!tabulky) return zaklad::Zlyhanie(std::move(tabulky.error()));

  // Matches "DEFAULT (strftime('%s'))" but not "DEFAULT 0". ALTER TABLE in SQLite cannot add a
  // column with a computed default to a table that has rows, so the column is refused beforehand
  // with a message that names it.
  static const RE2 nekonstantnyDefault(R"((?i)DEFAULT\s*\()");
  for (const std::string& meno : schema->PoradieTabuliek) {
    const Tabulka& t = schema->Tabulky.at(meno);
    if (!tabulky->contains(meno)) {
      if (auto r = vykonajSql(db, bezKoncovejBodkociarky(t.Create)); !r) {
        return zaklad::Zlyhanie(zaklad::Obalf(r.error(), "tabuľka {}: {}", meno, r.error()));
      }
      // A table just created already has its columns from the script.
      continue;
    }
    auto stlpce = menaStlpcov(db, meno);
    if (!stlpce) return zaklad::Zlyhanie(std::move(stlpce.error()));
    for (const std::string& s : t.Poradie) {
      if (stlpce->contains(s)) continue;
      const std::string& definicia = t.Stlpce.at(s);
      if (RE2::PartialMatch(definicia, nekonstantnyDefault)) {
        return zaklad::Zlyhanie(zaklad::Chybaf(
            "{}.{}: ALTER TABLE nevie nekonštantný default — nový stĺpec v schéme píš bez "
            "(strftime…) defaultu",
            meno, s));
      }
      // The definition starts with the column's name, so it can follow ADD COLUMN as it stands.
      // SQLite appends the column at the end, so the column order of an upgraded file may differ
      // from the script's.
      if (auto r = vykonajSql(db, fmt::format("ALTER TABLE {} ADD COLUMN {}", meno, definicia)); !r) {
        return zaklad::Zlyhanie(zaklad::Obalf(r.error(), "stĺpec {}.{}: {}", meno, s, r.error()));
      }
    }
  }

  // Indexes come after the columns because a new index may cover a column added just above. The
  // pattern leaves out the ones SQLite makes itself, such as sqlite_autoindex_t_1.
  auto indexy = menaZMastra(db, "index", "sqlite_%");
  if (!indexy) return zaklad::Zlyhanie(std::move(indexy.error()));
  for (const auto& [meno, prikaz] : schema->Indexy) {  // a std::map: byte order of the names
    // Compared by name alone: an index whose definition changed in the script under the same name
    // is not rebuilt.
    if (indexy->contains(meno)) continue;
    if (auto r = vykonajSql(db, bezKoncovejBodkociarky(prikaz)); !r) {
      return zaklad::Zlyhanie(zaklad::Obalf(r.error(), "index {}: {}", meno, r.error()));
    }
  }

  // Read again, since the loop above may have created tables that the first set lacks.
  tabulky = menaZMastra(db, "table", "");
  if (!tabulky) return zaklad::Zlyhanie(std::move(tabulky.error()));
  for (const GpkgRiadok& r : schema->Gpkg) {
    // A row is passed over unless both the registration table and the table it registers exist in
    // the file.
    if (!tabulky->contains(r.Gpkg) || !tabulky->contains(r.Tabulka)) continue;
    ZV_SKUS(doplnRegistraciu(db, r));
  }

  // A file already at the script's version gets no write here. If the query fails, finds no row or
  // finds NULL, the flag stays true and the statement below writes the version or reports the
  // error.
  bool zapisVerziu = true;
  if (auto p = Prikaz::Priprav(db, "SELECT hodnota FROM zv_meta WHERE kluc = 'schema_version'")) {
    if (auto k = p->Krok(); k && *k && !p->JeNull(0) && p->Text(0) == schema->Verzia) {
      zapisVerziu = false;
    }
  }
  if (zapisVerziu) {
    // Covers both a missing row and an outdated one; SQLite accepts ON CONFLICT(kluc) only when
    // kluc is the primary key or has a unique index.
    auto p = Prikaz::Priprav(db,
                             "INSERT INTO zv_meta(kluc, hodnota) VALUES ('schema_version', ?) "
                             "ON CONFLICT(kluc) DO UPDATE SET hodnota = excluded.hodnota");
    if (!p) return zaklad::Zlyhanie(std::move(p.error()));
    ZV_SKUS(p->Viaz(1, std::string_view(schema->Verzia)));
    ZV_SKUS(p->Vykonaj());
  }

  // The new version becomes visible together with the changes it stands for.
  return tx->Potvrd();
}

}  // namespace zvpsrv
