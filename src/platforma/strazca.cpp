#include "platforma/strazca.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platforma/proces.h"

namespace platforma {

using zaklad::Vysledok;
using zaklad::Zlyhanie;

namespace {

constexpr int kNajviacSkupin = 4096;

// The watcher's own loop, in the forked child: only system calls, no allocation. Records from
// the host are 32-bit numbers: a positive one is a group to watch, a negative one a group that
// is gone.
[[noreturn]] void strazenie(int fd) {
  // The pipe goes to 0; nothing else of the host stays open here, or the watcher would keep
  // the children's pipes (and sockets) alive.
  if (fd != 0) {
    ::dup2(fd, 0);
  }
#ifdef SYS_close_range
  ::syscall(SYS_close_range, 1U, ~0U, 0U);
#else
  for (int i = 1; i < 65536; ++i) ::close(i);
#endif
  // Signals of the terminal (Ctrl-C) go to the host's process group, not here.
  ::setsid();
  sigset_t prazdna;
  sigemptyset(&prazdna);
  ::sigprocmask(SIG_SETMASK, &prazdna, nullptr);

  static int skupiny[kNajviacSkupin];
  int pocet = 0;
  unsigned char buf[4 * 256];
  std::size_t mam = 0;
  while (true) {
    ssize_t n = ::read(0, buf + mam, sizeof buf - mam);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    mam += static_cast<std::size_t>(n);
    std::size_t i = 0;
    for (; i + 4 <= mam; i += 4) {
      std::int32_t v;
      __builtin_memcpy(&v, buf + i, 4);
      if (v > 0) {
        if (pocet < kNajviacSkupin) skupiny[pocet++] = v;
      } else if (v < 0) {
        for (int k = 0; k < pocet; ++k) {
          if (skupiny[k] == -v) {
            skupiny[k] = skupiny[--pocet];
            break;
          }
        }
      }
    }
    for (std::size_t k = i; k < mam; ++k) buf[k - i] = buf[k];
    mam -= i;
  }
  for (int k = 0; k < pocet; ++k) ::kill(-skupiny[k], SIGKILL);
  ::_exit(0);
}

}  // namespace

Vysledok<std::shared_ptr<Strazca>> Strazca::Spusti() {
  IgnorujSigpipe();
  int f[2];
  if (::pipe2(f, O_CLOEXEC) != 0) return Zlyhanie(zaklad::ChybaOS("pipe", errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(f[0]);
    ::close(f[1]);
    return Zlyhanie(zaklad::ChybaOS("fork", e));
  }
  if (pid == 0) strazenie(f[0]);
  ::close(f[0]);
  return std::shared_ptr<Strazca>(new Strazca(pid, f[1]));
}

Strazca::~Strazca() {
  {
    std::lock_guard<std::mutex> z(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int stav;
  while (::waitpid(pid_, &stav, 0) < 0 && errno == EINTR) {
  }
}

Vysledok<void> Strazca::posli(int hodnota) {
  std::int32_t v = hodnota;
  std::lock_guard<std::mutex> z(mu_);
  if (fd_ < 0) return Zlyhanie(zaklad::Chyba("strážca je zatvorený"));
  while (true) {
    ssize_t n = ::write(fd_, &v, sizeof v);  // 4 bytes on a pipe: written whole or not at all
    if (n == sizeof v) return {};
    if (n < 0 && errno == EINTR) continue;
    return Zlyhanie(zaklad::ChybaOS("strážca", n < 0 ? errno : EIO));
  }
}

Vysledok<void> Strazca::Sleduj(int skupina) {
  if (skupina <= 0) return Zlyhanie(zaklad::Chyba("neplatná skupina procesov"));
  return posli(skupina);
}

void Strazca::Zabudni(int skupina) {
  if (skupina > 0) (void)posli(-skupina);
}

}  // namespace platforma
