#pragma once
// The plug-in folder of a test: plug-ins are small scripts that set the test plug-in's
// variables and exec it (tools/test-plugin), or scripts of their own; the host logs to a file
// that the test reads.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pluginy/host.h"
#include "spolocne/docasny_priecinok.h"

namespace pluginy_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test plug-in of the build.
std::string TestPlugin();
// A program of the build folder.
std::string ProgramZostavy(std::string_view meno);

// Polls `f` until it is true or `max` passes.
template <class F>
bool CakajNa(F f, std::chrono::milliseconds max = 20s) {
  auto koniec = std::chrono::steady_clock::now() + max;
  while (!f()) {
    if (std::chrono::steady_clock::now() > koniec) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// True once the process is gone (or a zombie nobody has collected yet).
bool ProcesJePrec(int pid);

class Zostava {
 public:
  Zostava();
  fs::path Priecinok() const { return plugins_; }
  // plugins/<meno>: a script that exports `env` and execs the test plug-in.
  fs::path Plugin(const std::string& meno, const std::map<std::string, std::string>& env = {});
  // plugins/<meno>: a shell script with this body.
  fs::path Skript(const std::string& meno, const std::string& telo);
  fs::path Cesta(const std::string& meno) const { return d_ / meno; }

  // Short time-outs; the supervising loop effectively off.
  pluginy::Moznosti Moznosti() const;
  std::unique_ptr<pluginy::Host> Otvor() { return Otvor(Moznosti()); }
  std::unique_ptr<pluginy::Host> Otvor(pluginy::Moznosti m);

  // The log so far (time prefixes included).
  std::string Log() const;
  std::size_t PocetVLogu(std::string_view text) const;
  // Waits until `text` is in the log `pocet` times.
  bool CakajNaLog(std::string_view text, std::size_t pocet = 1) const;

  // Events the host published, collected once Zbieraj was called on a host.
  void Zbieraj(pluginy::Host& h);
  std::vector<pluginy::Udalost> Udalosti();
  bool CakajNaUdalost(std::string_view typ, std::string_view meno);

 private:
  spolocne::DocasnyPriecinok d_;
  fs::path plugins_;
  fs::path log_;
  std::shared_ptr<zaklad::Loger> loger_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<pluginy::Udalost> udalosti_;
};

}  // namespace pluginy_test
