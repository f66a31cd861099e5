// zv-test-host DIR: opens a plug-in host over DIR, starts every usable plug-in, prints
// "pripraveny" on standard output and waits until it is killed.
#include <cstdio>
#include <unistd.h>

#include "pluginy/host.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto m = pluginy::Predvolene();
  m.Log = zaklad::Loger::NaProud(stderr);
  auto h = pluginy::Host::Otvor(argv[1], m);
  if (!h) return 1;
  for (const auto& p : h->ZoznamPluginov()) {
    if (!p->Chyba().empty()) continue;
    p->nastavZapnuty(true);
    if (auto r = p->Spusti(); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      return 1;
    }
  }
  std::printf("pripraveny\n");
  std::fflush(stdout);
  while (true) ::pause();
}
