/*
 * Prepares the plug-in host from the executable's folder, checking for the plug-in folder first so
 * that without it no log is opened or created.
 */
#include "zorvan3d/pluginy.h"

#include <fcntl.h>
#include <filesystem>
#include <system_error>

#include "platforma/nastavenia.h"
#include "pluginy/konfig.h"

namespace zorvan3d {

namespace fs = std::filesystem;

std::string adresarPluginov(const std::string& exeDir) {
  fs::path dir = fs::path(exeDir) / "plugins";
  std::error_code ec;
  // The error_code overload turns a failed check into false instead of an exception, so failure
  // and absence both give the empty string.
  return fs::is_directory(dir, ec) ? dir.string() : std::string();
}

std::shared_ptr<zaklad::Loger> logPluginov() {
  const std::string dir = platforma::adresarNastaveni();
  if (dir.empty()) return zaklad::Loger::Zahod();
  const std::string cesta = (fs::path(dir) / "pluginy.log").string();
  // O_CLOEXEC keeps the descriptor out of programs this process later executes.
  int fd = ::open(cesta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return zaklad::Loger::Zahod();
  return zaklad::Loger::NaDeskriptor(fd);
}

std::unique_ptr<pluginy::Host> otvorPluginy(const std::string& exeDir) {
  const std::string dir = adresarPluginov(exeDir);
  if (dir.empty()) return nullptr;
  pluginy::Moznosti m = pluginy::Predvolene();
  m.Log = logPluginov();
  m.KonfigCesta = pluginy::PredvolenaKonfigCesta();
  return pluginy::Host::Otvor(dir, std::move(m));
}

}  // namespace zorvan3d
