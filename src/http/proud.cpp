/*
 * Carries bytes between a connected socket and Beast, with errno results turned into error codes,
 * and bounds the chunk lines and trailers a peer can make the parser buffer. CitajTelo ties the
 * two halves together: it feeds buffered bytes to the parser, has PrekracujeKusky judge what the
 * parser left waiting, and only then reads more through citaj. The limit errors travel in the same
 * error code as socket errors, under a category of their own.
 */
#include "http/proud.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "http/soket.h"

namespace http::detail {

namespace {

class KategoriaKuskov : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zorvan.kusky"; }
  std::string message(int c) const override {
    switch (static_cast<ChybaKuskov>(c)) {
      case ChybaKuskov::riadok: return "http: chunk line too long";
      case ChybaKuskov::privesky: return "http: chunked trailer too large";
    }
    // Reached only for a number that is no ChybaKuskov value, since message accepts any int.
    return "http: chunked body";
  }
};

bool jeHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Categories are compared by identity, so every code must refer to this one static object. An
// error code of value 0 counts as success, which is why ChybaKuskov starts at 1.
boost::beast::error_code KodChyby(ChybaKuskov c) {
  static const KategoriaKuskov kategoria;
  return {static_cast<int>(c), kategoria};
}

bool PrekracujeKusky(std::string_view s, const LimityKuskov& l, boost::beast::error_code& ec) {
  // The line end of the previous chunk's data comes first.
  if (s.starts_with("\r\n")) s.remove_prefix(2);
  const std::size_t koniec = s.find("\r\n");
  // An unfinished line may hold riadok characters plus a lone "\r", so only riadok + 2 bytes prove
  // it too long. With 4096, 4097 bytes may still end in time and 4098 cannot.
  if (koniec == std::string_view::npos ? s.size() >= l.riadok + 2 : koniec > l.riadok) {
    ec = KodChyby(ChybaKuskov::riadok);
    return true;
  }
  if (koniec == std::string_view::npos) return false;
  // A complete line that still leaves the parser waiting opens the last chunk (size 0): its
  // trailer fields follow, up to an empty line.
  std::size_t i = 0;
  bool nula = true;
  while (i < koniec && jeHex(s[i])) nula = nula && s[i++] == '0';
  if (i == 0 || !nula) return false;
  // The trailer starts after the line's own "\r\n": for "0\r\n" koniec is 1, so bytes count from
  // index 3.
  if (s.size() - (koniec + 2) > l.privesky) {
    ec = KodChyby(ChybaKuskov::privesky);
    return true;
  }
  return false;
}

std::size_t Proud::citaj(void* data, std::size_t n, boost::beast::error_code& ec) {
  ec = {};
  // What has arrived is taken without waiting; only a read that must wait is announced.
  for (;;) {
    ssize_t k = Recv(fd_, data, n, MSG_DONTWAIT);
    if (k < 0 && errno == EINTR) continue;
    if (k > 0) {
      vycerpane_ = static_cast<std::size_t>(k) < n;
      return static_cast<std::size_t>(k);
    }
    // read_some skips empty buffers, so n is above 0 and a result of 0 can only mean that the peer
    // has finished sending.
    if (k == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = boost::beast::error_code(errno, boost::system::system_category());
      return 0;
    }
    break;
  }
  // Called once per read, outside the loop, so an interrupted or repeated wait is not announced
  // again.
  PredCakanim();
  for (;;) {
    if (termin_) {
      // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired. The cap below
      // keeps the value within poll's int; a longer wait just goes round the loop again.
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
    vycerpane_ = static_cast<std::size_t>(k) < n;
    return static_cast<std::size_t>(k);
  }
}

std::size_t Proud::zapis(const void* data, std::size_t n, boost::beast::error_code& ec) {
  ec = {};
  for (;;) {
    // May send fewer than n bytes; the caller continues from the count returned. Without
    // MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE, which ends the process by default,
    // instead of giving EPIPE. The deadline does not apply here.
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
