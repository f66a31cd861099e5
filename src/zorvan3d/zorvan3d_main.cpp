// The zorvan3d program.
#include <cstdlib>
#include <string>
#include <vector>

#include "zorvan3d/beh.h"

int main(int argc, char** argv) {
  std::vector<std::string> argumenty(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Read once, before the options.
  const char* zdroj = std::getenv("ZORVAN3D_ZDROJ");
  return zorvan3d::hlavny(argumenty, zdroj);
}
