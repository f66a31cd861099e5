// zv-bench-viewer: the viewer server alone, for timing it against a reference web server.
//   zv-bench-viewer serve DATA APP.zvc   loads the application, serves DATA's containers and the
//                                        viewer on 127.0.0.1 (a free port, printed as
//                                        "port N"), until killed
//   zv-bench-viewer pamat APP.zvc        loads the application and prints the decoded size of
//                                        its files, the process's peak memory and their ratio
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "viewsrv/server.h"
#include "volny_port.h"
#include "zvcread/reader.h"

namespace {

int serviruj(const std::string& data, const std::string& app) {
  auto s = viewsrv::Server::New(data);
  if (auto ok = s->nacitajAplikaciu(app); !ok) {
    fmt::print(stderr, "{}\n", ok.error().Text());
    return 1;
  }
  return bench::ObsluhujNaVolnomPorte(*s);
}

int pamat(const std::string& app) {
  // The decoded size is what the catalog records; reading it needs no payload.
  auto c = zvcread::Open(app);
  if (!c) {
    fmt::print(stderr, "{}\n", c.error().Text());
    return 1;
  }
  long long dekodovane = 0;
  for (const auto& r : c->Rows) dekodovane += r.DlzkaRaw.value_or(r.Dlzka);
  auto s = viewsrv::Server::New("/nonexistent");
  if (auto ok = s->nacitajAplikaciu(app); !ok) {
    fmt::print(stderr, "{}\n", ok.error().Text());
    return 1;
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  long long spicka = static_cast<long long>(ru.ru_maxrss) * 1024;
  fmt::print("decoded {} B, peak RSS {} B, ratio {:.2f}\n", dekodovane, spicka,
             static_cast<double>(spicka) / static_cast<double>(dekodovane));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string prikaz = argc > 1 ? argv[1] : "";
  if (prikaz == "serve" && argc == 4) return serviruj(argv[2], argv[3]);
  if (prikaz == "pamat" && argc == 3) return pamat(argv[2]);
  fmt::print(stderr, "usage: zv-bench-viewer serve DATA APP.zvc | pamat APP.zvc\n");
  return 2;
}
