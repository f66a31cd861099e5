#pragma once
// What makes the plug-ins die with the host: here the watcher process of platforma/strazca.h,
// which kills the process group of every plug-in when the host is gone.
#include <memory>

#include "platforma/proces.h"
#include "platforma/strazca.h"
#include "zaklad/chyba.h"
#include "zaklad/loger.h"

namespace pluginy {

// Starts the watcher; a failure is logged and the host works without it (nullptr).
std::shared_ptr<platforma::Strazca> novyJobObjekt(zaklad::Loger& log);
// Puts a started process under the watcher.
zaklad::Vysledok<void> priradDoJobu(const std::shared_ptr<platforma::Strazca>& job,
                                    platforma::Proces& proces);

}  // namespace pluginy
