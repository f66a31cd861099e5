/*
 * Moves bytes over a blocking socket and turns failed system calls into results the caller can
 * test. Proud's read_some and write_some pass their first non-empty buffer to citaj or zapis,
 * which return after one successful transfer, possibly a short one, and report failure through ec.
 * PosliVsetko instead loops until all pieces are out, leaving the reason for a failure in errno.
 * Calls interrupted by a signal are repeated.
 */
#include "http/spojenie.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

namespace http::detail {

std::string TextAdresy(const sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
    ::inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(v4->sin_port));
  }
  if (a->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, ntohs(v6->sin6_port));
  }
  return "?";
}

bool PosliVsetko(int fd, std::initializer_list<std::string_view> kusy) {
  std::vector<iovec> v;
  v.reserve(kusy.size());
  for (auto k : kusy) {
    // Empty pieces are dropped, so a list with nothing to send returns true without a system call.
    if (!k.empty()) v.push_back(iovec{const_cast<char*>(k.data()), k.size()});
  }
  std::size_t i = 0;
  while (i < v.size()) {
    msghdr m{};
    m.msg_iov = v.data() + i;
    m.msg_iovlen = v.size() - i;
    ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto zvysok = static_cast<std::size_t>(n);
    // Skips the pieces that went out whole, then trims the one cut short: with pieces of 5 and 10
    // bytes and n = 8, the second resumes at offset 3 with 7 left.
    while (i < v.size() && zvysok >= v[i].iov_len) {
      zvysok -= v[i].iov_len;
      i++;
    }
    if (i < v.size()) {
      v[i].iov_base = static_cast<char*>(v[i].iov_base) + zvysok;
      v[i].iov_len -= zvysok;
    }
  }
  return true;
}

std::size_t Proud::citaj(void* data, std::size_t n, boost::beast::error_code& ec) {
  ec = {};
  for (;;) {
    if (termin_) {
      // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired. The deadline
      // is absolute: retries don't extend it.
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
    // read_some never passes an empty buffer, so zero means the peer ended its side.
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
