#include "zorvan3d/port.h"

#include <algorithm>

#include "platforma/nastavenia.h"
#include "zaklad/json.h"

namespace zorvan3d {

namespace {

zaklad::Vysledok<http::Posluchac> pocuvajNa(const std::string& adresa, std::int64_t port) {
  // The socket layer takes a 16-bit port; a larger number must not wrap around to another one.
  if (port < 0 || port > 65535) {
    return zaklad::Zlyhanie(zaklad::Chybaf("listen tcp: address {}: invalid port", port));
  }
  return http::Posluchac::Pocuvaj(adresa, static_cast<int>(port));
}

}  // namespace

int nacitajPort(const std::string& cestaNastaveni) {
  if (cestaNastaveni.empty()) return 0;
  const zaklad::json obj = platforma::CitajNastavenia(cestaNastaveni);
  const zaklad::json* p = zaklad::Kluc(obj, "port");
  if (p == nullptr || !p->is_number_integer()) return 0;
  if (p->is_number_unsigned()) {
    auto u = p->get<std::uint64_t>();
    return u >= 1 && u <= 65535 ? static_cast<int>(u) : 0;
  }
  auto x = p->get<std::int64_t>();
  return x >= 1 && x <= 65535 ? static_cast<int>(x) : 0;
}

void ulozPort(const std::string& cestaNastaveni, int port) {
  if (cestaNastaveni.empty()) return;
  // Not being able to remember the port only costs a stable address next time.
  (void)platforma::ZapisNastavenie(cestaNastaveni, "port", port);
}

zaklad::Vysledok<Pocuvanie> pocuvajZo(const std::string& adresa, std::int64_t port,
                                      const std::string& cestaNastaveni,
                                      std::span<const int> zabudovane) {
  if (port > 0) {
    auto l = pocuvajNa(adresa, port);
    if (!l) return zaklad::Zlyhanie(l.error());
    return Pocuvanie{std::move(*l), false};
  }
  const int ulozeny = nacitajPort(cestaNastaveni);
  if (ulozeny > 0) {
    if (auto l = pocuvajNa(adresa, ulozeny)) return Pocuvanie{std::move(*l), false};
  }
  for (int kandidat : zabudovane) {
    if (kandidat == ulozeny) continue;
    auto l = pocuvajNa(adresa, kandidat);
    if (!l) continue;
    if (ulozeny == 0) ulozPort(cestaNastaveni, kandidat);
    return Pocuvanie{std::move(*l), ulozeny != 0};
  }
  // Every built-in port is taken: a port of the system's choice, never remembered.
  auto l = pocuvajNa(adresa, 0);
  if (!l) return zaklad::Zlyhanie(l.error());
  return Pocuvanie{std::move(*l), true};
}

zaklad::Vysledok<Pocuvanie> pocuvaj(const std::string& adresa, std::int64_t port,
                                    const std::string& cestaNastaveni) {
  return pocuvajZo(adresa, port, cestaNastaveni, kZabudovanePorty);
}

}  // namespace zorvan3d
