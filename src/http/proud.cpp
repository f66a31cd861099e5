#include "http/proud.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

namespace http::detail {

std::size_t Proud::citaj(void* data, std::size_t n, boost::beast::error_code& ec) {
  ec = {};
  for (;;) {
    if (termin_) {
      auto zostava = std::chrono::ceil<std::chrono::milliseconds>(*termin_ - Hodiny::now()).count();
      if (zostava <= 0) {
        ec = boost::beast::error::timeout;
        return 0;
      }
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(zostava, 1 << 30)));
      if (r < 0) {
        if (errno == EINTR) continue;
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
      if (r == 0) continue;  // the loop sees the deadline passed
    }
    ssize_t k = ::recv(fd_, data, n, 0);
    if (k < 0) {
      if (errno == EINTR) continue;
      ec = boost::beast::error_code(errno, boost::system::system_category());
      return 0;
    }
    if (k == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    return static_cast<std::size_t>(k);
  }
}

std::size_t Proud::zapis(const void* data, std::size_t n, boost::beast::error_code& ec) {
  ec = {};
  for (;;) {
    ssize_t k = ::send(fd_, data, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      ec = boost::beast::error_code(errno, boost::system::system_category());
      return 0;
    }
    return static_cast<std::size_t>(k);
  }
}

}  // namespace http::detail
