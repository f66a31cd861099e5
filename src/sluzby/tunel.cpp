#include "sluzby/tunel.h"

#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sluzby {

namespace {

constexpr std::size_t kKus = 64 << 10;

// Copies from `z` to `do_` until `z` ends or either side fails.
void kopiruj(int z, int do_) {
  auto buf = std::make_unique_for_overwrite<char[]>(kKus);
  for (;;) {
    ssize_t n = ::read(z, buf.get(), kKus);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (!http::detail::PosliVsetko(do_, {std::string_view(buf.get(), static_cast<std::size_t>(n))})) {
      return;
    }
  }
}

}  // namespace

void Prepajaj(http::Soket& dole, http::Soket& hore) {
  const int d = dole.Fd();
  const int h = hore.Fd();
  if (d < 0 || h < 0) return;
  // Whichever direction stops first ends the other: a blocked read or write returns at once.
  auto ukonci = [d, h] {
    ::shutdown(d, SHUT_RDWR);
    ::shutdown(h, SHUT_RDWR);
  };
  if (!http::detail::PosliVsetko(h, {dole.Precitane()}) ||
      !http::detail::PosliVsetko(d, {hore.Precitane()})) {
    ukonci();
    return;
  }
  std::thread nahor;
  try {
    nahor = std::thread([d, h, ukonci] {
      kopiruj(d, h);
      ukonci();
    });
  } catch (const std::system_error&) {
    ukonci();
    return;
  }
  kopiruj(h, d);
  ukonci();
  nahor.join();
}

}  // namespace sluzby
