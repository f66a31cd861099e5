#pragma once
// The program's run: from the command line to the presentation mode and the exit status.
#include <span>
#include <string>

#include "zaklad/chyba.h"
#include "zorvan3d/volby.h"

namespace zorvan3d {

// The host of the start URL for a listening address: "localhost" for "0.0.0.0", else the
// address itself.
std::string pristupnyHost(const std::string& adresa);

// The whole run sequence; returns only when the program is to end. `zdrojVydani` is the
// release source list the welcome page uses.
zaklad::Vysledok<void> run(const Volby& volby, const std::string& zdrojVydani);

// The program entry over the arguments after the program name and ZORVAN3D_ZDROJ (nullptr when
// unset); the result is the exit status: 0 success, 1 an error (on standard error in server
// mode, else in the error box), 2 a bad option.
int hlavny(std::span<const std::string> argumenty, const char* zdrojZPremennej);

}  // namespace zorvan3d
