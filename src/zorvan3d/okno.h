#pragma once
// Presentation: the desktop window, the system browser and the error box.
#include <functional>
#include <string>
#include <string_view>

#include "zaklad/chyba.h"

namespace zorvan3d {

// Shows the start URL in a 1400 × 900 window with the title and returns true after the user has
// closed it; returns false at once when no window can be made. `povolenyWeb` decides which
// addresses that the page asks to open in a new window go to the system browser.
bool otvorOkno(const std::string& url, const std::string& titulok,
               std::function<bool(const std::string&)> povolenyWeb);

// Opens the URL in the system browser without waiting for it.
zaklad::Vysledok<void> otvorPrehliadac(const std::string& url);

// Shows a fatal error to the user.
void hlaskaChyby(std::string_view text);

// The title updater: hands the new title to the thread of the window that is open at the
// moment (callable from any thread, returns without waiting); does nothing while no window is
// open. Loading an application from the welcome page calls it with the new title.
void NastavTitulokOkna(const std::string& titulok);

}  // namespace zorvan3d
