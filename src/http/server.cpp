#include "http/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/epoll.h>
#include <sys/socket.h>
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

#include "http/obsah.h"
#include "http/odpovede.h"
#include "http/spojenie.h"
#include "zaklad/cas.h"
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
  int fd = -1;
  int port = 0;
  std::string adresa;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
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

  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Zlyhanie(zaklad::ChybaOS(popis + ": socket", errno));
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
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

// True when a comma-separated header value holds the token (ASCII case ignored).
bool maToken(std::string_view hodnota, std::string_view token) {
  while (!hodnota.empty()) {
    std::size_t c = hodnota.find(',');
    std::string_view t = hodnota.substr(0, c);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (zaklad::RovnakeBezVelkosti(t, token)) return true;
    if (c == std::string_view::npos) break;
    hodnota.remove_prefix(c + 1);
  }
  return false;
}

bool platneMeno(std::string_view meno) {
  if (meno.empty()) return false;
  for (char c : meno) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' ||
        c == ';' || c == '<' || c == '=' || c == '>' || c == '?' || c == '@' || c == '[' ||
        c == '\\' || c == ']' || c == '{' || c == '}' || c == '"') {
      return false;
    }
  }
  return true;
}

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
  Kontext kontextPoziadavky = Kontext::Pozadie();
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
  void skonciPoziadavku() {
    {
      std::lock_guard<std::mutex> z(stav->mu);
      stav->poziadavka.reset();
    }
    kontextPoziadavky.Zrus();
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
    for (;;) {
      auto& telo = parser->get().body();
      telo.data = b;
      telo.size = n;
      telo.more = true;
      beast::error_code ec;
      bhttp::read_some(proud, buf, *parser, ec);
      std::size_t dostal = n - telo.size;
      telo.data = nullptr;
      telo.size = 0;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        chybaTela = true;
        if (ec == bhttp::error::partial_message || ec == boost::asio::error::eof) {
          return Zlyhanie(Chyba("unexpected EOF"));
        }
        return Zlyhanie(Chyba(ec.message()));
      }
      if (dostal > 0 || parser->is_done()) return dostal;
    }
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

class OdpovedSpojenia : public Odpoved, public ZapisovacSuboru {
 public:
  OdpovedSpojenia(Pripojenie& c, const Poziadavka& p, bool zatvorPo)
      : c_(c), head_(p.metoda == "HEAD"), http10_(p.verziaMajor == 1 && p.verziaMinor == 0),
        zatvorPo_(zatvorPo) {}

  http::Hlavicky& Hlavicky() override { return h_; }

  void ZapisHlavicku(int status) override {
    if (status_ != 0 || prevzate_) return;
    if (status >= 100 && status < 200 && status != 101) {
      // Informational replies go out at once and the real one follows.
      std::string t = fmt::format("HTTP/1.1 {} {}\r\n", status, TextStatusu(status));
      for (const auto& [k, v] : h_.Polozky()) pridajPole(t, k, v);
      t += "\r\n";
      if (!PosliVsetko(c_.fd, {t})) pokazene_ = true;
      return;
    }
    status_ = status < 100 || status > 999 ? 500 : status;
    odoslane_ = h_;
  }

  Vysledok<void> Zapis(std::string_view data) override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (status_ == 0) ZapisHlavicku(200);
    if (!teloPovolene()) {
      return Zlyhanie(Chyba("http: request method or response status code does not allow body"));
    }
    if (pokazene_) return Zlyhanie(chybaZapisu_);
    if (!hlavickaOdoslana_) dlzka_ = deklarovanaDlzka();
    if (dlzka_ && zapisane_ + data.size() > *dlzka_) {
      return Zlyhanie(Chyba("http: wrote more than the declared Content-Length"));
    }
    zapisane_ += data.size();
    if (!hlavickaOdoslana_) {
      if (buf_.size() + data.size() <= kPredKuskovanim) {
        buf_.append(data);
        return {};
      }
      return posliHlavicku(false, data);
    }
    if (buf_.size() + data.size() <= kVyrovnavac) {
      buf_.append(data);
      return {};
    }
    return posliTelo(data);
  }

  Vysledok<void> Vyprazdni() override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (status_ == 0) ZapisHlavicku(200);
    if (pokazene_) return Zlyhanie(chybaZapisu_);
    if (!hlavickaOdoslana_) {
      dlzka_ = deklarovanaDlzka();
      return posliHlavicku(false, {});
    }
    return posliTelo({});
  }

  Vysledok<bool> ZapisZoSuboru(int subor, std::uint64_t offset, std::uint64_t n) override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (status_ == 0) ZapisHlavicku(200);
    // Zapis handles every other case the same way it handles bytes.
    if (n == 0 || head_ || !teloPovolene() || pokazene_ || kuskovane_) return false;
    if (!hlavickaOdoslana_) {
      dlzka_ = deklarovanaDlzka();
      // Without a length the body goes out chunked; without a type it is judged from its bytes.
      if (!dlzka_ || (!odoslane_.Ma("Content-Type") && !odoslane_.Ma("Transfer-Encoding"))) return false;
    }
    if (dlzka_ && zapisane_ + n > *dlzka_) {
      return Zlyhanie(Chyba("http: wrote more than the declared Content-Length"));
    }
    // The header and the body gathered so far go first and wait for the file's bytes, so that a
    // small reply still leaves in one segment.
    bool ok = !hlavickaOdoslana_ ? PosliVsetko(c_.fd, {textHlavicky(false, {}), buf_}, true)
                                 : buf_.empty() || PosliVsetko(c_.fd, {buf_}, true);
    buf_.clear();
    if (!ok) return Zlyhanie(chyba().error());
    auto v = detail::PosliZoSuboru(c_.fd, subor, offset, n);
    zapisane_ += v.poslane;
    if (v.poslane == 0 && (v.chyba == EINVAL || v.chyba == ENOSYS)) {
      return false;  // a descriptor sendfile does not read from: the caller copies the bytes
    }
    if (v.chyba != 0) {
      errno = v.chyba;
      return Zlyhanie(chyba().error());
    }
    // The file is shorter than it was: the reply cannot be completed and its connection closes.
    if (v.poslane < n) return Zlyhanie(Chyba("unexpected EOF"));
    return true;
  }

  Vysledok<Spojenie> Prevezmi() override {
    if (prevzate_) return Zlyhanie(Chyba("http: connection has been hijacked"));
    if (hlavickaOdoslana_ || !buf_.empty()) {
      return Zlyhanie(Chyba("http: the response was already written; the connection cannot be taken"));
    }
    prevzate_ = true;
    c_.prestanSledovat();
    c_.srv.zabudniSpojenie(c_.fd);
    Spojenie s;
    s.fd = c_.fd;
    auto d = c_.buf.data();
    s.precitane.assign(static_cast<const char*>(d.data()), d.size());
    c_.buf.consume(c_.buf.size());
    return s;
  }

  int Status() const override { return status_; }

  // After the handler returned: sends what is left. False when the connection must close.
  bool Dokonci() {
    if (prevzate_) return false;
    if (status_ == 0) ZapisHlavicku(200);
    if (!pokazene_) {
      if (!hlavickaOdoslana_) {
        dlzka_ = deklarovanaDlzka();
        (void)posliHlavicku(true, {});
      } else {
        (void)posliTelo({}, true);
      }
    }
    if (dlzka_ && zapisane_ < *dlzka_ && teloPovolene() && !head_) zatvorPo_ = true;
    return !pokazene_ && !zatvorPo_;
  }

  bool Prevzate() const { return prevzate_; }
  void Zlyhalo() { zatvorPo_ = true; }

 private:
  bool teloPovolene() const {
    return !((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304);
  }

  std::optional<std::uint64_t> deklarovanaDlzka() const {
    std::string v = odoslane_.Hodnota("Content-Length");
    if (v.empty()) return std::nullopt;
    std::uint64_t x = 0;
    for (char ch : v) {
      if (ch < '0' || ch > '9') return std::nullopt;
      x = x * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return x;
  }

  static void pridajPole(std::string& t, std::string_view k, std::string_view v) {
    if (!platneMeno(k)) return;
    t += k;
    t += ": ";
    // A line break inside a value would start a header of its own.
    for (char ch : v) t += (ch == '\r' || ch == '\n') ? ' ' : ch;
    t += "\r\n";
  }

  Vysledok<void> chyba() {
    pokazene_ = true;
    chybaZapisu_ = zaklad::ChybaOS("write tcp", errno);
    return Zlyhanie(chybaZapisu_);
  }

  // Completes the header to send (type, length or chunked framing, connection, date) and gives
  // its text, status line first; the header counts as sent from now on. `koniec`: the handler is
  // done, so everything of the body is at hand and its length is known.
  std::string textHlavicky(bool koniec, std::string_view data) {
    hlavickaOdoslana_ = true;
    auto& h = odoslane_;
    bool telo = teloPovolene();
    bool maTE = h.Ma("Transfer-Encoding");
    if (telo && !h.Ma("Content-Type") && !maTE && (!buf_.empty() || !data.empty())) {
      std::string zaciatok = buf_.substr(0, 512);
      zaciatok.append(data.substr(0, 512 - zaciatok.size()));
      h.Nastav("Content-Type", ZistiTypObsahu(zaciatok));
    }
    if (koniec && telo && !dlzka_ && !maTE && (!head_ || !buf_.empty())) {
      h.Nastav("Content-Length", std::to_string(buf_.size()));
      dlzka_ = buf_.size();
    }
    if (telo && !dlzka_ && !head_) {
      if (http10_) {
        zatvorPo_ = true;  // the end of the body is the end of the connection
      } else {
        h.Nastav("Transfer-Encoding", "chunked");
        kuskovane_ = true;
      }
    }
    if (maToken(h.Hodnota("Connection"), "close")) zatvorPo_ = true;
    if (zatvorPo_) {
      h.Nastav("Connection", "close");
    } else if (http10_) {
      h.Nastav("Connection", "keep-alive");
    }
    if (!h.Ma("Date")) h.Nastav("Date", zaklad::CasHTTP(std::chrono::system_clock::now()));

    std::string_view dovod = TextStatusu(status_);
    std::string t = dovod.empty() ? fmt::format("HTTP/1.1 {:03} status code {}\r\n", status_, status_)
                                  : fmt::format("HTTP/1.1 {:03} {}\r\n", status_, dovod);
    for (const auto& [k, v] : h.Polozky()) pridajPole(t, k, v);
    t += "\r\n";
    return t;
  }

  // Sends the status line and header with the body gathered so far and `data`; `koniec` as for
  // textHlavicky.
  Vysledok<void> posliHlavicku(bool koniec, std::string_view data) {
    std::string t = textHlavicky(koniec, data);
    if (head_ || !teloPovolene()) {
      buf_.clear();
      if (!PosliVsetko(c_.fd, {t})) return chyba();
      return {};
    }
    if (kuskovane_) {
      std::string zaciatok = t;
      std::size_t n = buf_.size() + data.size();
      if (n > 0) zaciatok += fmt::format("{:x}\r\n", n);
      bool ok = PosliVsetko(c_.fd, {zaciatok, buf_, data, n > 0 ? "\r\n" : "",
                                   koniec ? "0\r\n\r\n" : ""});
      buf_.clear();
      if (!ok) return chyba();
      return {};
    }
    bool ok = PosliVsetko(c_.fd, {t, buf_, data});
    buf_.clear();
    if (!ok) return chyba();
    return {};
  }

  // Sends the gathered body and `data` (a chunk when chunked); with `koniec` also the end.
  Vysledok<void> posliTelo(std::string_view data, bool koniec = false) {
    if (head_ || !teloPovolene()) {
      buf_.clear();
      return {};
    }
    std::size_t n = buf_.size() + data.size();
    bool ok = true;
    if (kuskovane_) {
      std::string hlava = n > 0 ? fmt::format("{:x}\r\n", n) : "";
      ok = PosliVsetko(c_.fd, {hlava, buf_, data, n > 0 ? "\r\n" : "", koniec ? "0\r\n\r\n" : ""});
    } else if (n > 0) {
      ok = PosliVsetko(c_.fd, {buf_, data});
    }
    buf_.clear();
    if (!ok) return chyba();
    return {};
  }

  Pripojenie& c_;
  http::Hlavicky h_;
  http::Hlavicky odoslane_;
  int status_ = 0;
  bool head_;
  bool http10_;
  bool zatvorPo_;
  bool hlavickaOdoslana_ = false;
  bool kuskovane_ = false;
  bool pokazene_ = false;
  bool prevzate_ = false;
  Chyba chybaZapisu_;
  std::optional<std::uint64_t> dlzka_;
  std::uint64_t zapisane_ = 0;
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

void obsluzSpojenie(Server::Impl& srv, int fd, std::string vzdialena) {
  Pripojenie c(srv, fd);
  bool prevzate = false;
  bool prvy = true;
  Kontext kSpojenia = Kontext::SoZrusenim(srv.kontext);
  try {
    for (;;) {
      // Between requests the connection may idle without limit; the header's time limit starts
      // with its first byte (for the first request, at once).
      if (!prvy && c.buf.size() == 0) {
        auto miesto = c.buf.prepare(16384);
        ssize_t n;
        do {
          n = ::recv(fd, miesto.data(), miesto.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        c.buf.commit(static_cast<std::size_t>(n));
      }
      if (kSpojenia.Skoncil()) break;
      c.proud.NastavTermin(Kontext::Hodiny::now() + srv.m.limitHlavicky);
      c.parser.emplace();
      c.parser->header_limit(static_cast<std::uint32_t>(
          std::min<std::size_t>(srv.m.maxHlavicka, std::numeric_limits<std::uint32_t>::max())));
      c.parser->body_limit(boost::none);
      beast::error_code ec;
      bhttp::read_header(c.proud, c.buf, *c.parser, ec);
      c.proud.NastavTermin(std::nullopt);
      if (ec) {
        if (ec == bhttp::error::header_limit) {
          odmietniSpojenie(fd, 431);
        } else if (ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
                   ec != beast::error::timeout && ec.category() != boost::system::system_category() &&
                   ec != boost::asio::error::eof) {
          odmietniSpojenie(fd, 400);
        }
        break;
      }
      prvy = false;
      const auto& hlava = c.parser->get();

      Poziadavka p;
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
        break;
      }
      if (p.hlavicky.Vsetky("Host").size() > 1) {
        odmietniSpojenie(fd, 400, "too many Host headers");
        break;
      }
      if (!rozlozCiel(p)) {
        odmietniSpojenie(fd, 400);
        break;
      }
      p.kontext = Kontext::SoZrusenim(kSpojenia);
      c.zacniPoziadavku(p.kontext);
      c.ocakava100 = hlava.version() >= 11 && maToken(p.hlavicky.Hodnota("Expect"), "100-continue");
      c.poslane100 = false;
      c.chybaTela = false;
      auto telo = std::make_shared<TeloSpojenia>(&c);
      p.telo = telo;

      bool zatvorPo = !c.parser->keep_alive();
      OdpovedSpojenia o(c, p, zatvorPo);
      try {
        srv.obsluha.ServeHTTP(o, p);
      } catch (...) {
        // A handler that throws loses its connection, as a failed reply would.
        o.Zlyhalo();
      }
      telo->Odpoj();
      c.skonciPoziadavku();
      if (o.Prevzate()) {
        prevzate = true;
        break;
      }
      bool dalej = o.Dokonci();
      if (!dalej || !c.docitajZvysok()) break;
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
  int lfd = posluchac.impl_->fd;
  std::string adresa = posluchac.impl_->adresa;
  auto zatvoreny = [] { return Zlyhanie(Chyba("http: Server closed").Oznac(ServerZatvoreny{})); };
  {
    std::lock_guard<std::mutex> z(srv.mu);
    if (srv.zatvoreny) return zatvoreny();
    posluchac.impl_->fd = -1;  // now the server's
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
