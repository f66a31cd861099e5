/*
 * Attaches an HTTP status to errors and reads it back.
 */
#include "zvpsrv/chyba_klienta.h"

namespace zvpsrv {

zaklad::Chyba NovaChybaKlienta(std::string sprava, int kod) {
  // Not moved here, because the tag below still needs the text.
  zaklad::Chyba c(sprava);
  c.Oznac(ChybaKlienta{std::move(sprava), kod});
  return c;
}

int StatusChyby(const zaklad::Chyba& c) {
  if (const auto* k = c.Najdi<ChybaKlienta>()) return k->StatusKod();
  return 500;
}

}  // namespace zvpsrv
