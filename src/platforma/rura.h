#pragma once
// The write end of a pipe to a child, shared by several writing threads. Each Pis writes its
// whole piece under one lock, so pieces of different callers never interleave, and gives up at
// its deadline, so a child that stops reading cannot block its writers for ever. A piece cut
// off by its deadline is finished by the next Pis before that one's own.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "zaklad/chyba.h"

namespace platforma {

// Tag: the deadline of a write passed.
struct ZapisVyprsal {};

class ZapisRura {
 public:
  using Hodiny = std::chrono::steady_clock;
  // Takes over `fd`, the write end of a pipe.
  explicit ZapisRura(int fd);
  ~ZapisRura();
  ZapisRura(const ZapisRura&) = delete;
  ZapisRura& operator=(const ZapisRura&) = delete;

  // Errors: "write |1: file already closed" after Zavri, "write |1: <reason>" from the system,
  // "write |1: i/o timeout" tagged ZapisVyprsal at the deadline.
  zaklad::Vysledok<void> Pis(std::string_view data, Hodiny::time_point termin);
  // Closes the pipe (the reader sees its end); a writer waiting for room gives up at once.
  void Zavri();

 private:
  std::mutex mu_;
  int fd_;
  int budik_;  // eventfd that wakes a waiting writer when the pipe is closed
  std::atomic<bool> zatvara_{false};
  std::string zvysok_;  // the cut-off tail of an earlier piece
};

// A descriptor closed when the object goes.
class Deskriptor {
 public:
  explicit Deskriptor(int fd = -1) : fd_(fd) {}
  ~Deskriptor();
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace platforma
