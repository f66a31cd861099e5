#pragma once
// Socket plumbing of the server: a blocking stream over a socket descriptor that Beast reads
// and writes, address texts, and whole writes of several pieces.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>

#include "zaklad/chyba.h"

namespace http::detail {

// "ip:port", with the IPv6 address in brackets.
std::string TextAdresy(const sockaddr* a);

// Sends every byte of the pieces (one system call when the socket takes them all); errno is
// kept on failure. No SIGPIPE: a peer that is gone shows as an error. `dalsie`: more follows at
// once, so a last partial segment waits for it instead of going out alone (MSG_MORE).
bool PosliVsetko(int fd, std::initializer_list<std::string_view> kusy, bool dalsie = false);

// What PosliZoSuboru achieved.
struct PoslaneZoSuboru {
  std::uint64_t poslane = 0;  // bytes that went out
  int chyba = 0;              // errno of the failure; 0 with fewer bytes: the file ended first
};

// Sends n bytes of the file `subor` from `offset` to the socket with sendfile(2), in the kernel
// and without a copy; the file's own offset is left as it was. The socket must block.
PoslaneZoSuboru PosliZoSuboru(int socket, int subor, std::uint64_t offset, std::uint64_t n);

// A blocking stream over a connected socket, in the shape Beast's synchronous read and write
// functions take. Reads may have a deadline (the request header's time limit).
class Proud {
 public:
  using Hodiny = std::chrono::steady_clock;
  explicit Proud(int fd) : fd_(fd) {}

  void NastavTermin(std::optional<Hodiny::time_point> t) { termin_ = t; }
  int Fd() const { return fd_; }

  template <class MB>
  std::size_t read_some(const MB& buffers, boost::beast::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return citaj(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MB>
  std::size_t read_some(const MB& buffers) {
    boost::beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class CB>
  std::size_t write_some(const CB& buffers, boost::beast::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() > 0) return zapis(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class CB>
  std::size_t write_some(const CB& buffers) {
    boost::beast::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::size_t citaj(void* data, std::size_t n, boost::beast::error_code& ec);
  std::size_t zapis(const void* data, std::size_t n, boost::beast::error_code& ec);

  int fd_;
  std::optional<Hodiny::time_point> termin_;
};

}  // namespace http::detail
