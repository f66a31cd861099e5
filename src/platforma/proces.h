#pragma once
// Child processes. A process is described first (program, arguments, extra environment, which
// standard streams are piped back to us) and then started. Every child:
//   - gets standard input and output from pipes or /dev/null, standard error as pieces handed to
//     a function of ours (or /dev/null);
//   - runs in a session and process group of its own, without a controlling terminal;
//   - inherits no other descriptor of ours (listening sockets, database handles, other
//     children's pipes);
//   - dies with the host: it is forked from a thread that lives as long as the process, with
//     the parent-death signal set to SIGKILL (the signal follows the forking thread, not the
//     process), and a watcher (strazca.h) kills its process group when the host is gone;
//   - is killed as a whole group: Zabi, and the end of the leader, take the group with it.
// SIGPIPE is ignored in the host once the first process is described, so a write to a pipe
// whose reader is gone is an error (EPIPE), not the end of the host.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"

namespace platforma {

class Strazca;

class Proces {
 public:
  virtual ~Proces() = default;

  // Before Spusti. Entries "NAME=value" added after the base environment (the host's own); a
  // later entry overrides an earlier one of the same name.
  virtual void PridajProstredie(std::vector<std::string> zaznamy) = 0;
  // Standard input from a pipe: the write end, owned by the caller from now on.
  virtual zaklad::Vysledok<int> RuraVstupu() = 0;
  // Standard output into a pipe: the read end, owned by the caller from now on.
  virtual zaklad::Vysledok<int> RuraVystupu() = 0;
  // Standard output (when not piped) or standard error, handed over piece by piece from a
  // copying thread of the process object; Cakaj returns after the last piece.
  virtual void VystupDo(std::function<void(std::string_view)> f) = 0;
  virtual void ChybyDo(std::function<void(std::string_view)> f) = 0;

  // Starts the process; fails with "fork/exec <program>: <reason>" when it cannot run.
  virtual zaklad::Vysledok<void> Spusti() = 0;

  // After Spusti.
  virtual int Pid() const = 0;
  // Lets the watcher know the process's group, so that the group dies when the host does.
  virtual zaklad::Vysledok<void> PriradStrazcovi(std::shared_ptr<Strazca> strazca) = 0;
  // Waits until the process has ended; its group's leftovers are killed, the copying of its
  // output has finished. Success after exit status 0; else "exit status N" or "signal: <name>".
  virtual zaklad::Vysledok<void> Cakaj() = 0;
  // SIGKILL to the process's whole group; no effect once it has been waited for.
  virtual void Zabi() = 0;
};

// The process description of this platform: `program` with `argumenty` (argv[1...]).
std::unique_ptr<Proces> NovyProces(const std::string& program,
                                   const std::vector<std::string>& argumenty);

// Ignores SIGPIPE in this process (idempotent).
void IgnorujSigpipe();

}  // namespace platforma
