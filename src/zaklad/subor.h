#pragma once
// Files: whole-file reads and the atomic replace every module uses.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "zaklad/chyba.h"

namespace zaklad {

// Reads a whole file. Errors are "open <path>: <reason>" / "read <path>: <reason>", tagged
// ChybaSystemu.
Vysledok<std::string> CitajSubor(const std::string& cesta);

// Replaces a file in one step: writes the bytes to `cesta` + `pripona` (created or truncated,
// permissions `prava`), then renames it over `cesta`. Readers see the old or the new file, never
// a half-written one. When writing the temporary file fails, the target is untouched and the
// temporary file is removed.
Vysledok<void> ZapisAtomicky(const std::string& cesta, std::string_view obsah, mode_t prava = 0644,
                             std::string_view pripona = ".tmp");

// Creates a folder and its missing parents with the given permissions (like Go's os.MkdirAll).
Vysledok<void> VytvorPriecinky(const std::string& cesta, mode_t prava = 0755);

}  // namespace zaklad
