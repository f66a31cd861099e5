/*
 * Gives several threads one pipe end to write to, with a deadline on each write and a close that
 * doesn't have to wait for a blocked writer. A write holds the lock for its whole length, waiting
 * for room included, so the closing side signals through an atomic flag and an eventfd before it
 * asks for that lock. Bytes cut off by a deadline are kept in the object and go out ahead of the
 * next piece.
 */
#include "platforma/rura.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platforma {

using zaklad::Chyba;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

Deskriptor::~Deskriptor() {
  if (fd_ >= 0) ::close(fd_);
}

ZapisRura::ZapisRura(int fd) : fd_(fd), budik_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Only this end of the pipe becomes non-blocking; the child's end is another open file.
  int f = ::fcntl(fd_, F_GETFL);
  if (f >= 0) ::fcntl(fd_, F_SETFL, f | O_NONBLOCK);
}

ZapisRura::~ZapisRura() {
  if (fd_ >= 0) ::close(fd_);
  if (budik_ >= 0) ::close(budik_);
}

// The order matters: a writer may be holding mu_ inside poll, so the flag and the eventfd come
// first and make it let go. Taking the lock first would mean waiting for that writer's deadline.
void ZapisRura::Zavri() {
  zatvara_ = true;
  if (budik_ >= 0) {
    std::uint64_t jedna = 1;
    ssize_t n = ::write(budik_, &jedna, sizeof jedna);
    (void)n;
  }
  std::lock_guard<std::mutex> z(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Vysledok<void> ZapisRura::Pis(std::string_view data, Hodiny::time_point termin) {
  std::lock_guard<std::mutex> z(mu_);
  auto zatvorena = [] { return Zlyhanie(Chyba("write |1: file already closed")); };
  // zatvara_ alone is set while Zavri still waits for the lock; fd_ is -1 once it has finished.
  if (fd_ < 0 || zatvara_) return zatvorena();
  // The tail of a piece cut off earlier goes first, then this one.
  std::string_view casti[2] = {zvysok_, data};
  bool nicZDat = true;
  for (int c = 0; c < 2; ++c) {
    std::string_view d = casti[c];
    std::size_t hotovo = 0;
    while (hotovo < d.size()) {
      ssize_t n = ::write(fd_, d.data() + hotovo, d.size() - hotovo);
      if (n > 0) {
        hotovo += static_cast<std::size_t>(n);
        if (c == 1) nicZDat = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        int e = errno;
        return Zlyhanie(zaklad::ChybaOS("write |1", e));
      }
      // Full: wait for room, the deadline, or the close.
      auto zostava = std::chrono::ceil<std::chrono::milliseconds>(termin - Hodiny::now());
      // Rounding up keeps a remainder of 0.4 ms at 1 ms, so poll sleeps instead of spinning with
      // 0; zero or less means the deadline has really passed.
      if (zostava.count() <= 0) {
        // What is kept depends on how far the write got. With 6 of 10 bytes of data written, the
        // last 4 are stored; with none written, nothing is stored and the caller may send the
        // piece again without doubling it. A timeout within the old tail only shortens that tail.
        if (c == 0) {
          zvysok_.erase(0, hotovo);
        } else if (!nicZDat) {
          zvysok_.assign(d.substr(hotovo));
        }
        return Zlyhanie(Chyba("write |1: i/o timeout").Oznac(ZapisVyprsal{}));
      }
      pollfd p[2] = {{fd_, POLLOUT, 0}, {budik_, POLLIN, 0}};
      int r = ::poll(p, budik_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(zostava.count(), 1 << 30)));
      if (r < 0 && errno != EINTR) return Zlyhanie(zaklad::ChybaOS("write |1", errno));
      // Checked before the next write; the eventfd is never read, so it stays readable once the
      // close has begun.
      if (zatvara_) return zatvorena();
    }
    if (c == 0) zvysok_.clear();
  }
  return {};
}

}  // namespace platforma
