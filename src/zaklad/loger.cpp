#include "zaklad/loger.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace zaklad {

std::shared_ptr<Loger> Loger::Zahod() { return std::shared_ptr<Loger>(new Loger()); }

std::shared_ptr<Loger> Loger::NaDeskriptor(int fd) {
  auto l = std::shared_ptr<Loger>(new Loger());
  l->fd_ = fd;
  return l;
}

std::shared_ptr<Loger> Loger::NaProud(std::FILE* proud) {
  auto l = std::shared_ptr<Loger>(new Loger());
  l->proud_ = proud;
  return l;
}

Loger::~Loger() {
  if (fd_ >= 0) ::close(fd_);
}

void Loger::Pis(std::string_view riadok) {
  if (Zahadzuje()) return;
  std::string text = PredponaLogu();
  text.append(riadok);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard<std::mutex> z(mu_);
  if (proud_ != nullptr) {
    std::fwrite(text.data(), 1, text.size(), proud_);
    std::fflush(proud_);
    return;
  }
  // One write per line keeps lines whole when the file is shared (O_APPEND).
  std::size_t hotovo = 0;
  while (hotovo < text.size()) {
    ssize_t n = ::write(fd_, text.data() + hotovo, text.size() - hotovo);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a log that cannot be written is not worth failing the caller for
    }
    hotovo += static_cast<std::size_t>(n);
  }
}

std::string PredponaLogu() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

}  // namespace zaklad
