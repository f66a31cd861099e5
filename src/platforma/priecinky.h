#pragma once
// The per-user folders the program keeps its files in.
#include <string>

#include "zaklad/chyba.h"

namespace platforma {

// The local application-data folder: $LOCALAPPDATA when the variable is set (an empty value
// means there is none); when it is unset, $XDG_DATA_HOME, else $HOME/.local/share. "" when there
// is none. The folder is not created.
std::string LokalneData();

// The user's cache folder: $XDG_CACHE_HOME, else $HOME/.cache. Fails when neither variable is
// set. The folder is not created.
zaklad::Vysledok<std::string> PriecinokCache();

}  // namespace platforma
