#pragma once
// Opening an address in the user's default browser.
#include <string>

#include "zaklad/chyba.h"

namespace platforma {

// Starts "xdg-open <url>" and returns as soon as it has started, without waiting for it; the
// error is that of starting the process. Whether a browser then shows the page is not observed.
zaklad::Vysledok<void> OtvorURL(const std::string& url);

}  // namespace platforma
