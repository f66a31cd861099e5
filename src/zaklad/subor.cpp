/*
 * Reads whole files into memory, replaces files through a temporary file and a rename, and creates
 * chains of folders, all with plain POSIX calls. Failures come back as values built from errno, so
 * errno is saved before any cleanup call that could overwrite it. The replace depends on its
 * order: write, sync, close, rename.
 */
#include "zaklad/subor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zaklad {

namespace {

// Writes all bytes; false with errno set on failure.
bool zapisVsetko(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may accept only part of the data: of 10 bytes with 4 taken, the next call gets the
    // remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Vysledok<std::string> CitajSubor(const std::string& cesta) {
  int fd = ::open(cesta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Zlyhanie(ChybaCesty("open", cesta, errno));
  std::string obsah;
  struct stat st{};
  // The size is only a hint that spares reallocations. The loop below reads until end of file, so
  // a file that grows meanwhile does not break it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    obsah.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int kod = errno;
      ::close(fd);
      return Zlyhanie(ChybaCesty("read", cesta, kod));
    }
    if (n == 0) break;
    obsah.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return obsah;
}

Vysledok<void> ZapisAtomicky(const std::string& cesta, std::string_view obsah, mode_t prava,
                             std::string_view pripona) {
  std::string docasny = cesta + std::string(pripona);
  int fd = ::open(docasny.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, prava);
  if (fd < 0) return Zlyhanie(ChybaCesty("open", docasny, errno));
  // The code arrives by value, so close and unlink cannot change the error that is reported.
  auto zlyhaj = [&](std::string_view op, int kod) {
    ::close(fd);
    ::unlink(docasny.c_str());
    return Zlyhanie(ChybaCesty(op, docasny, kod));
  };
  if (!zapisVsetko(fd, obsah)) return zlyhaj("write", errno);
  // The data must be on disk before the rename makes it the file: otherwise a crash could leave
  // an empty file where the old one was.
  if (::fsync(fd) != 0 && errno != EINVAL) return zlyhaj("sync", errno);
  // zlyhaj does not fit from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int kod = errno;
    ::unlink(docasny.c_str());
    return Zlyhanie(ChybaCesty("close", docasny, kod));
  }
  if (::rename(docasny.c_str(), cesta.c_str()) != 0) {
    int kod = errno;
    ::unlink(docasny.c_str());
    return Zlyhanie(ChybaOS("rename " + docasny + " " + cesta, kod));
  }
  return {};
}

Vysledok<void> VytvorPriecinky(const std::string& cesta, mode_t prava) {
  struct stat st{};
  if (::stat(cesta.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Zlyhanie(ChybaCesty("mkdir", cesta, ENOTDIR));
  }
  // Trailing slashes would hide the parent from rfind: "a/b//" becomes "a/b", and the recursion
  // then makes "a" first.
  std::string p = cesta;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t lomka = p.rfind('/');
  if (lomka != std::string::npos && lomka > 0) {
    auto r = VytvorPriecinky(p.substr(0, lomka), prava);
    if (!r) return r;
  }
  if (::mkdir(p.c_str(), prava) != 0) {
    int kod = errno;
    // Someone else may have made it meanwhile.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Zlyhanie(ChybaCesty("mkdir", cesta, kod));
  }
  return {};
}

}  // namespace zaklad
