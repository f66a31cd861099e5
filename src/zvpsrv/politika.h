#pragma once
// The embedded schema script and what is read out of it: the write policy of the tables (from
// the "-- api:" marker comments) and the schema itself (tables, columns, indexes, GeoPackage
// registration rows and the version), which upgrading an older sidecar works from.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"

namespace zvpsrv {

using zaklad::Chyba;
using zaklad::Vysledok;

// The schema script compiled into the program ("schema.sql" in messages).
std::string_view SchemaSkript();

// One relation of the policy: the child table and its column that holds the parent's key.
struct Vazba {
  std::string Tabulka;
  std::string FK;
  bool operator==(const Vazba&) const = default;
};

// The write policy of the sidecar tables.
struct Politika {
  std::set<std::string> Zapisovatelne;                     // tables marked "write"
  std::set<std::string> Bloby;                             // "<table>.<column>" marked "blob"
  std::map<std::string, std::vector<Vazba>> Kaskady;       // parent → "cascade" children
  std::map<std::string, std::vector<Vazba>> Nulovania;     // parent → "nulluj" children
};

Vysledok<Politika> ParsujPolitiku(std::string_view skript);

// Parses the embedded script's policy once for the whole process. The program entry calls it
// before the sidecar service is used and ends with status 1 on failure (the error's text goes
// to standard error). Later calls give the same outcome.
Vysledok<void> InicializujPolitiku();
// The policy of the embedded script. Immutable and shared without locks; if the script could
// not be parsed (which start-up refuses) it is empty, so nothing is writable.
const Politika& PolitikaZapisu();

// One table of the script.
struct Tabulka {
  std::map<std::string, std::string> Stlpce;  // column → its whole definition, trimmed
  std::vector<std::string> Poradie;           // columns in statement order
  std::string Create;                         // "CREATE TABLE ... );" without comments
};

// One GeoPackage registration row of the script.
struct GpkgRiadok {
  std::string Gpkg;     // "gpkg_contents" or "gpkg_geometry_columns"
  std::string Tabulka;  // the feature table registered
  std::string Insert;   // a single-row INSERT for this row
  std::string Typ;      // geometry type name of a gpkg_geometry_columns row, else ""
};

struct Schema {
  std::map<std::string, Tabulka> Tabulky;
  std::vector<std::string> PoradieTabuliek;
  std::map<std::string, std::string> Indexy;  // index name → its statement with the final ";"
  std::vector<GpkgRiadok> Gpkg;
  std::string Verzia;
};

Vysledok<Schema> ParsujSchemu(std::string_view skript);

// Splits the inside of a CREATE TABLE statement at the commas outside parentheses; pieces are
// trimmed, empty ones kept except a trailing one.
std::vector<std::string> rozdelStlpce(std::string_view text);

// The script's version (group 1 of its "-- schema_version:" line), "" when absent.
std::string verziaSkriptu(std::string_view skript);

}  // namespace zvpsrv
