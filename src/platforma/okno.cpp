#include "platforma/okno.h"

namespace platforma {

// This build carries no embedded-browser window (it is optional at build time), so a window is
// never made and callers fall back to the system browser.
zaklad::Vysledok<std::unique_ptr<Okno>> Okno::Vytvor(const MoznostiOkna&) {
  return zaklad::Zlyhanie(zaklad::Chyba("okno sa nedá vytvoriť: program je zostavený bez okna"));
}

}  // namespace platforma
