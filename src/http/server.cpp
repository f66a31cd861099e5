#include "http/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <fmt/format.h>

#include "http/proud.h"
#include "http/ramec.h"
#include "http/soket.h"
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

struct Server::Impl {
  Obsluha& obsluha;
  MoznostiServera m;
  std::mutex mu;
  std::condition_variable cv;
  bool zatvoreny = false;
  std::set<int> posluchace;
  std::set<int> spojenia;
  int aktivne = 0;  // connection threads and Obsluhuj calls still running
  Kontext kontext = Kontext::SoZrusenim(Kontext::Pozadie());

  Impl(Obsluha& o, MoznostiServera mo) : obsluha(o), m(mo) {}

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

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// One connection: its socket, what was read past the current request, and the request's parser.
struct Pripojenie {
  Server::Impl& srv;
  int fd;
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

  Pripojenie(Server::Impl& s, int f) : srv(s), fd(f), proud(f) {
    Strazca::Jeden().Sleduj(fd, stav);
    sledovany = true;
  }
  ~Pripojenie() { prestanSledovat(); }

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
  void Odpoj() { p_ = nullptr; }

 private:
  Pripojenie* p_;
};

// The text of the Date field now, made again only when the second changes (per thread: no lock).
std::string_view datum() {
  thread_local std::string text;
  thread_local std::int64_t sekunda = std::numeric_limits<std::int64_t>::min();
  const auto teraz = std::chrono::system_clock::now();
  const auto s = std::chrono::floor<std::chrono::seconds>(teraz.time_since_epoch()).count();
  if (s != sekunda) {
    text = zaklad::CasHTTP(teraz);
    sekunda = s;
  }
  return text;
}

// The server's response writer: buffering and the socket. What goes on the wire around the
// bytes is the framing's (Ramec) to say.
class OdpovedSpojenia : public Odpoved {
 public:
  using Faza = Ramec::Faza;

  OdpovedSpojenia(Pripojenie& c, const Poziadavka& p, bool zatvorPo)
      : c_(c), r_(p.metoda == "HEAD", p.verziaMajor == 1 && p.verziaMinor == 0, zatvorPo) {}

  http::Hlavicky& Hlavicky() override { return h_; }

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
    bool ok = hlavicka ? PosliVsetko(c_.fd, {textHlavicky(false, {}), buf_}, true)
                       : buf_.empty() || PosliVsetko(c_.fd, {buf_}, true);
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
  }

  Vysledok<Soket> Prevezmi() override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (r_.Stav() == Faza::telo || r_.Stav() == Faza::koniec || !buf_.empty()) {
      return Zlyhanie(Chyba("http: the response was already written; the connection cannot be taken"));
    }
    prevzate_ = true;
    c_.prestanSledovat();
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
  void Zlyhalo() { r_.NaKonciZatvor(); }

 private:
  Vysledok<void> chyba() {
    pokazene_ = true;
    chybaZapisu_ = zaklad::ChybaOS("write tcp", errno);
    return Zlyhanie(chybaZapisu_);
  }

  // Completes the header (a type judged from the body, the framing, a date) and gives its text;
  // the header counts as sent from now on. `koniec`: the handler is done, so everything of the
  // body is at hand and its length is known.
  std::string textHlavicky(bool koniec, std::string_view data) {
    auto& h = r_.Pole();
    if (!priepustny_ && r_.TeloPovolene() && !h.Ma("Content-Type") && !h.Ma("Transfer-Encoding") &&
        (!buf_.empty() || !data.empty())) {
      std::string zaciatok = buf_.substr(0, 512);
      zaciatok.append(data.substr(0, 512 - zaciatok.size()));
      h.Nastav("Content-Type", ZistiTypObsahu(zaciatok));
    }
    r_.Uzavri(koniec, buf_.size() + data.size());
    if (!priepustny_ && !h.Ma("Date")) h.Pridaj("Date", datum());
    return r_.Text();
  }

  // Sends the status line and header with the body gathered so far and `data`; `koniec` as for
  // textHlavicky.
  Vysledok<void> posliHlavicku(bool koniec, std::string_view data) {
    std::string t = textHlavicky(koniec, data);
    if (!r_.TeloNaDrot()) {
      buf_.clear();
      if (koniec) r_.Zaver();
      if (!PosliVsetko(c_.fd, {t})) return chyba();
      return {};
    }
    std::size_t n = buf_.size() + data.size();
    bool ok = PosliVsetko(c_.fd, {t, r_.PredKusom(n), buf_, data, r_.PoKuse(n),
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
};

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
  auto dek = boost::urls::make_pct_string_view(cesta);
  if (!dek) return false;
  p.surovaCesta = std::string(cesta);
  p.cesta = dek->decode();
  if (maDotaz) p.dotaz = std::string(dotaz);
  return true;
}

// Reads the next request's header into p; false when the connection ends instead: the peer
// closed it or was too slow, or the request was refused with a reply of the server's own.
bool citajPoziadavku(Pripojenie& c, bool prvy, const Kontext& kSpojenia, const std::string& vzdialena,
                     Poziadavka& p) {
  Server::Impl& srv = c.srv;
  const int fd = c.fd;
  // Between requests the connection may idle without limit; the header's time limit starts
  // with its first byte (for the first request, at once).
  if (!prvy && c.buf.size() == 0) {
    auto miesto = c.buf.prepare(16384);
    ssize_t n;
    do {
      n = ::recv(fd, miesto.data(), miesto.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    c.buf.commit(static_cast<std::size_t>(n));
  }
  if (kSpojenia.Skoncil()) return false;
  c.proud.NastavTermin(Kontext::Hodiny::now() + srv.m.limitHlavicky);
  c.parser.emplace();
  c.parser->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(srv.m.maxHlavicka, std::numeric_limits<std::uint32_t>::max())));
  c.parser->body_limit(boost::none);
  c.parser->on_chunk_header(c.kontrolaKusov);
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
  const auto& hlava = c.parser->get();

  p.metoda = std::string(hlava.method_string());
  p.ciel = std::string(hlava.target());
  p.verziaMajor = static_cast<int>(hlava.version() / 10);
  p.verziaMinor = static_cast<int>(hlava.version() % 10);
  for (const auto& pole : hlava) {
    p.hlavicky.Pridaj(std::string_view(pole.name_string().data(), pole.name_string().size()),
                      std::string_view(pole.value().data(), pole.value().size()));
  }
  p.host = p.hlavicky.Hodnota("Host");
  p.vzdialenaAdresa = vzdialena;
  if (hlava.version() == 11 && !p.hlavicky.Ma("Host")) {
    odmietniSpojenie(fd, 400, "missing required Host header");
    return false;
  }
  if (p.hlavicky.Vsetky("Host").size() > 1) {
    odmietniSpojenie(fd, 400, "too many Host headers");
    return false;
  }
  if (!rozlozCiel(p)) {
    odmietniSpojenie(fd, 400);
    return false;
  }
  p.kontext = c.novyKontext(kSpojenia);
  c.ocakava100 = hlava.version() >= 11 && MaToken(p.hlavicky.Hodnota("Expect"), "100-continue");
  return true;
}

// What becomes of a connection after a request.
enum class PoPoziadavke { dalsia, koniec, prevzate };

// Runs the handler on the request and completes its reply.
PoPoziadavke obsluzPoziadavku(Pripojenie& c, Poziadavka& p) {
  c.zacniPoziadavku(p.kontext);
  c.poslane100 = false;
  c.chybaTela = false;
  auto telo = std::make_shared<TeloSpojenia>(&c);
  p.telo = telo;

  bool zatvorPo = !c.parser->keep_alive();
  OdpovedSpojenia o(c, p, zatvorPo);
  try {
    c.srv.obsluha.ServeHTTP(o, p);
  } catch (...) {
    // A handler that throws loses its connection, as a failed reply would.
    o.Zlyhalo();
  }
  telo->Odpoj();
  c.skonciPoziadavku();
  if (o.Prevzate()) return PoPoziadavke::prevzate;
  bool dalej = o.Dokonci();
  if (!dalej || !c.docitajZvysok()) return PoPoziadavke::koniec;
  return PoPoziadavke::dalsia;
}

void obsluzSpojenie(Server::Impl& srv, int fd, std::string vzdialena) {
  Pripojenie c(srv, fd);
  bool prevzate = false;
  Kontext kSpojenia = Kontext::SoZrusenim(srv.kontext);
  try {
    for (bool prvy = true;; prvy = false) {
      Poziadavka p;
      if (!citajPoziadavku(c, prvy, kSpojenia, vzdialena, p)) break;
      PoPoziadavke po = obsluzPoziadavku(c, p);
      if (po == PoPoziadavke::prevzate) prevzate = true;
      if (po != PoPoziadavke::dalsia) break;
    }
  } catch (...) {
    // Out of memory and the like: the connection is dropped.
  }
  c.prestanSledovat();
  kSpojenia.Zrus();
  if (!prevzate) srv.zatvorSpojenie(fd);
}

}  // namespace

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
  }
  impl_->kontext.Zrus();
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
      std::thread([&srv, fd, vzdialena = std::move(vzdialena)]() mutable {
        obsluzSpojenie(srv, fd, std::move(vzdialena));
        srv.skoncilo();
      }).detach();
    } catch (...) {
      srv.zatvorSpojenie(fd);
      srv.skoncilo();
    }
  }
}

}  // namespace http
