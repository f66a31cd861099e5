#pragma once
// The settings store pluginy.json: which plug-ins are switched on and the setting values the
// user has set, and the validation of those values against a manifest.
//
// The file is {"zapnute": {id: true, ...}, "konfiguracia": {id: {key: value, ...}, ...}}, the two
// keys in this order, two spaces of indentation per level, map keys ascending, no line break
// after the closing brace; it is replaced through pluginy.json.tmp.
#include <map>
#include <string>

#include "protokol/protokol.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace pluginy {

struct Konfig {
  std::map<std::string, bool> Zapnute;               // switched on; a missing key means off
  std::map<std::string, zaklad::json> Konfiguracia;  // id -> object of the values set
};

// "pluginy.json" in the settings folder (the local application-data folder joined with "Zorvan"
// and "ZU_Rezero"); "" when there is no local application-data folder. Nothing is created.
std::string PredvolenaKonfigCesta();

// The stored switches and settings. Empty for an empty path, a file that cannot be read and
// content that does not decode as the two maps; never fails.
Konfig nacitajKonfig(const std::string& cesta);

// Writes the whole store (folders created 0755, the file 0644, through cesta + ".tmp" and a
// rename). An empty path writes nothing.
zaklad::Vysledok<void> ulozKonfig(const std::string& cesta, const Konfig& k);
// The file's bytes for a store.
std::string kodujKonfig(const Konfig& k);

// Checks every changed value against the manifest field of its key; the first failure.
zaklad::Vysledok<void> overKonfiguraciu(const zaklad::json& zmeny, const protokol::Manifest& m);

}  // namespace pluginy
