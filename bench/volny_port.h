#pragma once
// The serving loop of the benchmark servers: 127.0.0.1 at a port of the system's choice, printed
// as "port N" on a line of its own (the timing scripts read it), served until the process is
// killed.
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "http/server.h"

namespace bench {

// Serves `obsluha` as described above; the program's exit status (1 when listening or serving
// failed, with the reason on standard error).
inline int ObsluhujNaVolnomPorte(http::Obsluha& obsluha) {
  auto posluchac = http::Posluchac::Pocuvaj("127.0.0.1", 0);
  if (!posluchac) {
    fmt::print(stderr, "{}\n", posluchac.error().Text());
    return 1;
  }
  fmt::print("port {}\n", posluchac->Port());
  std::fflush(stdout);
  http::Server server(obsluha);
  auto r = server.Obsluhuj(std::move(*posluchac));
  if (!r) {
    fmt::print(stderr, "{}\n", r.error().Text());
    return 1;
  }
  return 0;
}

}  // namespace bench
