// zv-bench-cad-fanout N ROUNDS (NAME SUB_URL PUB_URL BODY)...: event fan-out over Server-Sent
// Events. For each target it opens N event streams (GET SUB_URL), then, round by round and
// alternating between the targets, publishes one event (POST PUB_URL with BODY, in which every
// "{}" becomes a marker unique to the round) and times from the moment the publish request is
// sent until the last of the N streams has received the marker. Three warm-up rounds per target
// go first; every round checks that all N streams got the event. Prints one line per target:
// the median, 90th percentile and maximum in milliseconds.
//
// Only http:// URLs to a numeric IPv4 host. The server's reply to the publish request is read
// after the round's time was taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Hodiny = std::chrono::steady_clock;

struct Url {
  std::string host;
  int port = 0;
  std::string cesta;
};

Url rozober(const std::string& u) {
  Url r;
  std::string s = u.substr(u.find("://") + 3);
  auto lomka = s.find('/');
  std::string autorita = s.substr(0, lomka);
  r.cesta = lomka == std::string::npos ? "/" : s.substr(lomka);
  auto dvojbodka = autorita.find(':');
  r.host = autorita.substr(0, dvojbodka);
  r.port = std::atoi(autorita.c_str() + dvojbodka + 1);
  return r;
}

int spoj(const Url& u) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(u.port));
  ::inet_pton(AF_INET, u.host.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int jedna = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &jedna, sizeof jedna);
  return fd;
}

void posli(int fd, const std::string& s) {
  if (::send(fd, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) {
    std::perror("send");
    std::exit(1);
  }
}

struct Prud {
  int fd;
  std::string chvost;  // the last bytes read, so that a marker split between reads is found
  bool ma = false;
};

struct Ciel {
  std::string meno;
  Url sub, pub;
  std::string telo;
  std::vector<Prud> prudy;
  std::vector<double> ms;
};

// Reads what the streams have; counts those that now hold `znacka`.
int citaj(int ep, std::vector<Prud>& prudy, const std::string& znacka, int zvysok, Hodiny::time_point dokedy) {
  epoll_event e[256];
  char buf[65536];
  while (zvysok > 0) {
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(dokedy - Hodiny::now()).count());
    if (ms <= 0) break;
    int n = ::epoll_wait(ep, e, 256, ms);
    for (int i = 0; i < n; ++i) {
      Prud& p = prudy[e[i].data.u32];
      ssize_t k = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (k <= 0) continue;
      p.chvost.append(buf, static_cast<std::size_t>(k));
      if (!p.ma && !znacka.empty() && p.chvost.find(znacka) != std::string::npos) {
        p.ma = true;
        --zvysok;
      }
      if (p.chvost.size() > 256) p.chvost.erase(0, p.chvost.size() - 256);
    }
  }
  return zvysok;
}

bool kolo(Ciel& c, int ep, int cislo, bool zapis) {
  const std::string znacka = "zvb" + std::to_string(cislo) + "x";
  std::string telo = c.telo;
  for (auto i = telo.find("{}"); i != std::string::npos; i = telo.find("{}", i + znacka.size())) {
    telo.replace(i, 2, znacka);
  }
  for (auto& p : c.prudy) p.ma = false;
  std::string z = "POST " + c.pub.cesta + " HTTP/1.1\r\nHost: " + c.pub.host + ":" +
                  std::to_string(c.pub.port) +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(telo.size()) + "\r\n\r\n" + telo;
  int fd = spoj(c.pub);
  auto t0 = Hodiny::now();
  posli(fd, z);
  int zvysok = citaj(ep, c.prudy, znacka, static_cast<int>(c.prudy.size()), t0 + std::chrono::seconds(30));
  auto t1 = Hodiny::now();
  char buf[4096];
  std::string odpoved;
  for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;) odpoved.append(buf, static_cast<std::size_t>(k));
  ::close(fd);
  if (zvysok != 0) {
    std::fprintf(stderr, "%s: %d of %zu streams did not get round %d; publish answered: %.200s\n",
                 c.meno.c_str(), zvysok, c.prudy.size(), cislo, odpoved.c_str());
    return false;
  }
  if (zapis) c.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || (argc - 3) % 4 != 0) {
    std::fprintf(stderr, "usage: %s N ROUNDS (NAME SUB_URL PUB_URL BODY)...\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int kola = std::atoi(argv[2]);
  std::vector<Ciel> ciele;
  for (int i = 3; i + 3 < argc; i += 4) {
    ciele.push_back(Ciel{argv[i], rozober(argv[i + 1]), rozober(argv[i + 2]), argv[i + 3], {}, {}});
  }
  std::vector<int> epolly;
  for (auto& c : ciele) {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epolly.push_back(ep);
    for (int i = 0; i < n; ++i) {
      int fd = spoj(c.sub);
      posli(fd, "GET " + c.sub.cesta + " HTTP/1.1\r\nHost: " + c.sub.host + ":" +
                    std::to_string(c.sub.port) + "\r\nAccept: text/event-stream\r\n\r\n");
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u32 = static_cast<std::uint32_t>(i);
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
      c.prudy.push_back(Prud{fd, {}, false});
    }
    // Whatever a stream sends first (a snapshot, a greeting) is read away.
    citaj(ep, c.prudy, "", 1, Hodiny::now() + std::chrono::seconds(1));
  }
  int cislo = 0;
  for (std::size_t i = 0; i < ciele.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      if (!kolo(ciele[i], epolly[i], ++cislo, false)) return 1;
    }
  }
  for (int k = 0; k < kola; ++k) {
    for (std::size_t i = 0; i < ciele.size(); ++i) {
      if (!kolo(ciele[i], epolly[i], ++cislo, true)) return 1;
    }
  }
  for (auto& c : ciele) {
    std::sort(c.ms.begin(), c.ms.end());
    auto p = [&](double q) { return c.ms[std::min(c.ms.size() - 1, static_cast<std::size_t>(q * c.ms.size()))]; };
    std::printf("%s: %d streams, %zu rounds: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                c.meno.c_str(), n, c.ms.size(), p(0.5), p(0.9), c.ms.back());
  }
  return 0;
}
