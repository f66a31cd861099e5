// Arbitrary bytes as what a client sends to the HTTP server: request lines, header fields,
// bodies by length or in chunks with extensions and trailers, several requests on one
// connection. The bytes go to a real server on 127.0.0.1 over a connection of their own, whose
// sending side is then closed; the input is done when the server has closed it too. The
// handler reads the body of requests whose path starts with "/c" (whole, up to a limit) and of
// those under "/z" (its beginning); others leave it to the server to skip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "http/server.h"

namespace {

void obsluz(http::Odpoved& o, const http::Poziadavka& p) {
  if (p.cesta.starts_with("/c")) {
    auto t = p.CitajTelo(1 << 16);
    if (!t) {
      o.ZapisHlavicku(400);
      return;
    }
    (void)o.Zapis(*t);
    return;
  }
  if (p.cesta.starts_with("/z")) {
    auto t = p.CitajZaciatokTela(100);
    if (t && t->size() > 100) std::abort();
    (void)o.Zapis(t ? "ok" : "chyba");
    return;
  }
  (void)o.Zapis(p.cesta + "?" + p.Parameter("a") + " " + p.hlavicky.Hodnota("X"));
}

struct Beziaci {
  http::ObsluhaFunkcie obsluha{obsluz};
  http::Server server;
  int port = 0;

  Beziaci() : server(obsluha, limity()) {
    auto p = http::Posluchac::Pocuvaj("127.0.0.1", 0);
    if (!p) std::abort();
    port = p->Port();
    std::thread([this, p = std::move(*p)]() mutable { (void)server.Obsluhuj(std::move(p)); }).detach();
  }
  static http::MoznostiServera limity() {
    http::MoznostiServera m;
    m.maxHlavicka = 16384;  // small, so that inputs reach it
    return m;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Beziaci* s = new Beziaci();  // lives as long as the process
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(s->port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  // Sending and reading by turns: the server may answer before it has read everything.
  std::size_t poslane = 0;
  if (size == 0) ::shutdown(fd, SHUT_WR);
  bool zatvorene = false;
  char buf[65536];
  while (!zatvorene) {
    pollfd pf{fd, static_cast<short>(POLLIN | (poslane < size ? POLLOUT : 0)), 0};
    // A server that neither reads nor answers nor closes within a minute is stuck.
    if (::poll(&pf, 1, 60000) <= 0) std::abort();
    if (pf.revents & POLLIN) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      zatvorene = n <= 0;
    } else if (pf.revents & POLLOUT) {
      ssize_t n = ::send(fd, data + poslane, size - poslane, MSG_NOSIGNAL);
      if (n <= 0) {
        poslane = size;
      } else {
        poslane += static_cast<std::size_t>(n);
      }
      if (poslane == size) ::shutdown(fd, SHUT_WR);
    } else if (pf.revents & (POLLHUP | POLLERR)) {
      zatvorene = true;
    }
  }
  ::close(fd);
  return 0;
}
