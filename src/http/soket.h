#pragma once
// Sockets: a raw connection handed over out of HTTP (protocol upgrades), and the plumbing the
// server and the client share: address texts, whole writes of several pieces, file sends.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zaklad/kontext.h"

namespace http {

// A raw connection taken out of HTTP: from the server's response writer (Odpoved::Prevezmi,
// after a handler answers an upgrade itself) or from the client after a 101 reply
// (OdpovedKlienta::Prevezmi). The socket is closed with the object.
//
// Shutdown: a Soket never outlives its origin's end unnoticed. Kontext() ends, and the socket
// is shut down in both directions (blocked reads and writes on Fd() return at once), when
//   - the server that handed it over is closed (Server::Zavri, also its destructor), or
//   - the client request's cancellation token it came from ends,
// and when Zatvor is called. So a relay that copies between two Sokets until one side ends
// can never hold up a server's shutdown.
class Soket {
 public:
  // Takes `fd`; `precitane` are bytes already read from it past the HTTP header; the socket is
  // shut down when `rodic` ends.
  Soket(int fd, std::string precitane, const zaklad::Kontext& rodic);
  Soket(Soket&&) noexcept;
  Soket& operator=(Soket&&) noexcept;
  ~Soket();  // closes

  // The socket; -1 after Zatvor.
  int Fd() const;
  // What arrived past the HTTP header before the hand-over: the first bytes of the new protocol.
  const std::string& Precitane() const { return precitane_; }
  // Ends when the socket is shut down by its origin's end or closed.
  const zaklad::Kontext& Kontext() const;
  // Closes the socket now (the peer sees the end); ends Kontext().
  void Zatvor();
  // Gives the socket up without closing it: the caller owns it, the origin's end no longer
  // reaches it, and Kontext() ends.
  int Uvolni();

  struct Stav;

 private:
  std::shared_ptr<Stav> stav_;
  std::string precitane_;
};

namespace detail {

// recv(2) and sendmsg(2) straight to the kernel. The C library's own wrappers are cancellation
// points: in a program with threads each call first and last updates the thread's cancellation
// state, two atomic writes to a line the kernel's work has pushed out of the cache. No thread
// here is ever cancelled, and these calls carry every request.
inline ssize_t Recv(int fd, void* b, std::size_t n, int priznaky) {
  return ::syscall(SYS_recvfrom, fd, b, n, priznaky, nullptr, nullptr);
}
inline ssize_t Sendmsg(int fd, const msghdr* m, int priznaky) { return ::syscall(SYS_sendmsg, fd, m, priznaky); }

// "ip:port", with the IPv6 address in brackets.
std::string TextAdresy(const sockaddr* a);

// Sends every byte of the pieces (one system call when the socket takes them all); errno is
// kept on failure. No SIGPIPE: a peer that is gone shows as an error. `dalsie`: more follows at
// once, so a last partial segment waits for it instead of going out alone (MSG_MORE).
bool PosliVsetko(int fd, std::initializer_list<std::string_view> kusy, bool dalsie = false);

// What PosliZoSuboru and PosliZoSoketu achieved.
struct Poslane {
  std::uint64_t poslane = 0;  // bytes that went out
  int chyba = 0;              // errno of the failure; 0 with fewer bytes: the source ended first
  bool zoZdroja = false;      // the failure was reading the source, not writing the socket
};

// Sends n bytes of the file `subor` from `offset` to the socket with sendfile(2), in the kernel
// and without a copy; the file's own offset is left as it was. The socket must block.
Poslane PosliZoSuboru(int socket, int subor, std::uint64_t offset, std::uint64_t n);

// Sends the next n bytes that arrive on the connected socket `zdroj` to the socket with
// splice(2) through a pipe, in the kernel: the bytes never pass through the program. Both sockets must block. Nothing is read from `zdroj` when it fails at once with
// EINVAL (a descriptor splice does not take): the caller then copies.
Poslane PosliZoSoketu(int socket, int zdroj, std::uint64_t n);

}  // namespace detail

}  // namespace http
