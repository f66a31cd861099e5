/*
 * Builds a temporary plug-in folder with shell scripts, opens a host on it and lets tests observe
 * the result. Scripts go into the folder before Otvor, which also subscribes to the host's events.
 * Tests then read the log file or the collected events, which a mutex guards and a condition
 * variable announces.
 */
#include "pluginy/pomoc.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace pluginy_test {

std::string ProgramZostavy(std::string_view meno) {
  const char* b = std::getenv("ZV_BUILD");
  return (fs::path(b != nullptr ? b : ".") / meno).string();
}

std::string TestPlugin() { return ProgramZostavy("zv-test-plugin"); }

// Signal 0 delivers nothing and only tests whether the process can be signalled. A zombie still
// passes that test, so its state is read from /proc.
bool ProcesJePrec(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(f, s);
  // The command name in parentheses may itself contain ')' or spaces, so the search runs from the
  // end: in "7 (a) b) Z 1" the state is two characters after the last ')'.
  auto z = s.rfind(')');
  return z == std::string::npos || (z + 2 < s.size() && (s[z + 2] == 'Z' || s[z + 2] == 'X'));
}

Zostava::Zostava() : plugins_(d_ / "plugins"), log_(d_ / "pluginy.log") {
  fs::create_directories(plugins_);
  int fd = ::open(log_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  loger_ = zaklad::Loger::NaDeskriptor(fd);
}

namespace {
// A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
// and reopens it: it's becomes 'it'\''s'.
std::string vUvodzovkach(const std::string& s) {
  std::string o = "'";
  for (char c : s) {
    if (c == '\'') {
      o += "'\\''";
    } else {
      o += c;
    }
  }
  return o + "'";
}
}  // namespace

fs::path Zostava::Skript(const std::string& meno, const std::string& telo) {
  auto p = d_.Zapis(fs::path("plugins") / meno, "#!/bin/sh\n" + telo);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return p;
}

fs::path Zostava::Plugin(const std::string& meno, const std::map<std::string, std::string>& env) {
  std::string telo;
  for (const auto& [k, v] : env) telo += "export " + k + "=" + vUvodzovkach(v) + "\n";
  // exec replaces the shell, so the process the host started becomes the test plug-in itself, with
  // the host's arguments passed on.
  telo += "exec " + vUvodzovkach(TestPlugin()) + " \"$@\"\n";
  return Skript(meno, telo);
}

pluginy::Moznosti Zostava::Moznosti() const {
  auto m = pluginy::Predvolene();
  m.Log = loger_;
  m.Info = 10s;
  m.Identify = 10s;
  m.Op = 10s;
  m.Ping = 10s;
  m.PingInterval = 24h;
  m.Grace = 10s;
  m.PauzaRestartu = 10ms;
  return m;
}

std::unique_ptr<pluginy::Host> Zostava::Otvor(pluginy::Moznosti m) {
  auto h = pluginy::Host::Otvor(plugins_.string(), std::move(m));
  if (h) Zbieraj(*h);
  return h;
}

std::string Zostava::Log() const { return spolocne::CitajSubor(log_); }

std::size_t Zostava::PocetVLogu(std::string_view text) const {
  std::string l = Log();
  std::size_t n = 0;
  // Counts matches that do not overlap. The text must not be empty, or the position would never
  // advance.
  for (auto i = l.find(text); i != std::string::npos; i = l.find(text, i + text.size())) ++n;
  return n;
}

bool Zostava::CakajNaLog(std::string_view text, std::size_t pocet) const {
  return CakajNa([&] { return PocetVLogu(text) >= pocet; });
}

void Zostava::Zbieraj(pluginy::Host& h) {
  h.Odoberaj([this](const pluginy::Udalost& u) {
    std::lock_guard<std::mutex> z(mu_);
    udalosti_.push_back(u);
    cv_.notify_all();
  });
}

std::vector<pluginy::Udalost> Zostava::Udalosti() {
  std::lock_guard<std::mutex> z(mu_);
  return udalosti_;
}

bool Zostava::CakajNaUdalost(std::string_view typ, std::string_view meno) {
  std::unique_lock<std::mutex> z(mu_);
  // Events collected earlier count too, since the list is never cleared; the name may match either
  // the event or the state.
  return cv_.wait_for(z, 20s, [&] {
    for (const auto& u : udalosti_) {
      if (u.Typ == typ && (u.Udalost == meno || u.Stav == meno)) return true;
    }
    return false;
  });
}

}  // namespace pluginy_test
