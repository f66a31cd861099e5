#pragma once
// The per-user settings folder and the settings file "nastavenia.json" in it: a small JSON
// object (the remembered port, the telemetry consent, and whatever other keys a file holds,
// which survive every rewrite).
#include <string>
#include <string_view>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace platforma {

// The settings folder: the local application-data folder joined with "Zorvan" and "ZU_Rezero",
// created (with missing parents, 0755) each time it is asked for. "" when there is no local
// application-data folder or the folder cannot be created.
std::string adresarNastaveni();

// "nastavenia.json" in the settings folder; "" when there is no settings folder.
std::string cestaNastaveni();

// The whole settings object. An empty object when the path is empty, the file cannot be read,
// or its content is not a JSON object (JSON null included). Never fails.
zaklad::json CitajNastavenia(const std::string& cesta);

// Sets one key and writes the file back: under one process-wide mutex the current object is
// read (a damaged file counts as empty), the key replaced, and the object written with two-space
// indentation, keys in byte order and no trailing newline to cesta + ".tmp", which is then
// renamed over the file. Fails with "bez cesty k nastaveniam" for an empty path; write problems
// are returned as they come.
zaklad::Vysledok<void> ZapisNastavenie(const std::string& cesta, std::string_view kluc,
                                       const zaklad::json& hodnota);

}  // namespace platforma
