// A minimal CAD adapter for Zorvan3D: start from this file to write a plug-in of your own.
//
// It uses only the C++ standard library and nlohmann/json, so it can be copied out and built on
// its own:  g++ -std=c++20 -O2 priklad_plugin.cpp -o plugins/priklad
//
// What a plug-in does:
//   * `priklad --info` prints the manifest (one JSON object) and exits 0;
//   * started without arguments, it reads one JSON request per line on standard input and writes
//     one JSON reply per line on standard output: {"id": <the request's id>, "ok": true,
//     "vysledok": ...} or {"id": ..., "ok": false, "chyba": {"kod": ..., "sprava": ...}};
//   * it may push an event at any time: {"udalost": "name", "data": ...};
//   * free text goes to standard error (the host copies it into pluginy.log);
//   * when standard input ends, it exits.
// Its settings arrive in ZV_PLUGIN_KONFIG at start and in "nastav" after a change; the viewer's
// address is in ZU_REZERO_URL.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json manifest() {
  return {
      {"protokol", 1},
      {"druh", "cad"},
      {"id", "priklad"},
      {"nazov", "Príklad CAD adaptéra"},
      {"konfiguracia",
       json::array({{{"kluc", "mierka"}, {"typ", "cislo"}, {"nazov", "Mierka"}, {"default", 1},
                     {"min", 0.1}, {"max", 100}}})},
      {"cad", "Príklad CAD"},
      // The five core operations every CAD adapter answers.
      {"jadro", {"ping", "identify", "getActiveFile", "flyTo", "getSelection"}},
  };
}

// One line of output; the host reads lines, so one object must never span two.
void pis(const json& j) {
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

json nastavenia;  // the effective settings

void vybav(const json& z) {
  const json id = z.value("id", json());
  const std::string op = z.value("op", "");
  const json args = z.value("args", json::object());
  auto ok = [&](json vysledok) { pis({{"id", id}, {"ok", true}, {"vysledok", vysledok}}); };
  if (op == "identify") {
    ok({{"cad", "Príklad CAD"}, {"verzia", "1.0"}, {"protokol", 1}});
  } else if (op == "ping") {
    // Connected to its CAD program, with this drawing open.
    ok({{"cad", true}, {"subor", "vykres.dwg"}});
  } else if (op == "nastav") {
    nastavenia = args;
    std::cerr << "nové nastavenia: " << args.dump() << std::endl;
    ok(nullptr);
  } else if (op == "zdroj") {
    ok(nullptr);  // a CAD adapter is never sent this; a service is told the sidecar path here
  } else if (op == "getActiveFile") {
    ok({{"subor", "vykres.dwg"}});
  } else if (op == "flyTo") {
    ok(nullptr);
    // Tell the viewer something happened in the CAD program.
    pis({{"udalost", "presun"}, {"data", args}});
  } else if (op == "getSelection") {
    ok(json::array());
  } else {
    pis({{"id", id}, {"ok", false},
         {"chyba", {{"kod", "NEPODPOROVANA_OP"}, {"sprava", "neznáma operácia " + op}}}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--info") {
    pis(manifest());
    return 0;
  }
  const char* k = std::getenv("ZV_PLUGIN_KONFIG");
  nastavenia = json::parse(k != nullptr ? k : "{}", nullptr, false);
  for (std::string riadok; std::getline(std::cin, riadok);) {
    json z = json::parse(riadok, nullptr, false);
    if (z.is_object()) vybav(z);
  }
  return 0;  // standard input ended: the host wants us gone
}
