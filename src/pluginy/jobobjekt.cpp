/*
 * Starts one watcher for the host and puts each launched process under it; both calls report
 * failure through their return value, so a plug-in can still run without this protection.
 */
#include "pluginy/jobobjekt.h"

namespace pluginy {

std::shared_ptr<platforma::Strazca> novyJobObjekt(zaklad::Loger& log) {
  auto s = platforma::Strazca::Spusti();
  if (!s) {
    log.Pisf("Job Object sa nedá vytvoriť: {} (adaptéry sa ukončia len slušne)", s.error());
    return nullptr;
  }
  return std::move(*s);
}

zaklad::Vysledok<void> priradDoJobu(const std::shared_ptr<platforma::Strazca>& job,
                                    platforma::Proces& proces) {
  if (!job) return zaklad::Zlyhanie(zaklad::Chyba("Job Object nie je"));
  // Only a started process has a positive Pid, so this call belongs after Proces::Spusti.
  if (proces.Pid() <= 0) return zaklad::Zlyhanie(zaklad::Chyba("proces nebeží"));
  return proces.PriradStrazcovi(job);
}

}  // namespace pluginy
