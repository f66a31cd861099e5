#pragma once
// Presentation: the desktop window, the system browser and the error box.
#include <string>
#include <string_view>

#include "zaklad/chyba.h"

namespace zorvan3d {

// Shows the start URL in a 1400 × 900 window with the title and returns true after the user has
// closed it; returns false at once when no window can be made.
bool otvorOkno(const std::string& url, const std::string& titulok);

// Opens the URL in the system browser without waiting for it.
zaklad::Vysledok<void> otvorPrehliadac(const std::string& url);

// Shows a fatal error to the user.
void hlaskaChyby(std::string_view text);

// The title updater: sets the title of the window that is open at the moment (from any thread);
// does nothing while there is no window.
void aktualizujTitulok(const std::string& titulok);

}  // namespace zorvan3d
