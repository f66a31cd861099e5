#pragma once
// The choice of the listening port: the port option, else the port remembered in the settings
// file, else the first free built-in port (remembered on a first run), else one the system
// picks.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "http/server.h"
#include "zaklad/chyba.h"

namespace zorvan3d {

inline constexpr std::array<int, 3> kZabudovanePorty{8471, 8472, 8473};

struct Pocuvanie {
  http::Posluchac posluchac;
  // The port is a substitute: a port was remembered but could not be taken.
  bool nahradny = false;
};

// The remembered port from the settings file, or 0 when there is none: the "port" key (matched
// regardless of letter case) must hold a JSON integer from 1 to 65535.
int nacitajPort(const std::string& cestaNastaveni);

// Remembers the port in the settings file; nothing with an empty path; a failed write is
// ignored.
void ulozPort(const std::string& cestaNastaveni, int port);

// Opens the listening socket on the address. A port above 0 is taken as it is (its failure is
// the error, and the settings file is neither read nor written). Otherwise the remembered port
// is tried, then the built-in ports in order (skipping the remembered one), then a port the
// system picks; a built-in port is remembered only when none was remembered before.
zaklad::Vysledok<Pocuvanie> pocuvaj(const std::string& adresa, std::int64_t port,
                                    const std::string& cestaNastaveni);

// pocuvaj over another list of built-in ports (tests use ports known to be free or busy).
zaklad::Vysledok<Pocuvanie> pocuvajZo(const std::string& adresa, std::int64_t port,
                                      const std::string& cestaNastaveni,
                                      std::span<const int> zabudovane);

}  // namespace zorvan3d
