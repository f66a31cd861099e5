#pragma once
// Putting the embedded schema script into files: building a new sidecar, and upgrading an
// existing one to the script's schema, adding what is missing and never removing anything.
#include <set>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "zaklad/chyba.h"

namespace zvpsrv {

using zaklad::Vysledok;

// Builds a new sidecar at the path from the embedded script, with its five zv_meta rows.
Vysledok<void> postavZvp(const std::string& cesta, const std::string& projektUUID,
                         const std::string& nazov, const std::string& zvpUUID);

// Brings an open sidecar up to the script's schema in one transaction: adds missing tables,
// columns, indexes and GeoPackage rows, corrects registered geometry types and records the
// script's version. A failure leaves the file as it was.
Vysledok<void> Migruj(sqlite3* db, std::string_view skript);

// The column names of a table (PRAGMA table_info); the name comes from the script only.
Vysledok<std::set<std::string>> menaStlpcov(sqlite3* db, const std::string& tabulka);

// Names of sqlite_master objects of a type, leaving out those LIKE `vylucenie` when not empty.
Vysledok<std::set<std::string>> menaZMastra(sqlite3* db, std::string_view typ,
                                            std::string_view vylucenie);

}  // namespace zvpsrv
