#pragma once
// The watcher: a small process of its own that outlives the host by a moment. The host tells it
// the process group of every child it starts and forgets; when its pipe from the host reaches
// the end (the host exited, was killed, or closed the watcher), it kills every group it still
// knows with SIGKILL and exits. This reaches what the parent-death signal cannot: the processes
// a child started.
#include <memory>
#include <mutex>

#include "zaklad/chyba.h"

namespace platforma {

class Strazca {
 public:
  // Starts the watcher process.
  static zaklad::Vysledok<std::shared_ptr<Strazca>> Spusti();
  // Closes the pipe (the watcher kills the groups it still knows) and collects the watcher.
  ~Strazca();
  Strazca(const Strazca&) = delete;
  Strazca& operator=(const Strazca&) = delete;

  zaklad::Vysledok<void> Sleduj(int skupina);
  // A group that is gone: its number may be given to another process now.
  void Zabudni(int skupina);
  int Pid() const { return pid_; }

 private:
  Strazca(int pid, int fd) : pid_(pid), fd_(fd) {}
  zaklad::Vysledok<void> posli(int hodnota);
  int pid_;
  std::mutex mu_;
  int fd_;
};

}  // namespace platforma
