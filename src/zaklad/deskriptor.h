#pragma once
// The owner of one file descriptor: it is closed when the owner is destroyed or given another.
//
//   zaklad::Deskriptor d(::open(cesta, O_RDONLY | O_CLOEXEC));
//   if (!d) return ...;              // -1: nothing is owned
//   ::pread(d.Fd(), ...);
//   int f = d.Uvolni();              // the caller owns it from now on
#include <unistd.h>

#include <utility>

namespace zaklad {

class Deskriptor {
 public:
  Deskriptor() = default;
  explicit Deskriptor(int fd) noexcept : fd_(fd) {}
  Deskriptor(Deskriptor&& d) noexcept : fd_(d.Uvolni()) {}
  Deskriptor& operator=(Deskriptor&& d) noexcept {
    if (this != &d) Nastav(d.Uvolni());
    return *this;
  }
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  ~Deskriptor() { Zatvor(); }

  int Fd() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it; the owner is empty after.
  int Uvolni() noexcept { return std::exchange(fd_, -1); }
  // Closes what is owned and takes `fd` instead.
  void Nastav(int fd) noexcept {
    int stary = std::exchange(fd_, fd);
    // Not retried on EINTR: on Linux the descriptor is released even then.
    if (stary >= 0) ::close(stary);
  }
  void Zatvor() noexcept { Nastav(-1); }

 private:
  int fd_ = -1;
};

}  // namespace zaklad
