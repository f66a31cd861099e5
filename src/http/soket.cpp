#include "http/soket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "zaklad/deskriptor.h"

namespace http {

namespace detail {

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

bool PosliVsetko(int fd, std::initializer_list<std::string_view> kusy, bool dalsie) {
  // The writers pass a handful of pieces: they go on the stack.
  constexpr std::size_t kNaZasobniku = 8;
  iovec naZasobniku[kNaZasobniku];
  std::vector<iovec> velke;
  iovec* v = naZasobniku;
  if (kusy.size() > kNaZasobniku) {
    velke.resize(kusy.size());
    v = velke.data();
  }
  std::size_t pocet = 0;
  for (auto k : kusy) {
    if (!k.empty()) v[pocet++] = iovec{const_cast<char*>(k.data()), k.size()};
  }
  std::size_t i = 0;
  while (i < pocet) {
    msghdr m{};
    m.msg_iov = v + i;
    m.msg_iovlen = pocet - i;
    ssize_t n = Sendmsg(fd, &m, MSG_NOSIGNAL | (dalsie ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto zvysok = static_cast<std::size_t>(n);
    while (i < pocet && zvysok >= v[i].iov_len) {
      zvysok -= v[i].iov_len;
      i++;
    }
    if (i < pocet) {
      v[i].iov_base = static_cast<char*>(v[i].iov_base) + zvysok;
      v[i].iov_len -= zvysok;
    }
  }
  return true;
}

namespace {

// sendfile(2) has no MSG_NOSIGNAL. The first file sent makes the process ignore SIGPIPE, when
// nothing else was set for it: a gone peer then shows as EPIPE alone, as with send, at no cost
// per call. A program that handles SIGPIPE itself keeps its handler; there, while sendfile runs,
// SIGPIPE is held back on the thread and the one a gone peer raised is taken off again.
bool sigpipeIgnorovany() {
  static const bool ignorovany = [] {
    struct sigaction s {};
    if (::sigaction(SIGPIPE, nullptr, &s) != 0) return false;
    if ((s.sa_flags & SA_SIGINFO) != 0) return false;
    if (s.sa_handler == SIG_IGN) return true;
    if (s.sa_handler != SIG_DFL) return false;
    s.sa_handler = SIG_IGN;
    return ::sigaction(SIGPIPE, &s, nullptr) == 0;
  }();
  return ignorovany;
}

class BezSigpipe {
 public:
  BezSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &stara_);
  }
  ~BezSigpipe() { pthread_sigmask(SIG_SETMASK, &stara_, nullptr); }
  BezSigpipe(const BezSigpipe&) = delete;
  BezSigpipe& operator=(const BezSigpipe&) = delete;

  // After EPIPE. A thread that held SIGPIPE back itself keeps what is pending: it cannot be
  // told from a signal it was sent.
  void ZahodPrijaty() {
    if (sigismember(&stara_, SIGPIPE) == 1) return;
    sigset_t cakajuce;
    if (sigpending(&cakajuce) != 0 || sigismember(&cakajuce, SIGPIPE) != 1) return;
    timespec nula{};
    while (sigtimedwait(&pipe_, nullptr, &nula) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t stara_;
};

}  // namespace

Poslane PosliZoSuboru(int socket, int subor, std::uint64_t offset, std::uint64_t n) {
  // One call may move at most this much; a blocking socket usually takes it all at once.
  constexpr std::uint64_t kNaVolanie = 1u << 30;
  std::optional<BezSigpipe> bezSignalu;
  if (!sigpipeIgnorovany()) bezSignalu.emplace();
  Poslane v;
  while (v.poslane < n) {
    auto od = static_cast<off_t>(offset + v.poslane);
    ssize_t k = ::sendfile(socket, subor, &od, static_cast<std::size_t>(std::min(n - v.poslane, kNaVolanie)));
    if (k < 0) {
      if (errno == EINTR) continue;
      v.chyba = errno;
      if (v.chyba == EPIPE && bezSignalu) bezSignalu->ZahodPrijaty();
      return v;
    }
    if (k == 0) return v;
    v.poslane += static_cast<std::uint64_t>(k);
  }
  return v;
}

namespace {

// The pipe a splice goes through, for one call: as large as the system lets an unprivileged
// program make it (fewer calls per byte), closed after.
class Rura {
 public:
  Rura() {
    int f[2];
    if (::pipe2(f, O_CLOEXEC) != 0) return;
    citanie_.Nastav(f[0]);
    zapis_.Nastav(f[1]);
    int v = ::fcntl(f[1], F_SETPIPE_SZ, 1 << 20);
    if (v < 0) v = ::fcntl(f[1], F_GETPIPE_SZ);
    velkost_ = v > 0 ? static_cast<std::size_t>(v) : 65536;
  }
  explicit operator bool() const { return static_cast<bool>(zapis_); }
  int Citanie() const { return citanie_.Fd(); }
  int Zapis() const { return zapis_.Fd(); }
  std::size_t Velkost() const { return velkost_; }

 private:
  zaklad::Deskriptor citanie_, zapis_;
  std::size_t velkost_ = 0;
};

}  // namespace

Poslane PosliZoSoketu(int socket, int zdroj, std::uint64_t n) {
  Rura rura;
  Poslane v;
  if (!rura) {
    v.chyba = EINVAL;  // no pipe now (out of descriptors): the caller copies instead
    return v;
  }
  // A splice into a socket raises SIGPIPE as sendfile does.
  std::optional<BezSigpipe> bezSignalu;
  if (!sigpipeIgnorovany()) bezSignalu.emplace();
  std::size_t vRure = 0;
  while (v.poslane < n) {
    if (vRure == 0) {
      const auto kolko = static_cast<std::size_t>(std::min<std::uint64_t>(n - v.poslane, rura.Velkost()));
      ssize_t k = ::splice(zdroj, nullptr, rura.Zapis(), nullptr, kolko, SPLICE_F_MOVE);
      if (k < 0) {
        if (errno == EINTR) continue;
        v.chyba = errno;
        v.zoZdroja = !(errno == EINVAL && v.poslane == 0);
        break;
      }
      if (k == 0) break;  // the source ended
      vRure = static_cast<std::size_t>(k);
    }
    const bool dalsie = v.poslane + vRure < n;
    ssize_t m = ::splice(rura.Citanie(), nullptr, socket, nullptr, vRure, SPLICE_F_MOVE | (dalsie ? SPLICE_F_MORE : 0));
    if (m <= 0) {
      if (m < 0 && errno == EINTR) continue;
      v.chyba = m < 0 ? errno : EPIPE;
      if (v.chyba == EPIPE && bezSignalu) bezSignalu->ZahodPrijaty();
      break;
    }
    vRure -= static_cast<std::size_t>(m);
    v.poslane += static_cast<std::uint64_t>(m);
  }
  return v;
}

}  // namespace detail

// The descriptor and the origin's callback that shuts it down share one lock: the callback never
// touches a descriptor number that Zatvor has already given back to the system. The socket's
// own token is made only when it is asked for: most sockets (the client's, one per request)
// are never asked, and a token costs more than the socket's work.
struct Soket::Stav {
  std::mutex mu;
  zaklad::Deskriptor fd;
  // fd's number for the owner's reads without the lock (asked for on every request); -1 once
  // the socket is closed or given up.
  std::atomic<int> cislo{-1};
  zaklad::Kontext rodic = zaklad::Kontext::Pozadie();
  std::uint64_t priKonci = 0;
  std::optional<zaklad::Kontext> vlastny;
  bool skoncene = false;  // closed or given up
};

Soket::Soket(int fd, std::string precitane, const zaklad::Kontext& rodic)
    : stav_(std::make_shared<Stav>()), precitane_(std::move(precitane)) {
  stav_->fd.Nastav(fd);
  stav_->cislo.store(fd, std::memory_order_relaxed);
  stav_->rodic = rodic;
  stav_->priKonci = rodic.PriKonci(
      [](void* p) {
        Stav& s = *static_cast<Stav*>(p);
        std::lock_guard<std::mutex> z(s.mu);
        if (s.fd) ::shutdown(s.fd.Fd(), SHUT_RDWR);
      },
      stav_);
}

Soket::Soket(Soket&&) noexcept = default;

Soket& Soket::operator=(Soket&& s) noexcept {
  if (this != &s) {
    Zatvor();
    stav_ = std::move(s.stav_);
    precitane_ = std::move(s.precitane_);
  }
  return *this;
}

Soket::~Soket() { Zatvor(); }

const zaklad::Kontext& Soket::Kontext() const {
  static const zaklad::Kontext skonceny = [] {
    auto k = zaklad::Kontext::SoZrusenim(zaklad::Kontext::Pozadie());
    k.Zrus();
    return k;
  }();
  if (!stav_) return skonceny;
  std::lock_guard<std::mutex> z(stav_->mu);
  if (!stav_->vlastny) {
    // A child of the origin's token: it ends with the origin, and here with the socket.
    stav_->vlastny = zaklad::Kontext::SoZrusenim(stav_->rodic);
    if (stav_->skoncene) stav_->vlastny->Zrus();
  }
  return *stav_->vlastny;
}

namespace {

// Detaches the socket from its origin and ends its own token; `zatvor`: the descriptor is
// closed, else given to the caller. Once is enough: a socket given up or closed is destroyed
// later without going through it again.
int skonci(Soket::Stav& s, bool zatvor) {
  if (s.skoncene) return -1;  // written only here, by the owner (under the lock, for Kontext())
  s.rodic.ZrusPriKonci(s.priKonci);
  int fd = -1;
  std::optional<zaklad::Kontext> vlastny;
  {
    std::lock_guard<std::mutex> z(s.mu);
    s.cislo.store(-1, std::memory_order_relaxed);
    if (zatvor) {
      s.fd.Zatvor();
    } else {
      fd = s.fd.Uvolni();
    }
    s.skoncene = true;
    vlastny = s.vlastny;
  }
  if (vlastny) vlastny->Zrus();
  return fd;
}

}  // namespace

int Soket::Uvolni() { return stav_ ? skonci(*stav_, false) : -1; }

int Soket::Fd() const { return stav_ ? stav_->cislo.load(std::memory_order_relaxed) : -1; }

void Soket::Zatvor() {
  if (stav_) skonci(*stav_, true);
}

}  // namespace http
