#pragma once
// The running program's own file.
#include <string>

#include "zaklad/chyba.h"

namespace platforma {

// The path of the running executable as the system reports it (on Linux the target of
// /proc/self/exe). Symbolic links in it are not resolved further here.
zaklad::Vysledok<std::string> CestaProgramu();

}  // namespace platforma
