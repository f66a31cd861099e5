// zv-bench-vydania: one verified download by the program's release code (vydania::Stiahni),
// the way the welcome mode runs it, then its peak resident memory.
//   zv-bench-vydania SOURCE URL MENO VELKOST SHA256 TARGET_FOLDER
// Prints "<seconds> <peak bytes>"; exit 1 when the download fails.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "vydania/vydania.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: zv-bench-vydania SOURCE URL MENO VELKOST SHA256 TARGET_FOLDER\n");
    return 2;
  }
  vydania::Vydanie v;
  v.URL = argv[2];
  v.Meno = argv[3];
  v.Velkost = std::stoll(argv[4]);
  v.SHA256 = argv[5];
  const auto zaciatok = std::chrono::steady_clock::now();
  auto r = vydania::Stiahni(zaklad::Kontext::Pozadie(), argv[1], argv[6], nullptr, v);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - zaciatok).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%.3f %ld\n", s, u.ru_maxrss * 1024L);
  return 0;
}
