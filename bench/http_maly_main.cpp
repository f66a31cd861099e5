// zv-bench-http: the HTTP server alone answering every request with one small body from memory,
// for timing it against a reference web server.
//   zv-bench-http SIZE     serves SIZE bytes ("x" repeated) on 127.0.0.1 at a free port, printed
//                          as "port N", until killed
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "http/server.h"
#include "volny_port.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: zv-bench-http SIZE\n");
    return 2;
  }
  const std::string telo(static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)), 'x');
  http::ObsluhaFunkcie obsluha([&](http::Odpoved& o, const http::Poziadavka&) {
    o.Hlavicky().Nastav("Content-Type", "text/plain");
    (void)o.Zapis(telo);
  });
  return bench::ObsluhujNaVolnomPorte(obsluha);
}
