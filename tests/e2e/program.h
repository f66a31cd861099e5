#pragma once
// Helpers for tests that start the real zorvan3d program and talk HTTP to it.
//
//   e2e::Program z({"-server", "-port", std::to_string(e2e::VolnyPort()), "-data", dir.Cesta().string()});
//   auto url = z.PrvyRiadok();                 // the printed start URL, or nullopt on time-out
//   auto o = spolocne::Ziadaj(spolocne::Koren(*url) + "/info", "POST");   // spolocne/http_klient.h
//   EXPECT_EQ(o.status, 405);
//
// Each Program gets its own temporary LOCALAPPDATA (settings folder, plug-in log) unless the
// test sets LOCALAPPDATA itself, and no display (DISPLAY and WAYLAND_DISPLAY removed) unless
// the test sets DISPLAY; it is killed and reaped when the object goes out of scope.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include "spolocne/docasny_priecinok.h"
#include "spolocne/http_klient.h"

namespace e2e {

using namespace std::chrono_literals;

// The built program: $ZV_BUILD/zorvan3d.
std::string CestaProgramu();

// A TCP port on 127.0.0.1 that was free a moment ago (the system picked it and it was released
// again, so another process could take it in between; good enough for tests).
int VolnyPort();

// Holds a TCP port on 127.0.0.1 busy for as long as the object lives.
class ObsadenyPort {
 public:
  ObsadenyPort();
  ~ObsadenyPort();
  ObsadenyPort(const ObsadenyPort&) = delete;
  ObsadenyPort& operator=(const ObsadenyPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A running zorvan3d.
class Program {
 public:
  // Starts the program with the arguments. `prostredie` adds to (or replaces in) the test's
  // environment; a value of nullopt removes the variable. LOCALAPPDATA defaults to a temporary
  // folder of this object (see LocalAppData). `program` replaces the built program (a copy of
  // it elsewhere, with a plugins/ folder beside it).
  explicit Program(std::vector<std::string> argumenty,
                   std::map<std::string, std::optional<std::string>> prostredie = {},
                   std::string program = {});
  ~Program();  // kills the program (SIGKILL) when it still runs, and reaps it
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The first line of standard output without its newline; nullopt when none comes in time (or
  // the program ended without one).
  std::optional<std::string> PrvyRiadok(std::chrono::milliseconds limit = 20s);
  // Waits for the program to end; its exit status (128 + signal when killed), or nullopt on
  // time-out.
  std::optional<int> Cakaj(std::chrono::milliseconds limit = 20s);
  // Ends the program with SIGKILL and reaps it; its exit status.
  int Zabi();
  // Everything the program wrote so far. After Cakaj or Zabi, everything it wrote.
  std::string Stdout() const;
  std::string Stderr() const;
  pid_t Pid() const { return pid_; }
  // The LOCALAPPDATA the program got ("" when the test removed the variable).
  const std::string& LocalAppData() const { return localAppData_; }

 private:
  struct Vystup {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::string text;
    bool koniec = false;
  };
  static void citaj(int fd, Vystup& v);

  spolocne::DocasnyPriecinok docasny_;
  std::string localAppData_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  Vystup out_, err_;
  std::thread citacOut_, citacErr_;
};

// Runs a shell command line; its exit status (-1 when it did not end normally) and standard
// output.
std::pair<int, std::string> Spusti(const std::string& prikaz);

// The text in single quotes for a shell command line (quotes inside it kept).
std::string Uvodzovky(const std::string& s);

}  // namespace e2e
