#include "http/server.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <list>
#include <poll.h>
#include <set>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <fmt/format.h>

#include "http/proud.h"
#include "http/parser.h"
#include "http/ramec.h"
#include "http/soket.h"
#include "http/zasoba.h"
#include "zaklad/cas.h"
#include "zaklad/deskriptor.h"
#include "zaklad/text.h"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using detail::PosliVsetko;
using zaklad::Kontext;
using zaklad::Zlyhanie;

// ---------------------------------------------------------------------------------------------
// Listener

struct Posluchac::Impl {
  zaklad::Deskriptor fd;
  int port = 0;
  std::string adresa;
};

Posluchac::Posluchac(std::unique_ptr<Impl> i) : impl_(std::move(i)) {}
Posluchac::Posluchac(Posluchac&&) noexcept = default;
Posluchac& Posluchac::operator=(Posluchac&&) noexcept = default;
Posluchac::~Posluchac() = default;
int Posluchac::Port() const { return impl_->port; }
const std::string& Posluchac::Adresa() const { return impl_->adresa; }

Vysledok<Posluchac> Posluchac::Pocuvaj(const std::string& adresa, int port) {
  std::string hostitel = adresa.find(':') != std::string::npos ? "[" + adresa + "]" : adresa;
  std::string popis = fmt::format("listen tcp {}:{}", hostitel, port);
  if (port < 0 || port > 65535) {
    return Zlyhanie(zaklad::Chybaf("{}: address {}: invalid port", popis, port));
  }

  sockaddr_storage ss{};
  socklen_t dlzka = 0;
  bool lenV6 = false;
  if (adresa.empty()) {
    // Every interface: IPv6 with IPv4 mapped in, or plain IPv4 where IPv6 is missing.
    int skusobny = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (skusobny >= 0) {
      ::close(skusobny);
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      a->sin6_port = htons(static_cast<std::uint16_t>(port));
      dlzka = sizeof(sockaddr_in6);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_ANY);
      a->sin_port = htons(static_cast<std::uint16_t>(port));
      dlzka = sizeof(sockaddr_in);
    }
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, adresa.c_str(), &a4->sin_addr) == 1) {
      a4->sin_family = AF_INET;
      a4->sin_port = htons(static_cast<std::uint16_t>(port));
      dlzka = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, adresa.c_str(), &a6->sin6_addr) == 1) {
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(static_cast<std::uint16_t>(port));
      dlzka = sizeof(sockaddr_in6);
      lenV6 = true;
    } else {
      addrinfo rada{};
      rada.ai_family = AF_UNSPEC;
      rada.ai_socktype = SOCK_STREAM;
      rada.ai_flags = AI_PASSIVE;
      addrinfo* vysledok = nullptr;
      int r = ::getaddrinfo(adresa.c_str(), nullptr, &rada, &vysledok);
      if (r != 0 || vysledok == nullptr) {
        return Zlyhanie(zaklad::Chybaf("{}: lookup {}: {}", popis, adresa,
                                       r == EAI_SYSTEM ? zaklad::TextErrno(errno) : ::gai_strerror(r)));
      }
      // IPv4 first, as a loopback name is meant for the usual loopback address.
      const addrinfo* vyber = vysledok;
      for (const addrinfo* i = vysledok; i != nullptr; i = i->ai_next) {
        if (i->ai_family == AF_INET) {
          vyber = i;
          break;
        }
      }
      std::memcpy(&ss, vyber->ai_addr, vyber->ai_addrlen);
      dlzka = vyber->ai_addrlen;
      ::freeaddrinfo(vysledok);
      if (ss.ss_family == AF_INET) {
        a4->sin_port = htons(static_cast<std::uint16_t>(port));
      } else {
        a6->sin6_port = htons(static_cast<std::uint16_t>(port));
        lenV6 = true;
      }
    }
  }

  auto impl = std::make_unique<Impl>();
  impl->fd.Nastav(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->fd) return Zlyhanie(zaklad::ChybaOS(popis + ": socket", errno));
  const int fd = impl->fd.Fd();
  int jedna = 1, nula = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &jedna, sizeof jedna);
  if (ss.ss_family == AF_INET6) {
    int v6only = lenV6 ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, lenV6 ? &v6only : &nula, sizeof(int));
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), dlzka) != 0) {
    return Zlyhanie(zaklad::ChybaOS(popis + ": bind", errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    return Zlyhanie(zaklad::ChybaOS(popis + ": listen", errno));
  }
  sockaddr_storage skutocna{};
  socklen_t sd = sizeof skutocna;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&skutocna), &sd);
  impl->adresa = detail::TextAdresy(reinterpret_cast<sockaddr*>(&skutocna));
  impl->port = skutocna.ss_family == AF_INET6
                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&skutocna)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&skutocna)->sin_port);
  return Posluchac(std::move(impl));
}

// ---------------------------------------------------------------------------------------------
// Watching connections: a peer that closes its side ends the context of the request its
// connection is serving (a handler waiting for events learns of it). Each connection's socket is
// watched for its whole life, so serving a request costs no system call here.

namespace {

struct StavSpojenia {
  std::mutex mu;
  std::optional<Kontext> poziadavka;  // the request being served
  bool zatvorene = false;            // the peer has closed its side
};

class Strazca {
 public:
  static Strazca& Jeden() {
    static Strazca* s = new Strazca();  // lives as long as the process: sockets end at any time
    return *s;
  }

  void Sleduj(int fd, std::shared_ptr<StavSpojenia> stav) {
    std::lock_guard<std::mutex> z(mu_);
    if (ep_ < 0) return;
    std::uint64_t gen = ++generacia_ & 0xFFFFFFFFu;
    epoll_event e{};
    // Edge-triggered: the close is reported once, not for as long as it lasts.
    e.events = EPOLLRDHUP | EPOLLET;
    e.data.u64 = (gen << 32) | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e) != 0) return;
    sledovane_.insert_or_assign(fd, Polozka{gen, std::move(stav)});
    if (!bezi_) {
      bezi_ = true;
      std::thread([this] { slucka(); }).detach();
    }
  }

  void Prestan(int fd) {
    std::lock_guard<std::mutex> z(mu_);
    auto it = sledovane_.find(fd);
    if (it == sledovane_.end()) return;
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    sledovane_.erase(it);
  }

 private:
  struct Polozka {
    std::uint64_t gen;
    std::shared_ptr<StavSpojenia> stav;
  };

  Strazca() : ep_(::epoll_create1(EPOLL_CLOEXEC)) {}

  void slucka() {
    epoll_event udalosti[64];
    for (;;) {
      int n = ::epoll_wait(ep_, udalosti, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::vector<std::shared_ptr<StavSpojenia>> zatvorene;
      {
        std::lock_guard<std::mutex> z(mu_);
        for (int i = 0; i < n; i++) {
          int fd = static_cast<int>(udalosti[i].data.u64 & 0xFFFFFFFFu);
          std::uint64_t gen = udalosti[i].data.u64 >> 32;
          auto it = sledovane_.find(fd);
          if (it == sledovane_.end() || it->second.gen != gen) continue;
          zatvorene.push_back(it->second.stav);
        }
      }
      for (auto& st : zatvorene) {
        std::optional<Kontext> k;
        {
          std::lock_guard<std::mutex> z(st->mu);
          st->zatvorene = true;
          k = st->poziadavka;
        }
        if (k) k->Zrus();
      }
    }
  }

  std::mutex mu_;
  int ep_;
  bool bezi_ = false;
  std::uint64_t generacia_ = 0;
  std::map<int, Polozka> sledovane_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Server state

namespace {
struct Pripojenie;
}  // namespace

// Connections between requests wait in the epoll set of their part (each socket registered once,
// edge-triggered; see Odkladisko for how a report reaches the one worker that serves it), without
// a thread. There are as many parts as processors the program may run on, each with a worker
// that takes the part's connections as they wake and serves their requests; a worker goes on to
// the next connection without sleeping while there is one, and takes several woken ones at once,
// so a busy server neither wakes a thread nor asks epoll for every request. A handler may block
// as long as it likes: once a part's every worker has been held up by one for a while, the
// overseer starts another worker in that part, so its other connections are still served.
struct Server::Impl {
  Obsluha& obsluha;
  MoznostiServera m;
  std::mutex mu;
  std::condition_variable cv;
  bool zatvoreny = false;
  std::set<int> posluchace;
  std::set<int> spojenia;
  int aktivne = 0;  // threads still running: connection threads, workers, the overseer, Obsluhuj calls
  Kontext kontext = Kontext::SoZrusenim(Kontext::Pozadie());

  // Waiting connections, in parts: one per wanted worker (processor). A part has its own ep, in
  // which the sockets of its connections and the descriptors their handlers wait for are
  // registered, and its own workers, which wait in that ep only. So a connection is served on
  // the same processor from one request to the next, its state still in that processor's
  // cache, and the parts share no epoll state in the kernel. Readable `budik` (never consumed),
  // in every part's ep, tells every worker the server closed; `zvonec` rings one worker of its
  // part awake.
  struct alignas(64) Cast {
    zaklad::Deskriptor ep;
    zaklad::Deskriptor zvonec;
    std::atomic<int> necinni{0};     // its workers waiting in its ep
    std::atomic<int> pracovnici{0};  // changed under mu
  };
  static constexpr int kPracovnikovNaCast = 1;  // more only while handlers hold them up
  std::vector<std::unique_ptr<Cast>> casti;
  std::atomic<unsigned> dalsiaCast{0};  // a new connection's part, in turn
  bool maEpoll = false;                 // every part has its ep
  zaklad::Deskriptor budik;
  // Every connection registered in ep, by its key, in shards so that workers putting back and
  // taking connections at the same time seldom wait for each other. A connection's socket is
  // registered once, edge-triggered: it is reported whenever something arrives, also while a
  // worker serves the connection. Its place here tells which: the connection itself while it
  // waits (`c`), else `zobudene` records the report for the worker that puts it back, which then
  // reads again instead of waiting. While its handler waits for a descriptor (`naFd`), that
  // descriptor is registered one-shot under the key with kNaFd added.
  struct Miesto {
    std::unique_ptr<Pripojenie> c;
    bool zobudene = false;
    bool naFd = false;
  };
  struct Odkladisko {
    std::mutex mu;
    std::unordered_map<std::uint64_t, Miesto> spojenia;
  };
  static constexpr std::uint64_t kNaFd = std::uint64_t{1} << 63;
  // Descriptors a handler waits for again and again (Odpoved::Registracia) stay registered in
  // ep, edge-triggered, under kTrvale with their id: a report tells the connection waiting for
  // it (`caka`, its key) to go on, or, when none waits yet, is kept (`pripravene`) for the next
  // wait, which then goes on at once. Shared with the registrations, which may outlive the
  // server (in a pool of connections); `zivy` is false once ep is no longer the server's.
  static constexpr std::uint64_t kTrvale = std::uint64_t{1} << 62;
  struct Trvale {
    std::uint64_t caka = 0;
    bool pripravene = false;
  };
  struct TrvaleRegistracie {
    std::mutex mu;
    bool zivy = true;
    std::uint64_t dalsie = 1;
    std::unordered_map<std::uint64_t, Trvale> m;
  };
  std::shared_ptr<TrvaleRegistracie> trvale = std::make_shared<TrvaleRegistracie>();
  static constexpr std::size_t kOdkladisk = 16;
  std::array<Odkladisko, kOdkladisk> odlozene;
  std::atomic<std::uint64_t> dalsiKluc{2};    // 0 is budik's, 1 zvonec's
  // Connections that woke, taken from ep several at once and not served yet, for any worker:
  // those taken while another worker waited in ep (it is rung awake to help: `zvonec`, counted
  // and edge-triggered, so a ring wakes one worker), and those a worker took for itself
  // (Pracovnik::vlastne) and handed over when it was held up. Every worker takes from here
  // before it waits in ep again.
  static constexpr int kDavka = 32;  // woken connections a worker takes from ep at once
  std::mutex muPripravene;
  std::deque<std::uint64_t> pripravene;
  std::atomic<std::size_t> pocetPripravenych{0};
  std::atomic<std::uint64_t> vybranych{0};  // taken from pripravene so far (the overseer's look)
  std::atomic<bool> odkladanieSkoncilo{false};  // after Zavri a connection that would wait is closed

  // Workers; under mu unless atomic.
  // A worker as the overseer sees it. On a cache line of its own: the worker writes it for
  // every connection it serves, and a line shared with another worker's (or with the server's
  // counters) would move between their processors each time.
  struct alignas(64) Pracovnik {
    explicit Pracovnik(Cast* c) : cast(c) {}
    Cast* cast;  // whose ep it waits in
    // Connections it began to serve so far, doubled; odd while it serves one.
    std::atomic<std::uint64_t> prace{0};
    std::atomic<pid_t> tid{0};  // its thread, for the overseer's look at its state
    // The overseer's own (under mu): the count it last saw, and since when it has seen it.
    std::uint64_t videne = 0;
    std::int64_t videneOd = 0;
    bool Zaneprazdneny() const { return (prace.load() & 1) != 0; }
    // Woken connections it took from ep together with the one it serves, while no other worker
    // waited to take them, and has not served yet: it serves them in turn, and they go to the
    // shared queue (`pripravene`) once it is held up. At most a batch less the one it serves.
    std::mutex muVlastne;
    std::array<std::uint64_t, kDavka> vlastne{};
    int vlastneOd = 0, vlastneDo = 0;
  };
  std::list<Pracovnik> zaciatky;  // per worker
  std::atomic<bool> dozorSpi{false};  // the overseer waits until a worker gets busy
  // Whether a worker serves a connection now; under mu.
  bool nejakyZaneprazdneny() const {
    for (const auto& w : zaciatky) {
      if (w.Zaneprazdneny()) return true;
    }
    return false;
  }
  bool dozorBezi = false;
  std::condition_variable cvDozor;

  Impl(Obsluha& o, MoznostiServera mo);
  ~Impl();

  // Forgets and closes a connection's socket. Under the lock, so that Zavri never shuts a
  // descriptor number that was meanwhile reused.
  void zatvorSpojenie(int fd) {
    std::lock_guard<std::mutex> z(mu);
    spojenia.erase(fd);
    ::close(fd);
  }
  void zabudniSpojenie(int fd) {
    std::lock_guard<std::mutex> z(mu);
    spojenia.erase(fd);
  }
  void skoncilo() {
    std::lock_guard<std::mutex> z(mu);
    aktivne--;
    cv.notify_all();
  }
};

namespace {

// A reply the server itself gives to a request it cannot serve; the connection closes after.
void odmietniSpojenie(int fd, int status, std::string_view dovod = {}) {
  std::string text = fmt::format("{} {}", status, TextStatusu(status));
  if (!dovod.empty()) text += fmt::format(": {}", dovod);
  std::string odpoved = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}",
      status, TextStatusu(status), text);
  PosliVsetko(fd, {odpoved});
}

constexpr std::size_t kPredKuskovanim = 2048;   // a body this small waits for its length
constexpr std::size_t kVyrovnavac = 4096;        // body bytes gathered before a send
constexpr std::size_t kDoCitanieZvysku = 256 << 10;  // unread body bytes skipped for keep-alive

// The request's parser: the start line and the fields go straight into the request being read
// (the one named by Zacni, until its header is read).
class Parser : public detail::ParserSpravy<true> {
 public:
  explicit Parser(const detail::KontrolaRiadkuKusu& k) : ParserSpravy(k) {}
  void Zacni(Poziadavka& p) { p_ = &p; }

 private:
  void on_request_impl(bhttp::verb, sv_t metoda, sv_t ciel, int verzia, ec_t&) override {
    p_->metoda.assign(metoda.data(), metoda.size());
    p_->ciel.assign(ciel.data(), ciel.size());
    p_->verziaMajor = verzia / 10;
    p_->verziaMinor = verzia % 10;
  }
  void on_response_impl(int, sv_t, int, ec_t&) override {}
  // A field of the header, or of the trailer after a chunked body (not kept: the handler has
  // had the header already). A name or value over 64 KiB is refused as Beast's own parser
  // refuses it, by length_error: past the header's limit in the header, past the trailer's in
  // the trailer.
  void on_field_impl(bhttp::field, sv_t meno, sv_t hodnota, ec_t&) override {
    constexpr std::size_t kNajviac = 65535;
    if (meno.size() + 2 > kNajviac || hodnota.size() + 2 > kNajviac) {
      throw std::length_error("field size exceeds limit");
    }
    if (p_ == nullptr) return;
    p_->hlavicky.PridajOverene(std::string_view(meno.data(), meno.size()), std::string_view(hodnota.data(), hodnota.size()));
  }
  void on_header_impl(ec_t&) override { p_ = nullptr; }

  Poziadavka* p_ = nullptr;
};

struct Rozbehnuta;
class TeloSpojenia;

// One connection: its socket, what was read past the current request, and the request's parser.
struct Pripojenie {
  Server::Impl& srv;
  int fd;
  std::string vzdialena;  // the peer's address
  Kontext kSpojenia;      // ends with the connection; each request's token is its child
  detail::Proud proud;
  beast::flat_buffer buf;
  std::optional<Parser> parser;
  detail::KontrolaRiadkuKusu kontrolaKusov;
  Kontext kontextPoziadavky = Kontext::Pozadie();
  // The last request's token when nobody could see it end (ZrusAleboPonechaj): the next request
  // gets it instead of a new one.
  std::optional<Kontext> volnyKontext;
  bool ocakava100 = false;
  bool poslane100 = false;
  bool chybaTela = false;
  std::shared_ptr<StavSpojenia> stav = std::make_shared<StavSpojenia>();
  bool sledovany = false;
  const std::uint64_t kluc;  // in ep and among the waiting ones
  Server::Impl::Cast* const cast;  // the part whose ep it is registered in
  bool vEpolle = false;  // its socket is registered in the server's ep
  bool prevzate = false;  // handed over by a handler: the socket is no longer the server's
  // The request whose handler waits for a descriptor of its own (Odpoved::PockajNa); while it
  // does, the connection waits in ep for that descriptor instead of its own socket.
  std::unique_ptr<Rozbehnuta> rozbehnuta;
  // The body source of its requests (teloPre).
  std::shared_ptr<TeloSpojenia> telo;

  // Both where Rozbehnuta is complete (a constructor that throws destroys `rozbehnuta` too).
  Pripojenie(Server::Impl& s, int f, std::string v);
  ~Pripojenie();

  enum class Prijate { data, nic, koniec };
  // Reads what has arrived into buf: data, nothing yet (only without waiting), or the end (the
  // peer closed, an error).
  Prijate prijmi(bool cakaj) {
    auto miesto = buf.prepare(16384);
    ssize_t n;
    do {
      n = detail::Recv(fd, miesto.data(), miesto.size(), cakaj ? 0 : MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      buf.commit(static_cast<std::size_t>(n));
      proud.NastavVycerpane(static_cast<std::size_t>(n) < miesto.size());
      return Prijate::data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      proud.NastavVycerpane(true);
      return Prijate::nic;
    }
    return Prijate::koniec;
  }

  // Its place among the waiting ones goes (the connection ends or is handed over): reports for
  // its key are not heeded from now on.
  void zabudniMiesto() {
    auto& o = srv.odlozene[kluc % Server::Impl::kOdkladisk];
    std::lock_guard<std::mutex> z(o.mu);
    o.spojenia.erase(kluc);
  }

  void prestanSledovat() {
    if (sledovany) {
      Strazca::Jeden().Prestan(fd);
      sledovany = false;
    }
  }
  // The request's context from now on ends when the peer closes (at once if it has already).
  void zacniPoziadavku(const Kontext& k) {
    kontextPoziadavky = k;
    bool zatvorene;
    {
      std::lock_guard<std::mutex> z(stav->mu);
      stav->poziadavka = k;
      zatvorene = stav->zatvorene;
    }
    if (zatvorene) k.Zrus();
  }
  // Ends the request's token. The server holds two copies of it now, this one and the
  // request's own (Poziadavka::kontext); a token nobody else has is kept for the next request.
  void skonciPoziadavku() {
    {
      std::lock_guard<std::mutex> z(stav->mu);
      stav->poziadavka.reset();
    }
    if (kontextPoziadavky.ZrusAleboPonechaj(2)) volnyKontext = kontextPoziadavky;
  }
  // The token of the next request: a child of the connection's.
  Kontext novyKontext(const Kontext& kSpojenia) {
    if (volnyKontext) {
      Kontext k = std::move(*volnyKontext);
      volnyKontext.reset();
      if (!k.Skoncil()) return k;
    }
    return Kontext::SoZrusenim(kSpojenia);
  }

  Vysledok<std::size_t> citajTelo(char* b, std::size_t n) {
    if (chybaTela) return Zlyhanie(Chyba("http: invalid Read on a failed body"));
    if (parser->is_done() || n == 0) return std::size_t{0};
    if (ocakava100 && !poslane100) {
      poslane100 = true;
      if (!PosliVsetko(fd, {"HTTP/1.1 100 Continue\r\n\r\n"})) {
        chybaTela = true;
        return Zlyhanie(zaklad::ChybaOS("write", errno));
      }
    }
    beast::error_code ec;
    std::size_t dostal = detail::CitajTelo(proud, buf, *parser, b, n, ec, {.privesky = srv.m.maxHlavicka});
    if (ec) {
      chybaTela = true;
      if (ec == bhttp::error::partial_message || ec == boost::asio::error::eof) {
        return Zlyhanie(Chyba("unexpected EOF"));
      }
      return Zlyhanie(Chyba(ec.message()));
    }
    return dostal;
  }

  // Skips what the handler left unread of a small body, so the connection can serve the next
  // request; false when the connection must close instead.
  bool docitajZvysok() {
    if (chybaTela) return false;
    if (parser->is_done()) return true;
    if (ocakava100 && !poslane100) return false;  // the client waits: nothing will come
    char kos[16384];
    std::size_t spolu = 0;
    while (!parser->is_done()) {
      auto r = citajTelo(kos, sizeof kos);
      if (!r) return false;
      spolu += *r;
      if (spolu > kDoCitanieZvysku) return false;
    }
    return true;
  }
};

class TeloSpojenia : public ZdrojTela {
 public:
  explicit TeloSpojenia(Pripojenie* p) : p_(p) {}
  Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    if (p_ == nullptr) return Zlyhanie(Chyba("http: invalid Read on closed Body"));
    return p_->citajTelo(buf, n);
  }
  void Pripoj(Pripojenie* p) { p_ = p; }
  void Odpoj() { p_ = nullptr; }

 private:
  Pripojenie* p_;
};

// The body source of the connection's next request: its last one again unless someone kept it
// (a handler that holds a request's body sees it closed), else a new one.
std::shared_ptr<TeloSpojenia> teloPre(Pripojenie& c) {
  if (c.telo && c.telo.use_count() == 1) {
    // Whoever let it go last is done with it before it is pointed elsewhere.
    std::atomic_thread_fence(std::memory_order_acquire);
    c.telo->Pripoj(&c);
  } else {
    c.telo = std::make_shared<TeloSpojenia>(&c);
  }
  return c.telo;
}

// The text of the Date field now, made again only when the second changes (per thread: no lock).
std::string_view datum() {
  thread_local std::string text;
  thread_local std::int64_t sekunda = std::numeric_limits<std::int64_t>::min();
  const auto teraz = zaklad::HrubeTerazSystemu();
  const auto s = std::chrono::floor<std::chrono::seconds>(teraz.time_since_epoch()).count();
  if (s != sekunda) {
    text = zaklad::CasHTTP(teraz);
    sekunda = s;
  }
  return text;
}

// A descriptor's lasting registration in a server's ep (see Server::Impl::kTrvale). Dropped
// before its descriptor closes: it takes the descriptor out of ep while the number is still
// that descriptor's.
class RegistraciaFd : public Odpoved::Registracia {
 public:
  RegistraciaFd(std::shared_ptr<Server::Impl::TrvaleRegistracie> t, int ep, int fd, std::uint64_t id)
      : t_(std::move(t)), ep_(ep), fd_(fd), id_(id) {}
  ~RegistraciaFd() override {
    std::lock_guard<std::mutex> z(t_->mu);
    if (t_->zivy) ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd_, nullptr);
    t_->m.erase(id_);
  }
  bool Pre(const Server::Impl& srv, int fd) const { return t_ == srv.trvale && fd_ == fd; }
  std::uint64_t Id() const { return id_; }

  // Registers fd in the ep of a part of srv; null when ep does not take it.
  static std::unique_ptr<RegistraciaFd> Nova(Server::Impl& srv, Server::Impl::Cast& cast, int fd) {
    std::uint64_t id;
    {
      std::lock_guard<std::mutex> z(srv.trvale->mu);
      id = srv.trvale->dalsie++;
      srv.trvale->m.emplace(id, Server::Impl::Trvale{});
    }
    auto r = std::make_unique<RegistraciaFd>(srv.trvale, cast.ep.Fd(), fd, id);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    e.data.u64 = Server::Impl::kTrvale | id;
    if (::epoll_ctl(cast.ep.Fd(), EPOLL_CTL_ADD, fd, &e) == 0) return r;
    // Registered one-shot by an earlier plain wait: it takes the lasting form instead.
    if (errno == EEXIST && ::epoll_ctl(cast.ep.Fd(), EPOLL_CTL_MOD, fd, &e) == 0) return r;
    return nullptr;
  }

 private:
  std::shared_ptr<Server::Impl::TrvaleRegistracie> t_;
  int ep_, fd_;
  std::uint64_t id_;
};

// The server's response writer: buffering and the socket. What goes on the wire around the
// bytes is the framing's (Ramec) to say.
class OdpovedSpojenia : public Odpoved {
 public:
  using Faza = Ramec::Faza;

  OdpovedSpojenia(Pripojenie& c, const Poziadavka& p, bool zatvorPo)
      : c_(c), r_(p.metoda == "HEAD", p.verziaMajor == 1 && p.verziaMinor == 0, zatvorPo) {
    detail::Zasoba& z = detail::Zasoba::Vlakna();
    z.Vezmi(h_);
    z.Vezmi(r_.Pole());
  }

  // For a request whose handler waits (PockajNa): the reply moves to where the request waits.
  OdpovedSpojenia(OdpovedSpojenia&& o) noexcept
      : c_(o.c_),
        h_(std::move(o.h_)),
        r_(std::move(o.r_)),
        limitOdoslania_(std::exchange(o.limitOdoslania_, false)),
        priepustny_(o.priepustny_),
        pokazene_(o.pokazene_),
        prevzate_(o.prevzate_),
        chybaZapisu_(std::move(o.chybaZapisu_)),
        buf_(std::move(o.buf_)),
        cakaNa_(std::exchange(o.cakaNa_, -1)),
        cakaTrvale_(std::exchange(o.cakaTrvale_, 0)),
        dalej_(std::move(o.dalej_)) {}

  http::Hlavicky& Hlavicky() override { return h_; }

  bool PockajNa(int fd, Pokracovanie dalej) override { return cakaj(fd, 0, dalej); }
  bool PockajNa(int fd, std::unique_ptr<Registracia>& r, Pokracovanie dalej) override {
    if (!mozeCakat(fd, dalej)) return false;
    auto* moja = dynamic_cast<RegistraciaFd*>(r.get());
    if (moja == nullptr || !moja->Pre(c_.srv, fd)) {
      r.reset();  // another server's, or another descriptor's: out of that ep first
      auto nova = RegistraciaFd::Nova(c_.srv, *c_.cast, fd);
      if (!nova) return cakaj(fd, 0, dalej);
      moja = nova.get();
      r = std::move(nova);
    }
    return cakaj(fd, moja->Id(), dalej);
  }
  // The descriptor the handler waits for; -1: it does not wait.
  int CakaNa() const { return cakaNa_; }
  // Its lasting registration's id; 0: it waits one-shot.
  std::uint64_t CakaTrvale() const { return cakaTrvale_; }
  // What the handler goes on with once it is readable; it no longer waits.
  Pokracovanie Pokracuj() {
    cakaNa_ = -1;
    cakaTrvale_ = 0;
    return std::move(dalej_);
  }

  void ZapisHlavicku(int status) override {
    if (r_.Stav() != Faza::status || prevzate_) return;
    if (status >= 100 && status < 200 && status != 101) {
      if (!PosliVsetko(c_.fd, {Ramec::Informacna(status, h_)})) pokazene_ = true;
      return;
    }
    r_.Zacni(status, h_);
  }

  Vysledok<void> Zapis(std::string_view data) override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (r_.Stav() == Faza::status) ZapisHlavicku(200);
    if (!r_.TeloPovolene()) {
      return Zlyhanie(Chyba("http: request method or response status code does not allow body"));
    }
    if (pokazene_) return Zlyhanie(chybaZapisu_);
    if (auto m = r_.Pojme(data.size()); !m) return m;
    r_.Zapocitaj(data.size());
    // Once the declared length is reached nothing more can follow: what is gathered goes out
    // with these bytes in one write, without copying them first.
    const auto dlzka = r_.Dlzka();
    const bool cele = dlzka && r_.Zapisane() == *dlzka;
    if (r_.Stav() == Faza::hlavicka) {
      if (!cele && buf_.size() + data.size() <= kPredKuskovanim) {
        buf_.append(data);
        return {};
      }
      return posliHlavicku(false, data);
    }
    if (!cele && buf_.size() + data.size() <= kVyrovnavac) {
      buf_.append(data);
      return {};
    }
    return posliTelo(data);
  }

  Vysledok<void> Vyprazdni() override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (r_.Stav() == Faza::status) ZapisHlavicku(200);
    if (pokazene_) return Zlyhanie(chybaZapisu_);
    if (r_.Stav() == Faza::hlavicka) return posliHlavicku(false, {});
    return posliTelo({});
  }

  Vysledok<bool> ZapisZoSuboru(int subor, std::uint64_t offset, std::uint64_t n) override {
    return zapisMimo(n, [&] { return detail::PosliZoSuboru(c_.fd, subor, offset, n); });
  }

  Vysledok<bool> ZapisZoSoketu(int soket, std::uint64_t n) override {
    return zapisMimo(n, [&] { return detail::PosliZoSoketu(c_.fd, soket, n); });
  }

  // n body bytes that `posli` has the kernel move to the peer from another descriptor (a file,
  // a socket); the header and the body gathered so far go first.
  template <class Posli>
  Vysledok<bool> zapisMimo(std::uint64_t n, Posli posli) {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (r_.Stav() == Faza::status) ZapisHlavicku(200);
    // Zapis handles every other case the same way it handles bytes.
    if (n == 0 || !r_.TeloNaDrot() || pokazene_ || r_.Kuskovane()) return false;
    const bool hlavicka = r_.Stav() == Faza::hlavicka;
    if (hlavicka) {
      // Without a length the body goes out chunked; without a type it is judged from its bytes.
      const auto& pole = r_.Pole();
      if (!r_.Dlzka() || (!priepustny_ && !pole.Ma("Content-Type") && !pole.Ma("Transfer-Encoding"))) {
        return false;
      }
    }
    if (auto m = r_.Pojme(n); !m) return Zlyhanie(m.error());
    // The header and the body gathered so far go first and wait for the file's bytes, so that a
    // small reply still leaves in one segment.
    bool ok = true;
    if (hlavicka) {
      Ramec::Casti t = textHlavicky(false, {});
      ok = PosliVsetko(c_.fd, {t.status, t.pole, t.koniec, buf_}, true);
    } else {
      ok = buf_.empty() || PosliVsetko(c_.fd, {buf_}, true);
    }
    buf_.clear();
    if (!ok) return Zlyhanie(chyba().error());
    detail::Poslane v = posli();
    r_.Zapocitaj(v.poslane);
    if (v.poslane == 0 && !v.zoZdroja && (v.chyba == EINVAL || v.chyba == ENOSYS)) {
      return false;  // a descriptor the kernel does not read from so: the caller copies the bytes
    }
    // The source failed: the reply stays incomplete, and its connection closes.
    if (v.zoZdroja) return Zlyhanie(zaklad::ChybaOS("read tcp", v.chyba));
    if (v.chyba != 0) {
      errno = v.chyba;
      return Zlyhanie(chyba().error());
    }
    // The source ended first (a file shorter than it was): the reply cannot be completed and its
    // connection closes.
    if (v.poslane < n) return Zlyhanie(Chyba("unexpected EOF"));
    return true;
  }

  void Priepustne() override { priepustny_ = true; }

  void Prerus() override {
    if (prevzate_ || pokazene_) return;
    // What the handler wrote still goes out, as far as it got; only the end never does.
    if (r_.Stav() == Faza::status) ZapisHlavicku(200);
    if (r_.Stav() == Faza::hlavicka) {
      (void)posliHlavicku(false, {});
    } else if (!buf_.empty()) {
      (void)posliTelo({});
    }
    buf_.clear();
    pokazene_ = true;
    chybaZapisu_ = Chyba("http: reply broken off");
  }

  void NastavLimitOdoslania(std::chrono::milliseconds limit) override {
    if (prevzate_) return;
    // A blocking send then fails with EAGAIN once no byte went out for that long (sendfile too).
    nastavCasOdoslania(limit);
    limitOdoslania_ = true;
  }

  // The limit ends with the reply: the connection's next one is not limited.
  ~OdpovedSpojenia() override {
    if (limitOdoslania_ && !prevzate_) nastavCasOdoslania(std::chrono::milliseconds(0));
    detail::Zasoba& z = detail::Zasoba::Vlakna();
    z.Vrat(h_);
    z.Vrat(r_.Pole());
  }

  Vysledok<Soket> Prevezmi() override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (r_.Stav() == Faza::telo || r_.Stav() == Faza::koniec || !buf_.empty()) {
      return Zlyhanie(Chyba("http: the response was already written; the connection cannot be taken"));
    }
    prevzate_ = true;
    c_.prestanSledovat();
    // Out of the server's epoll while the socket is still the server's: once handed over it
    // may be closed, and its number reused, at any time.
    if (c_.vEpolle) {
      ::epoll_ctl(c_.cast->ep.Fd(), EPOLL_CTL_DEL, c_.fd, nullptr);
      c_.vEpolle = false;
    }
    c_.zabudniMiesto();
    c_.srv.zabudniSpojenie(c_.fd);
    auto d = c_.buf.data();
    std::string precitane(static_cast<const char*>(d.data()), d.size());
    c_.buf.consume(c_.buf.size());
    // The server no longer has the socket in its set: its context reaches the socket instead.
    return Soket(c_.fd, std::move(precitane), c_.srv.kontext);
  }

  int Status() const override { return r_.Status(); }

  // After the handler returned: sends what is left. False when the connection must close.
  bool Dokonci() {
    if (prevzate_) return false;
    if (r_.Stav() == Faza::status) ZapisHlavicku(200);
    if (!pokazene_) {
      if (r_.Stav() == Faza::hlavicka) {
        (void)posliHlavicku(true, {});
      } else {
        (void)posliTelo({}, true);
      }
    }
    bool dalej = r_.Dokonci();
    return !pokazene_ && dalej;
  }

  bool Prevzate() const { return prevzate_; }
  // A handler that threw: its connection closes after the reply, and it waits for nothing.
  void Zlyhalo() {
    r_.NaKonciZatvor();
    (void)Pokracuj();
  }

 private:
  bool mozeCakat(int fd, const Pokracovanie& dalej) const {
    return fd >= 0 && dalej && !prevzate_ && c_.srv.maEpoll && !c_.srv.odkladanieSkoncilo.load();
  }
  // The handler waits for fd (under the lasting registration `trvale`, 0: one-shot).
  bool cakaj(int fd, std::uint64_t trvale, Pokracovanie& dalej) {
    if (!mozeCakat(fd, dalej)) return false;
    cakaNa_ = fd;
    cakaTrvale_ = trvale;
    dalej_ = std::move(dalej);
    return true;
  }

  Vysledok<void> chyba() {
    pokazene_ = true;
    chybaZapisu_ = zaklad::ChybaOS("write tcp", errno);
    return Zlyhanie(chybaZapisu_);
  }

  // Completes the header (a type judged from the body, the framing, a date) and gives its text;
  // the header counts as sent from now on. `koniec`: the handler is done, so everything of the
  // body is at hand and its length is known.
  Ramec::Casti textHlavicky(bool koniec, std::string_view data) {
    auto& h = r_.Pole();
    if (!priepustny_ && r_.TeloPovolene() && !h.Ma("Content-Type") && !h.Ma("Transfer-Encoding") &&
        (!buf_.empty() || !data.empty())) {
      std::string zaciatok = buf_.substr(0, 512);
      zaciatok.append(data.substr(0, 512 - zaciatok.size()));
      h.Nastav("Content-Type", ZistiTypObsahu(zaciatok));
    }
    r_.Uzavri(koniec, buf_.size() + data.size());
    if (!priepustny_ && !h.Ma("Date")) h.Pridaj("Date", datum());
    return r_.Hlava();
  }

  // Sends the status line and header with the body gathered so far and `data`; `koniec` as for
  // textHlavicky.
  Vysledok<void> posliHlavicku(bool koniec, std::string_view data) {
    Ramec::Casti t = textHlavicky(koniec, data);
    if (!r_.TeloNaDrot()) {
      buf_.clear();
      if (koniec) r_.Zaver();
      if (!PosliVsetko(c_.fd, {t.status, t.pole, t.koniec})) return chyba();
      return {};
    }
    std::size_t n = buf_.size() + data.size();
    const std::string predKusom = r_.PredKusom(n);
    bool ok = PosliVsetko(c_.fd, {t.status, t.pole, t.koniec, predKusom, buf_, data, r_.PoKuse(n),
                                 koniec ? r_.Zaver() : std::string_view()});
    buf_.clear();
    if (!ok) return chyba();
    return {};
  }

  // Sends the gathered body and `data` (a chunk when chunked); with `koniec` also the end.
  Vysledok<void> posliTelo(std::string_view data, bool koniec = false) {
    if (!r_.TeloNaDrot()) {
      buf_.clear();
      if (koniec) r_.Zaver();
      return {};
    }
    std::size_t n = buf_.size() + data.size();
    bool ok = PosliVsetko(c_.fd, {r_.PredKusom(n), buf_, data, r_.PoKuse(n),
                                 koniec ? r_.Zaver() : std::string_view()});
    buf_.clear();
    if (!ok) return chyba();
    return {};
  }

  void nastavCasOdoslania(std::chrono::milliseconds limit) {
    const auto ms = limit.count();  // 0: no limit
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(c_.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  Pripojenie& c_;
  http::Hlavicky h_;
  Ramec r_;
  bool limitOdoslania_ = false;
  bool priepustny_ = false;
  bool pokazene_ = false;
  bool prevzate_ = false;
  Chyba chybaZapisu_;
  std::string buf_;
  int cakaNa_ = -1;
  std::uint64_t cakaTrvale_ = 0;
  Pokracovanie dalej_;
};

// A request whose handler waits for a descriptor: everything it goes on with.
struct Rozbehnuta {
  Poziadavka p;
  OdpovedSpojenia o;
  std::shared_ptr<TeloSpojenia> telo;
};

Pripojenie::Pripojenie(Server::Impl& s, int f, std::string v)
    : srv(s), fd(f), vzdialena(std::move(v)), kSpojenia(Kontext::SoZrusenim(s.kontext)), proud(f),
      kluc(s.dalsiKluc.fetch_add(1)),
      cast(s.casti[s.dalsiaCast.fetch_add(1, std::memory_order_relaxed) % s.casti.size()].get()) {
  Strazca::Jeden().Sleduj(fd, stav);
  sledovany = true;
}

Pripojenie::~Pripojenie() {
  // The reply first: it still refers to this connection.
  rozbehnuta.reset();
  if (telo) telo->Odpoj();  // whoever still holds a request's body finds it closed
  prestanSledovat();
}

// Fills the target fields; false for a target that is no valid request address.
bool rozlozCiel(Poziadavka& p) {
  const std::string& ciel = p.ciel;
  if (ciel == "*") {
    p.surovaCesta = p.cesta = "*";
    return true;
  }
  if (p.metoda == "CONNECT" && !ciel.empty() && ciel[0] != '/') {
    p.host = ciel;
    return true;
  }
  std::string_view cesta, dotaz;
  bool maDotaz = false;
  if (!ciel.empty() && ciel[0] == '/') {
    std::size_t q = ciel.find('?');
    cesta = std::string_view(ciel).substr(0, q);
    if (q != std::string::npos) {
      dotaz = std::string_view(ciel).substr(q + 1);
      maDotaz = true;
    }
  } else {
    auto u = boost::urls::parse_absolute_uri(ciel);
    if (!u) return false;
    p.host = std::string(u->encoded_authority());
    cesta = std::string_view(u->encoded_path().data(), u->encoded_path().size());
    if (u->has_query()) {
      dotaz = std::string_view(u->encoded_query().data(), u->encoded_query().size());
      maDotaz = true;
    }
  }
  if (cesta.find('%') == std::string_view::npos) {
    p.cesta.assign(cesta);  // nothing escaped: the decoded path is the path as sent
  } else {
    auto dek = boost::urls::make_pct_string_view(cesta);
    if (!dek) return false;
    dek->decode({}, boost::urls::string_token::assign_to(p.cesta));
  }
  p.surovaCesta.assign(cesta);
  if (maDotaz) p.dotaz = std::string(dotaz);
  return true;
}

// Reads the next request's header into p; false when the connection ends instead: the peer
// closed it or was too slow, or the request was refused with a reply of the server's own. The
// header's time limit starts now: with the connection (the first request) or with the first
// bytes of the request (later ones: the connection may wait for them without limit).
bool citajPoziadavku(Pripojenie& c, Poziadavka& p) {
  Server::Impl& srv = c.srv;
  const int fd = c.fd;
  const Kontext& kSpojenia = c.kSpojenia;
  if (kSpojenia.Skoncil()) return false;
  c.proud.NastavTermin(zaklad::HrubeTeraz() + srv.m.limitHlavicky);
  // The request's memory: what the thread's last one left.
  detail::Zasoba& z = detail::Zasoba::Vlakna();
  z.Vezmi(p.ciel);
  z.Vezmi(p.surovaCesta);
  z.Vezmi(p.cesta);
  z.Vezmi(p.hlavicky);
  c.parser.emplace(c.kontrolaKusov);
  c.parser->Zacni(p);
  c.parser->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(srv.m.maxHlavicka, std::numeric_limits<std::uint32_t>::max())));
  c.parser->body_limit(boost::none);
  beast::error_code ec;
  try {
    bhttp::read_header(c.proud, c.buf, *c.parser, ec);
  } catch (const std::length_error&) {
    // One field longer than Beast stores (64 KiB), within the limit of the whole header.
    ec = bhttp::error::header_limit;
  }
  c.proud.NastavTermin(std::nullopt);
  if (ec) {
    if (ec == bhttp::error::header_limit) {
      odmietniSpojenie(fd, 431);
    } else if (ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
               ec != beast::error::timeout && ec.category() != boost::system::system_category() &&
               ec != boost::asio::error::eof) {
      odmietniSpojenie(fd, 400);
    }
    return false;
  }
  const int verzia = p.verziaMajor * 10 + p.verziaMinor;
  const std::size_t hostov = p.hlavicky.Pocet("Host");
  p.host = p.hlavicky.Pohlad("Host");
  p.vzdialenaAdresa = c.vzdialena;
  if (verzia == 11 && hostov == 0) {
    odmietniSpojenie(fd, 400, "missing required Host header");
    return false;
  }
  if (hostov > 1) {
    odmietniSpojenie(fd, 400, "too many Host headers");
    return false;
  }
  if (!rozlozCiel(p)) {
    odmietniSpojenie(fd, 400);
    return false;
  }
  p.kontext = c.novyKontext(kSpojenia);
  c.ocakava100 = verzia >= 11 && MaToken(p.hlavicky.Pohlad("Expect"), "100-continue");
  return true;
}

// What becomes of a connection after a request; `caka`: its handler waits for a descriptor.
enum class PoPoziadavke { dalsia, koniec, prevzate, caka };

PoPoziadavke dokonciPoziadavku(Pripojenie& c, Poziadavka& p, OdpovedSpojenia& o, TeloSpojenia& telo);

// Runs the handler on the request and completes its reply, unless the handler waits.
PoPoziadavke obsluzPoziadavku(Pripojenie& c, Poziadavka& p) {
  c.zacniPoziadavku(p.kontext);
  c.poslane100 = false;
  c.chybaTela = false;
  auto telo = teloPre(c);
  p.telo = telo;

  bool zatvorPo = !c.parser->keep_alive();
  OdpovedSpojenia o(c, p, zatvorPo);
  try {
    c.srv.obsluha.ServeHTTP(o, p);
  } catch (...) {
    // A handler that throws loses its connection, as a failed reply would.
    o.Zlyhalo();
  }
  if (o.CakaNa() >= 0) {
    c.rozbehnuta.reset(new Rozbehnuta{std::move(p), std::move(o), std::move(telo)});
    return PoPoziadavke::caka;
  }
  return dokonciPoziadavku(c, p, o, *telo);
}

// Goes on with the request whose handler waited, now that its descriptor is readable.
PoPoziadavke pokracujPoziadavku(Pripojenie& c) {
  Rozbehnuta& r = *c.rozbehnuta;
  try {
    r.o.Pokracuj()(r.o, r.p);
  } catch (...) {
    r.o.Zlyhalo();
  }
  if (r.o.CakaNa() >= 0) return PoPoziadavke::caka;
  PoPoziadavke po = dokonciPoziadavku(c, r.p, r.o, *r.telo);
  c.rozbehnuta.reset();
  return po;
}

// After the handler: the request's end, and its reply completed.
PoPoziadavke dokonciPoziadavku(Pripojenie& c, Poziadavka& p, OdpovedSpojenia& o, TeloSpojenia& telo) {
  telo.Odpoj();
  c.skonciPoziadavku();
  // The handler is done with the request: its memory serves the thread's next one.
  detail::Zasoba& z = detail::Zasoba::Vlakna();
  z.Vrat(p.ciel);
  z.Vrat(p.surovaCesta);
  z.Vrat(p.cesta);
  z.Vrat(p.hlavicky);
  if (o.Prevzate()) return PoPoziadavke::prevzate;
  bool dalej = o.Dokonci();
  if (!dalej || !c.docitajZvysok()) return PoPoziadavke::koniec;
  return PoPoziadavke::dalsia;
}

// Ends a connection: it is no longer watched, its requests' tokens end, and its socket is closed
// unless a handler took it over.
void ukonciSpojenie(std::unique_ptr<Pripojenie> c) {
  Server::Impl& srv = c->srv;
  c->rozbehnuta.reset();  // while its socket is still this connection's
  c->zabudniMiesto();
  c->prestanSledovat();
  c->kSpojenia.Zrus();
  if (!c->prevzate) srv.zatvorSpojenie(c->fd);
}

// The connection's place among the waiting ones, with its shard locked in `z`; null, with the
// connection ended, once the server closes.
Server::Impl::Miesto* miestoPre(std::unique_ptr<Pripojenie>& c, std::unique_lock<std::mutex>& z) {
  Server::Impl& srv = c->srv;
  auto& odkladisko = srv.odlozene[c->kluc % Server::Impl::kOdkladisk];
  z = std::unique_lock<std::mutex>(odkladisko.mu);
  if (srv.odkladanieSkoncilo.load()) {
    z.unlock();
    ukonciSpojenie(std::move(c));
    return nullptr;
  }
  return &odkladisko.spojenia[c->kluc];
}

// After its registration failed, the connection back from its place: nobody else can have
// taken it, but it may have ended with the server meanwhile (null).
std::unique_ptr<Pripojenie> spatZMiesta(Server::Impl& srv, std::uint64_t kluc) {
  auto& odkladisko = srv.odlozene[kluc % Server::Impl::kOdkladisk];
  std::lock_guard<std::mutex> z(odkladisko.mu);
  auto it = odkladisko.spojenia.find(kluc);
  if (it == odkladisko.spojenia.end() || !it->second.c) return nullptr;
  it->second.naFd = false;
  return std::move(it->second.c);
}

// Puts a connection whose handler waits among the waiting ones: the worker that finds the
// descriptor readable goes on with the request. The descriptor is registered one-shot (it stays
// registered, disabled, after it fired and may be waited for again, as a kept connection to a
// service: it is changed when it is there, else added). Null once it waits or has ended
// because the server closes; a descriptor epoll does not take is waited for here instead, and
// the connection comes back to go on with.
std::unique_ptr<Pripojenie> odlozNa(std::unique_ptr<Pripojenie> c) {
  Server::Impl& srv = c->srv;
  const int fd = c->rozbehnuta->o.CakaNa();
  const std::uint64_t trvale = c->rozbehnuta->o.CakaTrvale();
  const std::uint64_t kluc = c->kluc;
  const int ep = c->cast->ep.Fd();
  std::unique_lock<std::mutex> z;
  Server::Impl::Miesto* miesto = miestoPre(c, z);
  if (miesto == nullptr) return nullptr;
  miesto->naFd = true;
  miesto->c = std::move(c);
  // Nothing here touches the connection once it is there: a worker may take it at once.
  z.unlock();
  bool hned = false;  // a lasting registration reported it before it waited: it goes on now
  if (trvale != 0) {
    std::lock_guard<std::mutex> zt(srv.trvale->mu);
    auto it = srv.trvale->m.find(trvale);
    if (it != srv.trvale->m.end()) {
      if (!it->second.pripravene) {
        it->second.caka = kluc;
        return nullptr;
      }
      it->second.pripravene = false;
      hned = true;
    }
  } else {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLONESHOT;
    e.data.u64 = kluc | Server::Impl::kNaFd;
    if (::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e) == 0) return nullptr;
    if (errno == ENOENT && ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0) return nullptr;
  }
  c = spatZMiesta(srv, kluc);
  if (hned) return c;
  if (!c) return nullptr;
  detail::PredCakanim();
  pollfd pf{fd, POLLIN, 0};
  while (::poll(&pf, 1, -1) < 0 && errno == EINTR) {
  }
  return c;
}

// Puts a connection whose socket was found empty among the waiting ones: the next worker its
// socket is reported to takes it. The connection comes back when its socket was reported
// meanwhile (something came after that read); null once it waits, or has ended (the server
// closes, epoll does not take it).
std::unique_ptr<Pripojenie> odloz(std::unique_ptr<Pripojenie> c) {
  Server::Impl& srv = c->srv;
  c->parser.reset();  // the last request's header is not kept while waiting
  const std::uint64_t kluc = c->kluc;
  const int fd = c->fd;
  const int ep = c->cast->ep.Fd();
  std::unique_lock<std::mutex> z;
  Server::Impl::Miesto* miesto = miestoPre(c, z);
  if (miesto == nullptr) return nullptr;
  if (miesto->zobudene) {
    miesto->zobudene = false;
    return c;
  }
  const bool pridaj = !c->vEpolle;
  c->vEpolle = true;
  miesto->naFd = false;
  miesto->c = std::move(c);
  // Nothing here touches the connection once it is there: a worker may take it at once (the
  // next request often arrives while it is being put back).
  z.unlock();
  if (!pridaj) return nullptr;
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  e.data.u64 = kluc;
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0) return nullptr;
  c = spatZMiesta(srv, kluc);
  if (c) {
    c->vEpolle = false;
    ukonciSpojenie(std::move(c));
  }
  return nullptr;
}

// Serves requests on the connection for as long as they are at hand; then it waits among the
// others or ends. `prvy`: its first request, whose header is awaited here.
void sluz(std::unique_ptr<Pripojenie> c, bool prvy) {
  Server::Impl& srv = c->srv;
  try {
    for (;; prvy = false) {
      PoPoziadavke po;
      if (c->rozbehnuta) {
        po = pokracujPoziadavku(*c);
      } else {
        if (!prvy && c->buf.size() == 0) {
          if (!srv.maEpoll) {
            if (c->prijmi(true) != Pripojenie::Prijate::data) break;  // no epoll: this thread waits
          } else {
            // It waits once its socket was found empty: from then on whatever arrives is
            // reported. Until then, and when it was reported while being put back, it reads.
            Pripojenie::Prijate r = Pripojenie::Prijate::nic;
            for (;;) {
              if (c->proud.Vycerpane()) {
                c = odloz(std::move(c));
                if (!c) return;
              }
              r = c->prijmi(false);
              if (r != Pripojenie::Prijate::nic) break;
            }
            if (r == Pripojenie::Prijate::koniec) break;
          }
        }
        Poziadavka p;
        if (!citajPoziadavku(*c, p)) break;
        po = obsluzPoziadavku(*c, p);
      }
      if (po == PoPoziadavke::caka) {
        c = odlozNa(std::move(c));
        if (!c) return;
        continue;
      }
      if (po == PoPoziadavke::prevzate) c->prevzate = true;
      if (po != PoPoziadavke::dalsia) break;
    }
  } catch (...) {
    // Out of memory and the like: the connection is dropped.
  }
  ukonciSpojenie(std::move(c));
}

// A waiting connection that woke: what arrived is read, then served.
void prebud(std::unique_ptr<Pripojenie> c) {
  if (!c->rozbehnuta && c->prijmi(false) == Pripojenie::Prijate::koniec) {
    ukonciSpojenie(std::move(c));
    return;
  }
  // Nothing after all (a report of bytes read meanwhile): it waits again, its socket now empty.
  sluz(std::move(c), false);
}

std::int64_t terazNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long a worker may be held up by one connection before the overseer counts it as blocked:
// sleeping in its handler, and computing there.
constexpr std::chrono::milliseconds kZdrzanie{2};
constexpr std::chrono::milliseconds kVypocet{50};
// How long the overseer keeps looking after the workers last had work, before it sleeps until
// they do again (so that a server with steady light traffic does not wake it per request).
constexpr int kTikovNaprazdno = 50;
// How long, in ms, a worker beyond the wanted number waits for a connection before it leaves.
constexpr int kNavyseCaka = 100;
constexpr int kDavka = Server::Impl::kDavka;

// Rings one worker waiting in a part's ep awake, to take from the woken connections not served
// yet.
void zazvon(Server::Impl::Cast& cast) {
  const std::uint64_t jedna = 1;
  (void)!::write(cast.zvonec.Fd(), &jedna, sizeof jedna);
}

// The same in the first part that has a worker waiting; false when none has.
bool zazvonNecinnej(Server::Impl& srv) {
  for (auto& cast : srv.casti) {
    if (cast->necinni.load() > 0) {
      zazvon(*cast);
      return true;
    }
  }
  return false;
}

// A report of a lasting registration: the key of the connection that waits for it (as a
// one-shot report gives it), or 0 when none waits, and then the report is kept for the next.
std::uint64_t prelozTrvale(Server::Impl& srv, std::uint64_t kluc) {
  std::lock_guard<std::mutex> z(srv.trvale->mu);
  auto it = srv.trvale->m.find(kluc & ~Server::Impl::kTrvale);
  if (it == srv.trvale->m.end()) return 0;  // dropped meanwhile
  const std::uint64_t caka = std::exchange(it->second.caka, 0);
  if (caka == 0) {
    it->second.pripravene = true;
    return 0;
  }
  return caka | Server::Impl::kNaFd;
}

// Puts woken connections in the shared queue, where any worker takes them.
void doSpolocnych(Server::Impl& srv, const std::uint64_t* od, const std::uint64_t* po) {
  std::lock_guard<std::mutex> z(srv.muPripravene);
  srv.pripravene.insert(srv.pripravene.end(), od, po);
  srv.pocetPripravenych.store(srv.pripravene.size(), std::memory_order_relaxed);
}

// The next of the connections a worker took for itself; 0: none.
std::uint64_t vezmiVlastne(Server::Impl::Pracovnik& w) {
  std::lock_guard<std::mutex> z(w.muVlastne);
  if (w.vlastneOd == w.vlastneDo) return 0;
  return w.vlastne[static_cast<std::size_t>(w.vlastneOd++)];
}

// Hands the connections a worker took for itself and has not served to the shared queue, where
// any worker takes them; how many there were.
std::size_t odovzdajVlastne(Server::Impl& srv, Server::Impl::Pracovnik& w) {
  std::lock_guard<std::mutex> z(w.muVlastne);
  const auto n = static_cast<std::size_t>(w.vlastneDo - w.vlastneOd);
  if (n == 0) return 0;
  doSpolocnych(srv, w.vlastne.data() + w.vlastneOd, w.vlastne.data() + w.vlastneDo);
  w.vlastneOd = w.vlastneDo = 0;
  return n;
}

// The key of the next woken connection not served yet; 0: none.
std::uint64_t vezmiPripravene(Server::Impl& srv) {
  if (srv.pocetPripravenych.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard<std::mutex> z(srv.muPripravene);
  if (srv.pripravene.empty()) return 0;
  const std::uint64_t kluc = srv.pripravene.front();
  srv.pripravene.pop_front();
  srv.pocetPripravenych.store(srv.pripravene.size(), std::memory_order_relaxed);
  srv.vybranych.fetch_add(1, std::memory_order_relaxed);
  return kluc;
}

void pracuj(Server::Impl& srv, std::list<Server::Impl::Pracovnik>::iterator zaciatok);

// Starts one more worker in a part; under srv.mu.
void pridajPracovnika(Server::Impl& srv, Server::Impl::Cast& cast) {
  auto zaciatok = srv.zaciatky.emplace(srv.zaciatky.end(), &cast);
  cast.pracovnici++;
  srv.aktivne++;
  try {
    std::thread([&srv, zaciatok] {
      pracuj(srv, zaciatok);
      srv.skoncilo();
    }).detach();
  } catch (...) {
    srv.zaciatky.erase(zaciatok);
    cast.pracovnici--;
    srv.aktivne--;
  }
}

// Whether the thread sleeps now (its state in /proc is neither running nor runnable); true when
// that cannot be told.
bool spi(pid_t tid) {
  if (tid == 0) return true;
  char cesta[64];
  std::snprintf(cesta, sizeof cesta, "/proc/self/task/%d/stat", static_cast<int>(tid));
  zaklad::Deskriptor fd(::open(cesta, O_RDONLY | O_CLOEXEC));
  if (!fd) return true;
  char b[512];
  const ssize_t n = ::read(fd.Fd(), b, sizeof b - 1);
  if (n <= 0) return true;
  b[n] = '\0';
  // "tid (name) S ...": the name may hold anything, so the state follows the last ')'.
  const char* z = std::strrchr(b, ')');
  return z == nullptr || z[1] != ' ' || z[2] != 'R';
}

// The overseer: while workers have work, it looks every kZdrzanie whether all of them are held
// up, one sleeping for longer than that (or computing for longer than kVypocet), with no worker
// left waiting; then it adds one. Woken connections that nobody took since its last look (their
// worker is held up) get a waiting worker rung awake.
void dozeraj(Server::Impl& srv) {
  std::unique_lock<std::mutex> z(srv.mu);
  int naprazdno = 0;
  std::uint64_t posledneVybrane = srv.vybranych.load();
  while (!srv.zatvoreny) {
    if (naprazdno >= kTikovNaprazdno) {
      // A worker that gets busy wakes the overseer only while it sleeps here (seen after the
      // worker's own count goes up; the count is read again under the lock, so no wake is lost).
      srv.dozorSpi.store(true);
      srv.cvDozor.wait(z, [&] { return srv.zatvoreny || srv.nejakyZaneprazdneny(); });
      srv.dozorSpi.store(false);
      naprazdno = 0;
      continue;
    }
    srv.cvDozor.wait_for(z, kZdrzanie, [&] { return srv.zatvoreny; });
    if (srv.zatvoreny) break;
    // How long each worker has been on its current connection, as far as the looks tell: from
    // the first look that saw it on that one. One still on the same connection as at the last
    // look hands over the woken ones it took for itself.
    const std::int64_t teraz = terazNs();
    bool zaneprazdneny = false;
    std::size_t odovzdane = 0;
    for (auto& w : srv.zaciatky) {
      const std::uint64_t p = w.prace.load();
      if (p != w.videne) {
        w.videne = p;
        w.videneOd = teraz;
      } else if ((p & 1) != 0) {
        odovzdane += odovzdajVlastne(srv, w);
      }
      zaneprazdneny = zaneprazdneny || (p & 1) != 0;
    }
    if (odovzdane > 0) (void)zazvonNecinnej(srv);
    if (!zaneprazdneny) {
      naprazdno++;
      continue;
    }
    naprazdno = 0;
    // Woken connections nobody took from since the last look: their worker is held up.
    const std::uint64_t vybrane = srv.vybranych.load(std::memory_order_relaxed);
    const bool stoja = srv.pocetPripravenych.load(std::memory_order_relaxed) > 0 && vybrane == posledneVybrane;
    posledneVybrane = vybrane;
    if (stoja) (void)zazvonNecinnej(srv);
    // A worker counts as held up by its handler once it sleeps there (waits for a peer, a lock,
    // a plug-in) for kZdrzanie: one that runs, or waits for a processor on a busy machine, is
    // not helped by another thread so soon. A handler that computes for longer than kVypocet
    // gets one all the same, so that the other connections are not held up by it. Only a part
    // with no worker waiting in its ep gets one: its connections wake in that ep only.
    const std::int64_t hranica = teraz - std::chrono::duration_cast<std::chrono::nanoseconds>(kZdrzanie).count();
    const std::int64_t hranicaVypoctu = teraz - std::chrono::duration_cast<std::chrono::nanoseconds>(kVypocet).count();
    for (auto& cast : srv.casti) {
      if (cast->necinni.load() > 0) continue;
      for (const auto& w : srv.zaciatky) {
        const std::int64_t t = w.videneOd;
        if (w.cast == cast.get() && (w.videne & 1) != 0 && t <= hranica &&
            (t <= hranicaVypoctu || spi(w.tid.load()))) {
          pridajPracovnika(srv, *cast);
          break;
        }
      }
    }
  }
  srv.dozorBezi = false;
}

// The pool a worker thread belongs to, and whether it has already asked for a stand-in while
// serving its current connection.
struct PracovnikVlakna {
  Server::Impl* srv = nullptr;
  Server::Impl::Pracovnik* ja = nullptr;
  bool zastupeny = false;
};
thread_local PracovnikVlakna tPracovnik;

}  // namespace

namespace detail {

void PredCakanim() {
  PracovnikVlakna& t = tPracovnik;
  if (t.srv == nullptr || t.zastupeny) return;
  Server::Impl& srv = *t.srv;
  t.zastupeny = true;
  // The woken connections this worker took are served by others meanwhile: one that waits is
  // rung awake for them.
  odovzdajVlastne(srv, *t.ja);
  if (srv.pocetPripravenych.load(std::memory_order_relaxed) > 0) (void)zazvonNecinnej(srv);
  // No other worker of its part waits for connections: one more starts, so that the part's
  // connections waking while this worker waits on its peer are served at once instead of when
  // the overseer notices.
  Server::Impl::Cast& cast = *t.ja->cast;
  if (cast.necinni.load() > 0) return;
  std::lock_guard<std::mutex> z(srv.mu);
  if (!srv.zatvoreny && cast.necinni.load() == 0) pridajPracovnika(srv, cast);
}

}  // namespace detail

namespace {

// A worker: takes the connections that wake, one at a time, until the server closes, or until
// it is one more than needed and has waited a while for work.
void pracuj(Server::Impl& srv, std::list<Server::Impl::Pracovnik>::iterator zaciatok) {
  // Leaving is decided and counted under one lock, so that two workers never both leave the last
  // place; `navyse`: only a worker beyond the wanted number.
  Server::Impl::Cast& cast = *zaciatok->cast;
  auto odid = [&](bool navyse) {
    std::lock_guard<std::mutex> z(srv.mu);
    if (navyse && cast.pracovnici <= Server::Impl::kPracovnikovNaCast) return false;
    cast.pracovnici--;
    srv.zaciatky.erase(zaciatok);
    return true;
  };
  tPracovnik.srv = &srv;
  tPracovnik.ja = &*zaciatok;
  zaciatok->tid.store(static_cast<pid_t>(::gettid()));
  struct Odchod {
    ~Odchod() { tPracovnik = {}; }
  } odchod;
  epoll_event udalosti[kDavka];
  std::uint64_t kluce[kDavka];
  for (;;) {
    std::uint64_t kluc = vezmiVlastne(*zaciatok);
    if (kluc == 0) kluc = vezmiPripravene(srv);
    if (kluc == 0) {
      // A worker beyond the wanted number leaves once it has waited a while for nothing.
      const bool navyse = cast.pracovnici.load() > Server::Impl::kPracovnikovNaCast;
      cast.necinni.fetch_add(1);
      int n = ::epoll_wait(cast.ep.Fd(), udalosti, kDavka, navyse ? kNavyseCaka : -1);
      cast.necinni.fetch_sub(1);
      if (n < 0 && errno != EINTR) {
        (void)odid(false);  // ep failed
        return;
      }
      if (n == 0 && navyse && odid(true)) return;
      if (n <= 0) continue;
      int m = 0;
      bool zatvoreny = false;
      for (int i = 0; i < n; i++) {
        const std::uint64_t k = udalosti[i].data.u64;
        if (k == 0) {
          zatvoreny = true;  // budik
        } else if (k == 1) {
          std::uint64_t precitane;
          (void)!::read(cast.zvonec.Fd(), &precitane, sizeof precitane);
        } else {
          kluce[m++] = k;
        }
      }
      if (zatvoreny) {
        // The server is closed; the connections woken with it end with the server.
        (void)odid(false);
        return;
      }
      if (m == 0) continue;
      kluc = kluce[0];
      if (m > 1 && cast.necinni.load() > 0) {
        // Another worker of the part that waits helps with them.
        doSpolocnych(srv, kluce + 1, kluce + m);
        zazvon(cast);
      } else if (m > 1) {
        // Every other worker is busy: this one serves them in turn, each on the processor that
        // took it, unless it is held up meanwhile (then they go to the shared queue).
        std::lock_guard<std::mutex> z(zaciatok->muVlastne);
        std::copy(kluce + 1, kluce + m, zaciatok->vlastne.begin());
        zaciatok->vlastneOd = 0;
        zaciatok->vlastneDo = m - 1;
      }
    }
    if ((kluc & Server::Impl::kTrvale) != 0) {
      kluc = prelozTrvale(srv, kluc);
      if (kluc == 0) continue;
    }
    std::unique_ptr<Pripojenie> c;
    {
      const bool naFd = (kluc & Server::Impl::kNaFd) != 0;
      kluc &= ~Server::Impl::kNaFd;
      auto& odkladisko = srv.odlozene[kluc % Server::Impl::kOdkladisk];
      std::lock_guard<std::mutex> z(odkladisko.mu);
      auto it = odkladisko.spojenia.find(kluc);
      if (it == odkladisko.spojenia.end()) continue;  // ended meanwhile
      Server::Impl::Miesto& m = it->second;
      if (m.c && m.naFd == naFd) {
        m.naFd = false;
        c = std::move(m.c);
      } else {
        // Its socket, while a worker serves it or its handler waits: that worker reads again
        // before the connection waits.
        if (!naFd) m.zobudene = true;
        continue;
      }
    }
    // Odd while it serves (seq_cst: the overseer sets dozorSpi, then reads this; the worker the
    // other way round, so at least one of them sees the other's write).
    const std::uint64_t prace = zaciatok->prace.load(std::memory_order_relaxed);
    zaciatok->prace.store(prace + 1);
    if (srv.dozorSpi.load()) {
      std::lock_guard<std::mutex> z(srv.mu);
      srv.cvDozor.notify_one();
    }
    prebud(std::move(c));
    tPracovnik.zastupeny = false;
    zaciatok->prace.store(prace + 2, std::memory_order_release);
  }
}

// The thread of a new connection: serves its first request, then stays on as the worker of a
// part that has none yet (and the overseer is started with the first).
void spojenieNaVlakne(Server::Impl& srv, std::unique_ptr<Pripojenie> c) {
  sluz(std::move(c), true);
  std::list<Server::Impl::Pracovnik>::iterator zaciatok;
  {
    std::lock_guard<std::mutex> z(srv.mu);
    if (srv.zatvoreny || !srv.maEpoll) return;
    Server::Impl::Cast* volna = nullptr;
    for (auto& cast : srv.casti) {
      if (cast->pracovnici.load() == 0) {
        volna = cast.get();
        break;
      }
    }
    if (volna == nullptr) return;
    zaciatok = srv.zaciatky.emplace(srv.zaciatky.end(), volna);
    volna->pracovnici++;
    if (!srv.dozorBezi) {
      srv.dozorBezi = true;
      srv.aktivne++;
      try {
        std::thread([&srv] {
          dozeraj(srv);
          srv.skoncilo();
        }).detach();
      } catch (...) {
        srv.dozorBezi = false;
        srv.aktivne--;
      }
    }
  }
  pracuj(srv, zaciatok);
}

int pocetProcesorov() {
  cpu_set_t mnozina;
  CPU_ZERO(&mnozina);
  if (::sched_getaffinity(0, sizeof mnozina, &mnozina) == 0) return std::max(1, CPU_COUNT(&mnozina));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

Server::Impl::Impl(Obsluha& o, MoznostiServera mo)
    : obsluha(o),
      m(mo),
      budik(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  maEpoll = static_cast<bool>(budik);
  const int pocetCasti = mo.pracovnici > 0 ? mo.pracovnici : pocetProcesorov();
  for (int i = 0; i < pocetCasti; i++) {
    auto& cast = *casti.emplace_back(std::make_unique<Cast>());
    cast.ep = zaklad::Deskriptor(::epoll_create1(EPOLL_CLOEXEC));
    cast.zvonec = zaklad::Deskriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event e{};
    e.events = EPOLLIN;  // level-triggered and never read: every worker sees it
    e.data.u64 = 0;
    epoll_event z{};
    z.events = EPOLLIN | EPOLLET;
    z.data.u64 = 1;
    if (!cast.ep || !cast.zvonec || !budik || ::epoll_ctl(cast.ep.Fd(), EPOLL_CTL_ADD, budik.Fd(), &e) != 0 ||
        ::epoll_ctl(cast.ep.Fd(), EPOLL_CTL_ADD, cast.zvonec.Fd(), &z) != 0) {
      maEpoll = false;  // connections then wait on their own threads
    }
  }
}

Server::Impl::~Impl() {
  std::vector<std::unique_ptr<Pripojenie>> zostali;
  for (auto& odkladisko : odlozene) {
    for (auto& [kluc, m] : odkladisko.spojenia) {
      if (m.c) zostali.push_back(std::move(m.c));
    }
  }
  for (auto& c : zostali) ukonciSpojenie(std::move(c));
  // Registrations still held elsewhere (a pool's kept connections) no longer touch ep.
  std::lock_guard<std::mutex> z(trvale->mu);
  trvale->zivy = false;
}

Server::Server(Obsluha& obsluha, MoznostiServera m) : impl_(std::make_unique<Impl>(obsluha, m)) {}

Server::~Server() {
  Zavri();
  // Running handlers still use the handler object and this state; they end once their
  // connections are dropped.
  std::unique_lock<std::mutex> z(impl_->mu);
  impl_->cv.wait(z, [&] { return impl_->aktivne == 0; });
}

void Server::Zavri() {
  {
    std::lock_guard<std::mutex> z(impl_->mu);
    impl_->zatvoreny = true;
    for (int fd : impl_->posluchace) ::shutdown(fd, SHUT_RDWR);
    for (int fd : impl_->spojenia) ::shutdown(fd, SHUT_RDWR);
    impl_->cvDozor.notify_all();
  }
  impl_->kontext.Zrus();
  // The waiting connections were shut down above (their peers see the end at once) and none
  // waits from now on. They are closed by the workers that find them ended, or with the server
  // once no thread can be putting one back.
  impl_->odkladanieSkoncilo.store(true);
  if (impl_->budik) {
    const std::uint64_t jedna = 1;
    (void)!::write(impl_->budik.Fd(), &jedna, sizeof jedna);
  }
}

Vysledok<void> Server::Obsluhuj(Posluchac posluchac) {
  Impl& srv = *impl_;
  std::string adresa = posluchac.impl_->adresa;
  int lfd = -1;
  auto zatvoreny = [] { return Zlyhanie(Chyba("http: Server closed").Oznac(ServerZatvoreny{})); };
  {
    std::lock_guard<std::mutex> z(srv.mu);
    if (srv.zatvoreny) return zatvoreny();
    lfd = posluchac.impl_->fd.Uvolni();  // now the server's
    srv.posluchace.insert(lfd);
    srv.aktivne++;
  }
  auto koniec = [&] {
    std::lock_guard<std::mutex> z(srv.mu);
    srv.posluchace.erase(lfd);
    ::close(lfd);
    srv.aktivne--;
    srv.cv.notify_all();
  };
  auto cakanie = std::chrono::milliseconds(0);
  for (;;) {
    sockaddr_storage ss{};
    socklen_t dlzka = sizeof ss;
    int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &dlzka, SOCK_CLOEXEC);
    if (fd < 0) {
      int kod = errno;
      bool jeZatvoreny;
      {
        std::lock_guard<std::mutex> z(srv.mu);
        jeZatvoreny = srv.zatvoreny;
      }
      if (jeZatvoreny) {
        koniec();
        return zatvoreny();
      }
      if (kod == EINTR || kod == ECONNABORTED || kod == EPROTO) continue;
      if (kod == EMFILE || kod == ENFILE || kod == ENOBUFS || kod == ENOMEM) {
        // Out of descriptors or memory for a moment: wait a little longer each time and try
        // again, instead of giving up serving.
        cakanie = cakanie.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(cakanie * 2, std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(cakanie);
        continue;
      }
      koniec();
      return Zlyhanie(zaklad::ChybaOS("accept tcp " + adresa, kod));
    }
    cakanie = std::chrono::milliseconds(0);
    int jedna = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &jedna, sizeof jedna);
    {
      std::lock_guard<std::mutex> z(srv.mu);
      if (srv.zatvoreny) {
        ::close(fd);
        continue;  // the next accept fails and ends the loop
      }
      srv.spojenia.insert(fd);
      srv.aktivne++;
    }
    std::string vzdialena = detail::TextAdresy(reinterpret_cast<sockaddr*>(&ss));
    try {
      auto c = std::make_unique<Pripojenie>(srv, fd, std::move(vzdialena));
      std::thread([&srv, c = std::move(c)]() mutable {
        spojenieNaVlakne(srv, std::move(c));
        srv.skoncilo();
      }).detach();
    } catch (...) {
      srv.zatvorSpojenie(fd);
      srv.skoncilo();
    }
  }
}

}  // namespace http
