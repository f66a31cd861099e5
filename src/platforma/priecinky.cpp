/*
 * Derives per-user folder paths from environment variables, read anew on each call and tried in a
 * fixed order.
 */
#include "platforma/priecinky.h"

#include <cstdlib>

namespace platforma {

namespace {

// The variable's value; "" when it is unset or empty.
std::string premenna(const char* meno) {
  const char* h = std::getenv(meno);
  return h != nullptr ? std::string(h) : std::string();
}

}  // namespace

std::string LokalneData() {
  // Read directly because premenna gives "" for both unset and empty, and here an empty value must
  // end the search, not fall through.
  if (const char* h = std::getenv("LOCALAPPDATA"); h != nullptr) return h;
  if (auto x = premenna("XDG_DATA_HOME"); !x.empty()) return x;
  if (auto home = premenna("HOME"); !home.empty()) return home + "/.local/share";
  return {};
}

zaklad::Vysledok<std::string> PriecinokCache() {
  if (auto x = premenna("XDG_CACHE_HOME"); !x.empty()) return x;
  if (auto home = premenna("HOME"); !home.empty()) return home + "/.cache";
  return zaklad::Zlyhanie(zaklad::Chyba("neither $XDG_CACHE_HOME nor $HOME are defined"));
}

}  // namespace platforma
