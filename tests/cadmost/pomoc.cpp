/*
 * Builds a bridge over a plug-in host behind a real HTTP server, and reads its event stream
 * through a plain socket. Received bytes collect in surove_; Status cuts the reply header off
 * them, rozkuskuj moves the contents of whole chunks to telo_, and Ramec cuts frames from there.
 * The header has to be gone before chunks are parsed, so Ramec calls Status first.
 */
#include "cadmost/pomoc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace cadmost_test {

Most::Most(const std::function<void(pluginy_test::Zostava&)>& pripravPluginy,
           const std::function<void(pluginy::Moznosti&)>& uprav) {
  pripravPluginy(z);
  auto m = z.Moznosti();
  if (uprav) uprav(m);
  h = z.Otvor(m);
  most = cadmost::Sluzba::Nova(h.get());
  obsluha = [this](http::Odpoved& o, const http::Poziadavka& r, const std::string& zvysok) {
    most->ServeHTTP(o, r, zvysok);
  };
  // The server comes last because it may serve as soon as it exists. It looks obsluha up on each
  // request, so a test can replace the handler later. The lambdas hold this, so the object must
  // not change its address.
  srv = std::make_unique<testhttp::BeziaciServer>([this](http::Odpoved& o, const http::Poziadavka& r) {
    std::string_view c = r.cesta;
    // Drops five characters: "/cad/udalosti" becomes "udalosti". The minimum matters for shorter
    // paths, as removing more than the view holds is undefined.
    c.remove_prefix(std::min(c.size(), std::string_view("/cad/").size()));
    obsluha(o, r, std::string(c));
  });
}

Most::~Most() {
  srv.reset();
  most.reset();
  h.reset();
}

void Most::Spusti(const std::string& id) {
  pluginy::Plugin* p = h->Najdi(id);
  // A failed ASSERT leaves only this function; the calling test runs on.
  ASSERT_NE(p, nullptr) << id;
  p->nastavZapnuty(true);
  auto r = p->Spusti();
  ASSERT_TRUE(r) << r.error().Text();
}

SseKlient::SseKlient(int port, const std::string& ciel, int okno) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, because the TCP window is settled during the handshake.
  if (okno > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &okno, sizeof okno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  std::string z = "GET " + ciel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nAccept: text/event-stream\r\n\r\n";
  (void)::send(fd_, z.data(), z.size(), MSG_NOSIGNAL);
}

SseKlient::~SseKlient() { Zavri(); }

void SseKlient::Zavri() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless, such as the destructor's after an explicit close, and makes
  // later reads fail at once.
  fd_ = -1;
}

bool SseKlient::citaj(std::chrono::steady_clock::time_point dokedy) {
  if (fd_ < 0) return false;
  auto zostava = std::chrono::duration_cast<std::chrono::milliseconds>(
      dokedy - std::chrono::steady_clock::now());
  if (zostava.count() < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(zostava.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  surove_.append(buf, static_cast<std::size_t>(n));
  return true;
}

int SseKlient::Status() {
  if (status_ >= 0) return status_;
  auto dokedy = std::chrono::steady_clock::now() + 10s;
  std::size_t k;
  while ((k = surove_.find("\r\n\r\n")) == std::string::npos) {
    // The 0 is remembered, so later calls return it without waiting again.
    if (!citaj(dokedy)) return status_ = 0;
  }
  hlavicka_ = surove_.substr(0, k + 4);
  surove_.erase(0, k + 4);
  status_ = std::atoi(hlavicka_.c_str() + std::strlen("HTTP/1.1 "));
  return status_;
}

// Moves every complete chunk from surove_ to telo_; false at the last chunk.
bool SseKlient::rozkuskuj() {
  while (true) {
    std::size_t k = surove_.find("\r\n");
    if (k == std::string::npos) return true;
    std::size_t dlzka = std::strtoul(surove_.c_str(), nullptr, 16);
    if (dlzka == 0) return false;
    // The chunk "5\r\nhello\r\n" needs 1 + 2 + 5 + 2 = 10 bytes; with fewer, nothing is moved
    // until more arrive.
    if (surove_.size() < k + 2 + dlzka + 2) return true;
    telo_.append(surove_, k + 2, dlzka);
    surove_.erase(0, k + 2 + dlzka + 2);
  }
}

std::optional<std::string> SseKlient::Ramec(std::chrono::milliseconds limit) {
  if (Status() != 200) return std::nullopt;
  auto dokedy = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Unpacks before reading, since one read can bring several frames. A frame already complete is
    // returned even when the last chunk has been seen.
    bool dalej = rozkuskuj();
    if (std::size_t k = telo_.find("\n\n"); k != std::string::npos) {
      std::string r = telo_.substr(0, k + 2);
      telo_.erase(0, k + 2);
      return r;
    }
    if (!dalej || !citaj(dokedy)) return std::nullopt;
  }
}

}  // namespace cadmost_test
