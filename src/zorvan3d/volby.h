#pragma once
// The command line: options with one or two leading dashes ("-port=9000", "--port 9000",
// switches as "-lan" or "-lan=false"); parsing stops at the first argument that is not an option
// and after "--"; the rest are file arguments.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvan3d {

struct Volby {
  // Any 64-bit integer: 0 or a negative value lets the port choice decide, and a number that is
  // no port is refused when listening.
  std::int64_t port = 0;
  bool lan = false;
  bool prehliadac = false;
  bool server = false;
  std::string data;
  bool lenCitanie = false;
  bool zapis = false;  // outdated: accepted and ignored
  std::vector<std::string> subory;  // the file arguments
};

struct VysledokVolieb {
  enum class Stav {
    Pokracuj,  // parsed: run with `volby`
    Pomoc,     // -h or -help: print the usage, status 0
    Chyba,     // `problem` and the usage on standard error, status 2
  };
  Stav stav = Stav::Pokracuj;
  Volby volby;
  std::string problem;
};

// Parses the arguments after the program name.
VysledokVolieb ParsujVolby(std::span<const std::string> argumenty);

// The usage text: a line on the call, then each option with its kind and help text.
std::string TextPouzitia();

}  // namespace zorvan3d
