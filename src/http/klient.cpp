#include "http/klient.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "http/parser.h"
#include "http/proud.h"
#include "http/zasoba.h"
#include "zaklad/cas.h"
#include "zaklad/citovanie.h"
#include "zaklad/deskriptor.h"
#include "zaklad/text.h"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using zaklad::Kontext;
using zaklad::Zlyhanie;

namespace {

// The hop-by-hop fields of one header: the fixed ones, and those its Connection fields name.
// Asked once per field of the header, so the fixed names are told by their length first, and
// the named ones are split out of the Connection values once.
class Medzikrokove {
 public:
  // A value of a Connection field of the header.
  void Spojenie(std::string_view hodnota) {
    KazdyToken(hodnota, [&](std::string_view t) {
      if (t.empty()) return false;
      const Kus k{text_.size(), t.size()};
      if (pocet_ < prve_.size()) {
        prve_[pocet_++] = k;
      } else {
        dalsie_.push_back(k);
      }
      text_.append(t);
      return false;
    });
  }
  bool operator()(std::string_view meno) const {
    if (pevne(meno)) return true;
    auto je = [&](const Kus& k) { return zaklad::RovnakeBezVelkosti(meno, std::string_view(text_).substr(k.od, k.dlzka)); };
    return std::any_of(prve_.begin(), prve_.begin() + static_cast<std::ptrdiff_t>(pocet_), je) ||
           std::any_of(dalsie_.begin(), dalsie_.end(), je);
  }

 private:
  static bool pevne(std::string_view m) {
    using zaklad::RovnakeBezVelkosti;
    switch (m.size()) {
      case 2: return RovnakeBezVelkosti(m, "TE");
      case 7: return RovnakeBezVelkosti(m, "Upgrade") || RovnakeBezVelkosti(m, "Trailer");
      case 10: return RovnakeBezVelkosti(m, "Connection") || RovnakeBezVelkosti(m, "Keep-Alive");
      case 16: return RovnakeBezVelkosti(m, "Proxy-Connection");
      case 17: return RovnakeBezVelkosti(m, "Transfer-Encoding");
      case 18: return RovnakeBezVelkosti(m, "Proxy-Authenticate");
      case 19: return RovnakeBezVelkosti(m, "Proxy-Authorization");
      default: return false;
    }
  }

  // The named fields, copied: the header changes while they are asked about.
  struct Kus {
    std::size_t od, dlzka;
  };
  std::string text_;
  std::array<Kus, 4> prve_{};  // the usual few without taking memory
  std::size_t pocet_ = 0;
  std::vector<Kus> dalsie_;
};

Medzikrokove medzikrokove(const Hlavicky& h) {
  Medzikrokove m;
  for (const auto& [k, v] : h.Polozky()) {
    if (zaklad::RovnakeBezVelkosti(k, "Connection")) m.Spojenie(v);
  }
  return m;
}

}  // namespace

void ZmazMedzikrokove(Hlavicky& h, bool (*aj)(std::string_view meno)) {
  const Medzikrokove m = medzikrokove(h);
  h.ZmazAk([&](std::string_view meno) { return m(meno) || aj(meno); });
}

void ZmazMedzikrokove(Hlavicky& h) {
  ZmazMedzikrokove(h, [](std::string_view) { return false; });
}

PoziadavkaKlienta PoziadavkaKlienta::Z(const Poziadavka& p) {
  PoziadavkaKlienta z;
  z.metoda = p.metoda;
  detail::Zasoba::Vlakna().Vezmi(z.hlavicky);  // Odosli gives the memory back
  // An absolute target ("http://host/a?b") goes on in origin form.
  z.ciel = !p.ciel.empty() && p.ciel[0] == '/' ? p.ciel
           : (p.surovaCesta.empty() ? "/" : p.surovaCesta) + (p.dotaz.empty() ? "" : "?" + p.dotaz);
  z.hlavicky.PridajVsetky(p.hlavicky);
  const std::string_view dlzka = p.hlavicky.Pohlad("Content-Length");
  if (p.hlavicky.MaToken("Transfer-Encoding", "chunked")) {
    z.telo = p.telo;
  } else if (!dlzka.empty()) {
    if (auto n = zaklad::CisloBezZnamienka(dlzka)) {
      z.telo = p.telo;
      z.dlzkaTela = *n;
    }
  }
  return z;
}

// ---------------------------------------------------------------------------------------------

namespace {

// A kept connection that can take another request: the server has not closed it and has sent
// nothing on it since the last reply (what it sent would be no answer to the next request).
bool pouzitelne(int fd) {
  char b;
  ssize_t n;
  do {
    n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

// A connection in the pool. It goes back there only with nothing read past its last reply, so
// it keeps no read buffer: the request that takes it reads into the thread's last one.
struct Spojenie {
  zaklad::Deskriptor fd;
  // Its registration with a server whose handler waited for it; dropped before fd closes (so
  // declared after it).
  std::unique_ptr<Odpoved::Registracia> registracia;
};

struct Spojenia::Impl {
  using Hodiny = std::chrono::steady_clock;
  // Idle connections of gone targets (a service restarted on another port) are looked for
  // this often, when a connection comes back.
  static constexpr std::chrono::seconds kPrecistenie{1};
  // A connection idle for less than this is taken without looking whether the server closed it
  // or sent something unasked (the look is a system call per request); servers that close or
  // speak on idle connections do so after longer.
  static constexpr std::chrono::milliseconds kBezKontroly{500};

  struct Necinne {
    Spojenie s;
    Hodiny::time_point od;
    const void* odVlakna;  // the thread that gave it back (vlakno())
  };
  // A thread's mark: the address of its own variable.
  static const void* vlakno() {
    thread_local char ja;
    return &ja;
  }
  // How far back from the newest a thread looks for a connection it gave back itself: its
  // socket's state, in the kernel and here, is then still in its processor's cache, not in
  // another's.
  static constexpr std::size_t kVlastneHlada = 8;

  // The idle connections in shares, one per processor (modulo kPriehradok): a connection goes
  // back into the share of the processor its thread runs on, and a request takes from that
  // share first. Its lock and lists then stay in that processor's cache, and the workers of a
  // server in parts, each mostly on its own processor, seldom touch each other's.
  static constexpr std::size_t kPriehradok = 8;
  struct alignas(64) Priehradka {
    std::mutex mu;
    // Per target, the longest idle first.
    std::unordered_map<std::string, std::vector<Necinne>> ciele;
    Hodiny::time_point dalsiePrecistenie = Hodiny::now() + kPrecistenie;
  };
  std::array<Priehradka, kPriehradok> priehradky;

  static std::size_t mojaPriehradka() {
    const int cpu = ::sched_getcpu();
    return cpu < 0 ? 0 : static_cast<std::size_t>(cpu) % kPriehradok;
  }

  // A usable connection to the target: from this processor's share the last this thread gave
  // back, else the one idle the shortest time; else the same from the other shares; none (fd -1)
  // when there is no such.
  Spojenie Vezmi(const std::string& ciel) {
    const std::size_t moja = mojaPriehradka();
    for (std::size_t k = 0; k < kPriehradok; k++) {
      Spojenie s = vezmiZ(priehradky[(moja + k) % kPriehradok], ciel);
      if (s.fd) return s;
    }
    return {};
  }

  Spojenie vezmiZ(Priehradka& p, const std::string& ciel) {
    for (;;) {
      std::vector<Necinne> stare;  // closed once the lock is let go
      Spojenie s;
      bool cerstve = false;
      {
        std::lock_guard<std::mutex> z(p.mu);
        auto it = p.ciele.find(ciel);
        if (it == p.ciele.end() || it->second.empty()) return {};
        auto& v = it->second;
        const auto teraz = zaklad::HrubeTeraz();
        if (teraz - v.back().od > kNajdlhsiaNecinnost) {
          stare.swap(v);  // the others have been idle longer still
          p.ciele.erase(it);
          return {};
        }
        // The newest this thread gave back, else the newest (which may be any thread's).
        std::size_t i = v.size() - 1;
        const void* ja = vlakno();
        for (std::size_t k = 0; k < std::min(v.size(), kVlastneHlada); k++) {
          if (v[v.size() - 1 - k].odVlakna == ja) {
            i = v.size() - 1 - k;
            break;
          }
        }
        s = std::move(v[i].s);
        cerstve = teraz - v[i].od < kBezKontroly;
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      }
      // One that came back just now is used without a look: a server that closed it meanwhile
      // shows as a failed request, which goes once more on a new connection.
      if (cerstve || pouzitelne(s.fd.Fd())) return s;
    }
  }

  void Vrat(const std::string& ciel, Spojenie s) {
    std::vector<Necinne> zatvor;  // closed once the lock is let go
    const auto teraz = zaklad::HrubeTeraz();
    Priehradka& p = priehradky[mojaPriehradka()];
    std::lock_guard<std::mutex> z(p.mu);
    auto& v = p.ciele[ciel];
    if (v.size() >= kNajviacNaCiel) {
      zatvor.push_back(std::move(v.front()));
      v.erase(v.begin());
    }
    v.push_back(Necinne{std::move(s), teraz, vlakno()});
    if (teraz < p.dalsiePrecistenie) return;
    p.dalsiePrecistenie = teraz + kPrecistenie;
    for (auto it = p.ciele.begin(); it != p.ciele.end();) {
      auto& zoznam = it->second;
      for (auto& n : zoznam) {
        if (teraz - n.od > kNajdlhsiaNecinnost || !pouzitelne(n.s.fd.Fd())) zatvor.push_back(std::move(n));
      }
      std::erase_if(zoznam, [](const Necinne& n) { return !n.s.fd; });
      it = zoznam.empty() ? p.ciele.erase(it) : std::next(it);
    }
  }
};

Spojenia::Spojenia() : impl_(std::make_shared<Impl>()) {}
Spojenia::~Spojenia() = default;

std::size_t Spojenia::Necinne() const {
  std::size_t n = 0;
  for (auto& p : impl_->priehradky) {
    std::lock_guard<std::mutex> z(p.mu);
    for (const auto& [ciel, zoznam] : p.ciele) n += zoznam.size();
  }
  return n;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The reply's parser: the status and the fields go straight into the reply's own record.
class ParserOdpovede : public detail::ParserSpravy<false> {
 public:
  ParserOdpovede(Hlavicky& h, const detail::KontrolaRiadkuKusu& k) : ParserSpravy(k), h_(h) {}
  int Status() const { return status_; }

 private:
  void on_request_impl(bhttp::verb, sv_t, sv_t, int, ec_t&) override {}
  void on_response_impl(int status, sv_t, int, ec_t&) override {
    status_ = status;
    h_.Vycisti();  // the fields of an interim reply before are not this one's
  }
  void on_field_impl(bhttp::field, sv_t meno, sv_t hodnota, ec_t&) override {
    h_.PridajOverene(std::string_view(meno.data(), meno.size()), std::string_view(hodnota.data(), hodnota.size()));
  }

  Hlavicky& h_;
  int status_ = 0;
};

}  // namespace

struct OdpovedKlienta::Impl {
  std::optional<Soket> soket;
  detail::Proud proud;
  Kontext kontext;
  beast::flat_buffer buf;
  detail::KontrolaRiadkuKusu kontrolaKusov;
  http::Hlavicky hlavicky;
  std::optional<ParserOdpovede> parser;  // fills `hlavicky`, checks chunks with `kontrolaKusov`
  int status = 0;
  bool pokazene = false;
  // A body of declared length is read past the parser, straight from the read buffer and then
  // from the socket: this many bytes of it are still to come.
  std::optional<std::uint64_t> zostava;
  bool hotovo = false;  // the body has been read to its end
  // The pool the connection may go back to, under its target; `mozeOstat`: the request went
  // out whole and did not ask the server to close.
  std::weak_ptr<Spojenia::Impl> spojenia;
  std::string ciel;
  bool mozeOstat = false;

  // Until the reply's header is read: what reading it needs, and what a failure says.
  std::string hostitel;  // the target, to connect again (with `drzane` only)
  int port = 0;
  std::string metoda, cielPoziadavky;  // for the error's text
  bool head = false;
  bool zatvorPo = false;       // the request asked the server to close
  bool drzane = false;         // sent on a kept connection, so it may go once more on a new one
  std::string znovu;           // then the header to send again (such a request has no body)
  bool prislo = false;         // some byte of a reply arrived
  std::optional<Chyba> chybaOdoslania;  // sending failed; the server may still have answered
  bool maHlavicku = false;
  // The socket's registration with the server that waits for it (PockajNaHlavicku); it goes
  // with the socket into the pool. Declared after `soket`, so that it is dropped first.
  std::unique_ptr<Odpoved::Registracia> registracia;

  // Reads the reply's header past informational replies (but 101): with `cakaj` waiting for
  // it, else from what has arrived (false: more must come first).
  Vysledok<bool> citajHlavicku(bool cakaj);
  // One step of that without waiting: would_block while the header is incomplete.
  beast::error_code skusHlavicku();

  Impl(Soket s, const Kontext& k) : soket(std::move(s)), proud(soket->Fd()), kontext(k) {
    // The read buffer has room for a header and a small body in one read. Larger bodies are
    // read past it.
    detail::Zasoba& z = detail::Zasoba::Vlakna();
    z.Vezmi(buf);
    z.Vezmi(hlavicky);
  }
  ~Impl() {
    detail::Zasoba& z = detail::Zasoba::Vlakna();
    z.Vrat(hlavicky);
    z.Vrat(znovu);
    z.Vrat(buf);
  }

  // The error of a failed read or write: the token's own when it has ended (the socket was shut
  // down for it), else the stream's.
  Chyba chyba(const beast::error_code& ec, std::string_view op) const {
    if (auto k = kontext.Koniec()) return *k;
    if (ec == bhttp::error::partial_message || ec == boost::asio::error::eof ||
        ec == bhttp::error::end_of_stream) {
      return Chyba("unexpected EOF");
    }
    if (ec.category() == boost::system::system_category()) return zaklad::ChybaOS(op, ec.value());
    return Chyba(ec.message());
  }

  // After the header: how the body is read, and a reply without one is done at once.
  void zacniTelo() {
    if (status == 101) return;  // the connection is handed over, not read on
    if (parser->is_done()) {
      dokonci();
    } else if (!parser->chunked() && parser->content_length()) {
      zostava = *parser->content_length();
    }
  }

  // The body has been read to its end (but for its last `vBuferi` bytes, still in the read
  // buffer). The connection goes back to its pool when the whole exchange allows it and nothing
  // was read past the reply, else it closes now; without a pool it closes with the reply.
  void dokonci(std::size_t vBuferi = 0) {
    hotovo = true;
    auto pool = spojenia.lock();
    if (!pool || !soket) return;
    const bool ostava = mozeOstat && !pokazene && parser->keep_alive() && buf.size() == vBuferi;
    Spojenie s{zaklad::Deskriptor(soket->Uvolni()), std::move(registracia)};
    soket.reset();
    // From Uvolni on the token no longer reaches the socket; one that ended before may have
    // shut it down already.
    if (ostava && !kontext.Skoncil()) pool->Vrat(ciel, std::move(s));
  }

  Vysledok<std::size_t> citaj(char* b, std::size_t n) {
    if (pokazene) return Zlyhanie(Chyba("http: read on a failed body"));
    if (hotovo || !parser || n == 0) return std::size_t{0};
    beast::error_code ec;
    std::size_t dostal = 0;
    if (zostava) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *zostava));
      if (buf.size() > 0) {
        dostal = std::min(n, buf.size());
        std::memcpy(b, buf.data().data(), dostal);
        buf.consume(dostal);
      } else {
        dostal = proud.read_some(boost::asio::buffer(b, n), ec);
      }
      *zostava -= dostal;
    } else {
      dostal = detail::CitajTelo(proud, buf, *parser, b, n, ec);
    }
    if (ec) {
      pokazene = true;
      return Zlyhanie(chyba(ec, "read tcp"));
    }
    if (zostava ? *zostava == 0 : parser->is_done()) dokonci();
    return dostal;
  }

  // The whole rest of a body of declared length is in the read buffer, and nothing after it:
  // the connection goes back to its pool before the viewer has the reply's end, so that a
  // request sent at once on its heels finds the connection there (the buffer stays here). (o
  // sends a reply that is complete at once.)
  Vysledok<bool> prepisZvysok(Odpoved& o, bool vyprazdnuj) {
    const std::string_view telo(static_cast<const char*>(buf.data().data()), buf.size());
    *zostava = 0;
    dokonci(telo.size());
    auto z = o.Zapis(telo);
    buf.consume(telo.size());
    if (z && vyprazdnuj) z = o.Vyprazdni();
    if (!z) return Zlyhanie(std::move(z.error()));
    return true;
  }

  // A body of declared length into o: what came with the header straight from the read buffer,
  // the rest (when it is not flushed piece by piece) moved by the kernel from socket to socket.
  // True when the whole body went so; false leaves the rest to be copied.
  Vysledok<bool> prepisPriamo(Odpoved& o, bool vyprazdnuj) {
    constexpr std::uint64_t kCezJadro = 64 << 10;  // a shorter rest is copied
    if (!zostava || hotovo || pokazene) return false;
    if (buf.size() > 0 && buf.size() == *zostava) return prepisZvysok(o, vyprazdnuj);
    if (buf.size() > 0 && *zostava > 0) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *zostava));
      auto z = o.Zapis(std::string_view(static_cast<const char*>(buf.data().data()), k));
      buf.consume(k);
      *zostava -= k;
      if (z && vyprazdnuj) z = o.Vyprazdni();
      if (!z) {
        pokazene = true;
        return Zlyhanie(std::move(z.error()));
      }
    }
    if (*zostava == 0) {
      dokonci();
      return true;
    }
    if (vyprazdnuj || *zostava < kCezJadro) return false;
    auto v = o.ZapisZoSoketu(proud.Fd(), *zostava);
    if (!v) {
      pokazene = true;
      if (auto k = kontext.Koniec()) return Zlyhanie(*k);
      return Zlyhanie(std::move(v.error()));
    }
    if (!*v) return false;
    *zostava = 0;
    dokonci();
    return true;
  }
};

OdpovedKlienta::OdpovedKlienta(std::unique_ptr<Impl> i) : impl_(std::move(i)) {}
OdpovedKlienta::OdpovedKlienta(OdpovedKlienta&&) noexcept = default;
OdpovedKlienta& OdpovedKlienta::operator=(OdpovedKlienta&&) noexcept = default;
OdpovedKlienta::~OdpovedKlienta() = default;

int OdpovedKlienta::Status() const { return impl_->status; }
const Hlavicky& OdpovedKlienta::Hlavicky() const { return impl_->hlavicky; }

std::optional<std::uint64_t> OdpovedKlienta::DlzkaTela() const {
  if (!impl_->parser || impl_->parser->chunked()) return std::nullopt;
  auto d = impl_->parser->content_length();
  if (!d) return std::nullopt;
  return *d;
}

Vysledok<std::size_t> OdpovedKlienta::Citaj(char* buf, std::size_t n) { return impl_->citaj(buf, n); }

Vysledok<std::string> OdpovedKlienta::CitajTelo(std::size_t limit) {
  // The same limits as for a request's body.
  class Zdroj : public ZdrojTela {
   public:
    explicit Zdroj(Impl& i) : i_(i) {}
    Vysledok<std::size_t> Citaj(char* b, std::size_t n) override { return i_.citaj(b, n); }

   private:
    Impl& i_;
  };
  Poziadavka p;
  p.telo = std::make_shared<Zdroj>(*impl_);
  if (auto d = DlzkaTela()) p.hlavicky.Nastav("Content-Length", std::to_string(*d));
  return p.CitajTelo(limit);
}

Vysledok<void> OdpovedKlienta::PrepisTelo(Odpoved& o, bool vyprazdnuj) {
  auto priamo = impl_->prepisPriamo(o, vyprazdnuj);
  if (!priamo) return Zlyhanie(std::move(priamo.error()));
  if (*priamo) return {};
  // A short rest goes through the stack; a long one or one of unknown length through 64 KiB.
  constexpr std::size_t kMaly = 16 << 10, kKus = 64 << 10;
  char maly[kMaly];
  std::unique_ptr<char[]> velky;
  char* buf = maly;
  std::size_t velkost = kMaly;
  if (!impl_->zostava || *impl_->zostava > kMaly) {
    velky = std::make_unique_for_overwrite<char[]>(kKus);
    buf = velky.get();
    velkost = kKus;
  }
  for (;;) {
    auto n = impl_->citaj(buf, velkost);
    if (!n) return Zlyhanie(std::move(n.error()));
    if (*n == 0) return {};
    if (auto z = o.Zapis(std::string_view(buf, *n)); !z) return z;
    if (vyprazdnuj) {
      if (auto v = o.Vyprazdni(); !v) return v;
    }
  }
}

Vysledok<void> OdpovedKlienta::PrepisDo(Odpoved& o) {
  o.Priepustne();
  http::Hlavicky& h = impl_->hlavicky;
  constexpr std::string_view kUdalosti = "text/event-stream";
  const bool prud =
      !DlzkaTela() || zaklad::RovnakeBezVelkosti(h.Pohlad("Content-Type").substr(0, kUdalosti.size()), kUdalosti);
  const Medzikrokove medzi = medzikrokove(h);
  auto& ciel = o.Hlavicky();
  if (ciel.Prazdne()) {
    h.ZmazAk(medzi);
    std::swap(ciel, h);  // nothing set there yet: the fields move over whole
  } else {
    for (const auto& [k, v] : h.Polozky()) {
      if (!medzi(k)) ciel.Pridaj(k, v);
    }
  }
  o.ZapisHlavicku(impl_->status);
  return PrepisTelo(o, prud);
}

Vysledok<Soket> OdpovedKlienta::Prevezmi() {
  if (impl_->status != 101 || !impl_->soket) {
    return Zlyhanie(Chyba("http: only a 101 Switching Protocols reply hands its connection over"));
  }
  auto d = impl_->buf.data();
  std::string precitane(static_cast<const char*>(d.data()), d.size());
  impl_->buf.consume(impl_->buf.size());
  impl_->registracia.reset();  // the socket is no longer waited for by a server
  int fd = impl_->soket->Uvolni();
  impl_->soket.reset();
  return Soket(fd, std::move(precitane), impl_->kontext);
}

// ---------------------------------------------------------------------------------------------

namespace {

// "Get", "Post": how the method opens an error's text.
std::string metodaVChybe(std::string_view m) {
  std::string s = zaklad::MalePismena(m);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

Vysledok<zaklad::Deskriptor> pripoj(const std::string& hostitel, int port) {
  std::string adresa = hostitel.find(':') != std::string::npos ? fmt::format("[{}]:{}", hostitel, port)
                                                               : fmt::format("{}:{}", hostitel, port);
  addrinfo rada{};
  rada.ai_family = AF_UNSPEC;
  rada.ai_socktype = SOCK_STREAM;
  rada.ai_flags = AI_NUMERICSERV;
  addrinfo* zoznam = nullptr;
  std::string sluzba = std::to_string(port);
  if (port < 0 || port > 65535) return Zlyhanie(zaklad::Chybaf("dial tcp {}: invalid port", adresa));
  int r = ::getaddrinfo(hostitel.c_str(), sluzba.c_str(), &rada, &zoznam);
  if (r != 0 || zoznam == nullptr) {
    return Zlyhanie(zaklad::Chybaf("dial tcp {}: lookup {}: {}", adresa, hostitel,
                                   r == EAI_SYSTEM ? zaklad::TextErrno(errno) : ::gai_strerror(r)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> uvolni(zoznam, &::freeaddrinfo);
  int kod = 0;
  for (const addrinfo* a = zoznam; a != nullptr; a = a->ai_next) {
    zaklad::Deskriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      kod = errno;
      continue;
    }
    int v;
    do {
      v = ::connect(fd.Fd(), a->ai_addr, a->ai_addrlen);
    } while (v != 0 && errno == EINTR);
    if (v == 0) {
      int jedna = 1;
      ::setsockopt(fd.Fd(), IPPROTO_TCP, TCP_NODELAY, &jedna, sizeof jedna);
      return fd;
    }
    kod = errno;
  }
  return Zlyhanie(zaklad::ChybaOS(fmt::format("dial tcp {}: connect", adresa), kod));
}

// A token's character (method, field name).
bool jeToken(std::string_view s) {
  static constexpr auto kZnaky = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; c++) t[c] = true;
    for (int c = 'a'; c <= 'z'; c++) t[c] = t[c - 'a' + 'A'] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  if (s.empty()) return false;
  for (char c : s) {
    if (!kZnaky[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// The request's header as it goes on the wire: the request line, the fields, and the framing
// of the body. A method, target or field that would break the header is refused.
Vysledok<std::string> textHlavicky(const PoziadavkaKlienta& z, const std::string& host) {
  if (!jeToken(z.metoda)) return Zlyhanie(zaklad::Chybaf("net/http: invalid method {}", zaklad::Q(z.metoda)));
  if (z.ciel.empty() || std::any_of(z.ciel.begin(), z.ciel.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
      })) {
    return Zlyhanie(Chyba("net/http: can't write control character in Request.URL"));
  }
  const Hlavicky& h = z.hlavicky;
  // The framing of the body is the client's own.
  auto ramcujuce = [](std::string_view k) {
    return zaklad::RovnakeBezVelkosti(k, "Content-Length") || zaklad::RovnakeBezVelkosti(k, "Transfer-Encoding");
  };
  bool maHost = false, maRamec = false;
  for (const auto& [k, v] : h.Polozky()) {
    maHost = maHost || zaklad::RovnakeBezVelkosti(k, "Host");
    maRamec = maRamec || ramcujuce(k);
  }
  // Fields whose lines are known to be sound need only the look for a NUL byte, over them all.
  const bool vhodne = h.Vhodne();
  std::string pomocny;  // Riadky needs none for sound lines
  const std::string_view riadky = vhodne ? h.Riadky(pomocny) : std::string_view();
  if (!vhodne || std::memchr(riadky.data(), '\0', riadky.size()) != nullptr) {
    for (const auto& [k, v] : h.Polozky()) {
      if (!jeToken(k)) return Zlyhanie(zaklad::Chybaf("net/http: invalid header field name {}", zaklad::Q(k)));
      if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return Zlyhanie(zaklad::Chybaf("net/http: invalid header field value for {}", zaklad::Q(k)));
      }
    }
  }
  std::string t;
  detail::Zasoba::Vlakna().Vezmi(t);
  t.reserve(z.metoda.size() + z.ciel.size() + 64 + (maHost ? 0 : host.size()) + h.DlzkaTextu());
  t.append(z.metoda).append(" ").append(z.ciel).append(" HTTP/1.1\r\n");
  if (!maHost) t.append("Host: ").append(host).append("\r\n");
  if (vhodne && !maRamec) {
    t.append(riadky);  // every line as it stands
  } else {
    for (const auto& [k, v] : h.Polozky()) {
      if (!ramcujuce(k)) t.append(k).append(": ").append(v).append("\r\n");
    }
  }
  if (z.telo && !z.dlzkaTela) {
    t.append("Transfer-Encoding: chunked\r\n");
  } else if (z.telo) {
    t.append("Content-Length: ").append(std::to_string(*z.dlzkaTela)).append("\r\n");
  } else if (z.metoda == "POST" || z.metoda == "PUT" || z.metoda == "PATCH") {
    t.append("Content-Length: 0\r\n");
  }
  t.append("\r\n");
  return t;
}

// Sends the request's header (in one send) and its body, chunked or of the declared length.
// `soketZlyhal` tells a failed write (the server may still have answered) from a body that
// failed.
// `znovu`, when given, keeps the header (to send again on another connection).
Vysledok<void> posli(OdpovedKlienta::Impl& i, PoziadavkaKlienta& z, const std::string& host, bool& soketZlyhal,
                     std::string* znovu) {
  auto chyba = [&] {
    soketZlyhal = true;
    return Zlyhanie(i.chyba(beast::error_code(errno, boost::system::system_category()), "write tcp"));
  };
  auto hlavicka = textHlavicky(z, host);
  if (!hlavicka) return Zlyhanie(std::move(hlavicka.error()));
  const int fd = i.proud.Fd();
  const bool ok = detail::PosliVsetko(fd, {*hlavicka});
  if (znovu != nullptr) {
    *znovu = std::move(*hlavicka);
  } else {
    detail::Zasoba::Vlakna().Vrat(*hlavicka);
  }
  if (!ok) return chyba();
  if (!z.telo) return {};

  constexpr std::size_t kKus = 64 << 10;
  auto kus = std::make_unique_for_overwrite<char[]>(kKus);
  const bool kusky = !z.dlzkaTela;
  std::uint64_t poslane = 0;
  for (;;) {
    auto n = z.telo->Citaj(kus.get(), kKus);
    if (!n) return Zlyhanie(zaklad::Obalf(n.error(), "http: reading the request body: {}", n.error()));
    if (z.dlzkaTela && (poslane + *n > *z.dlzkaTela || (*n == 0 && poslane < *z.dlzkaTela))) {
      return Zlyhanie(zaklad::Chybaf("http: ContentLength={} with Body length {}", *z.dlzkaTela,
                                     poslane + *n));
    }
    if (*n == 0) break;
    poslane += *n;
    const std::string_view data(kus.get(), *n);
    bool ok;
    if (kusky) {
      char riadok[24];
      auto [koniec, _] = std::to_chars(riadok, riadok + sizeof riadok - 2, *n, 16);
      *koniec++ = '\r';
      *koniec++ = '\n';
      ok = detail::PosliVsetko(fd, {std::string_view(riadok, static_cast<std::size_t>(koniec - riadok)), data, "\r\n"});
    } else {
      ok = detail::PosliVsetko(fd, {data});
    }
    if (!ok) return chyba();
  }
  if (kusky && !detail::PosliVsetko(fd, {"0\r\n\r\n"})) return chyba();
  return {};
}

// A request that may go out twice (the server cannot have acted on it in a way a second one
// changes): GET, HEAD, OPTIONS and TRACE without a body and without a switch of protocol.
bool opakovatelna(const PoziadavkaKlienta& z) {
  if (z.telo) return false;
  if (z.metoda != "GET" && z.metoda != "HEAD" && z.metoda != "OPTIONS" && z.metoda != "TRACE") return false;
  if (z.hlavicky.Ma("Upgrade")) return false;
  return !z.hlavicky.MaToken("Connection", "upgrade");
}

// The error of a failed request, opened with what was asked:
//   Get "http://127.0.0.1:8080/a": dial tcp 127.0.0.1:8080: connect: connection refused
Chyba chybaPoziadavky(std::string_view metoda, std::string_view host, std::string_view ciel, const Chyba& c) {
  return zaklad::Obalf(c, "{} \"http://{}{}\": {}", metodaVChybe(metoda), host, ciel, c);
}

}  // namespace

Vysledok<bool> OdpovedKlienta::Impl::citajHlavicku(bool cakaj) {
  if (maHlavicku) return true;
  auto zlyhanie = [&](const Chyba& c) {
    pokazene = true;
    return Zlyhanie(chybaPoziadavky(metoda, ciel, cielPoziadavky, c));
  };
  for (;;) {
    if (!parser) {
      parser.emplace(hlavicky, kontrolaKusov);
      parser->body_limit(boost::none);
      parser->skip(head);
    }
    beast::error_code ec;
    if (cakaj) {
      bhttp::read_header(proud, buf, *parser, ec);
    } else {
      ec = skusHlavicku();
    }
    prislo = prislo || parser->got_some() || buf.size() > 0;
    if (ec == boost::asio::error::would_block) return false;
    if (ec) {
      // The kept connection was closed by the server: nothing of a reply came, so the request
      // goes once more, on a new connection.
      if (drzane && !prislo && !kontext.Skoncil()) {
        drzane = false;
        auto nove = pripoj(hostitel, port);
        if (!nove) return zlyhanie(nove.error());
        registracia.reset();  // before the old socket closes
        soket.emplace(nove->Uvolni(), "", kontext);
        proud = detail::Proud(soket->Fd());
        buf.clear();
        parser.reset();
        chybaOdoslania.reset();
        if (!detail::PosliVsetko(soket->Fd(), {znovu})) {
          chybaOdoslania = chyba(beast::error_code(errno, boost::system::system_category()), "write tcp");
        }
        znovu.clear();
        continue;
      }
      if (chybaOdoslania) return zlyhanie(*chybaOdoslania);
      return zlyhanie(chyba(ec, "read tcp"));
    }
    const int s = parser->Status();
    if (s >= 100 && s < 200 && s != 101) {  // an interim reply
      parser.reset();
      continue;
    }
    status = s;
    maHlavicku = true;
    znovu.clear();
    if (!spojenia.expired()) mozeOstat = !chybaOdoslania && !zatvorPo;
    zacniTelo();
    return true;
  }
}

beast::error_code OdpovedKlienta::Impl::skusHlavicku() {
  beast::error_code ec;
  for (;;) {
    if (buf.size() > 0) {
      buf.consume(parser->put(buf.data(), ec));
      if (parser->is_header_done()) return {};
      if (ec && ec != bhttp::error::need_more) return ec;
      ec = {};
    }
    // Room as Beast's own reads take it: what the buffer's capacity leaves, at least 512 B.
    auto miesto = buf.prepare(std::max<std::size_t>(512, buf.capacity() - buf.size()));
    ssize_t n;
    do {
      n = detail::Recv(proud.Fd(), miesto.data(), miesto.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      buf.commit(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return parser->got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return boost::asio::error::would_block;
    return beast::error_code(errno, boost::system::system_category());
  }
}

Vysledok<bool> OdpovedKlienta::SkusHlavicku() { return impl_->citajHlavicku(false); }

Vysledok<void> OdpovedKlienta::CitajHlavicku() {
  if (auto h = impl_->citajHlavicku(true); !h) return Zlyhanie(std::move(h.error()));
  return {};
}

int OdpovedKlienta::Fd() const { return impl_->soket ? impl_->soket->Fd() : -1; }

bool OdpovedKlienta::PockajNaHlavicku(Odpoved& o, Odpoved::Pokracovanie dalej) {
  return o.PockajNa(Fd(), impl_->registracia, std::move(dalej));
}

Vysledok<OdpovedKlienta> Klient::Posli(PoziadavkaKlienta z, const zaklad::Kontext& kontext) const {
  auto r = Odosli(std::move(z), kontext);
  if (!r) return r;
  if (auto h = r->CitajHlavicku(); !h) return Zlyhanie(std::move(h.error()));
  return r;
}

Vysledok<OdpovedKlienta> Klient::Odosli(PoziadavkaKlienta z, const zaklad::Kontext& kontext) const {
  std::string host = hostitel_.find(':') != std::string::npos ? "[" + hostitel_ + "]" : hostitel_;
  host.append(":").append(std::to_string(port_));
  auto zlyhanie = [&](const Chyba& c) { return Zlyhanie(chybaPoziadavky(z.metoda, host, z.ciel, c)); };
  if (auto k = kontext.Koniec()) return zlyhanie(*k);
  const std::shared_ptr<Spojenia::Impl> spojenia = spojenia_ ? spojenia_->impl_ : nullptr;
  // Only a request that may go out twice is sent on a kept connection, which the server may be
  // closing just now.
  Spojenie s;
  if (spojenia && opakovatelna(z)) s = spojenia->Vezmi(host);
  const bool drzane = static_cast<bool>(s.fd);
  if (!drzane) {
    auto nove = pripoj(hostitel_, port_);
    if (!nove) return zlyhanie(nove.error());
    s.fd = std::move(*nove);
  }
  // From here on the token's end shuts the socket down: every blocked step returns.
  auto impl = std::make_unique<OdpovedKlienta::Impl>(Soket(s.fd.Uvolni(), "", kontext), kontext);
  impl->registracia = std::move(s.registracia);
  bool soketZlyhal = false;
  auto odoslane = posli(*impl, z, host, soketZlyhal, drzane ? &impl->znovu : nullptr);
  if (!odoslane && !soketZlyhal) return zlyhanie(odoslane.error());
  // A server may answer before it has read the whole body (and stop reading): its reply still
  // counts, so it is looked for even when sending failed.
  if (!odoslane) impl->chybaOdoslania = std::move(odoslane.error());
  impl->zatvorPo = z.hlavicky.MaToken("Connection", "close");
  impl->head = z.metoda == "HEAD";
  impl->drzane = drzane;
  if (drzane) {  // only then may it connect again
    impl->hostitel = hostitel_;
    impl->port = port_;
  }
  impl->metoda = std::move(z.metoda);
  impl->cielPoziadavky = std::move(z.ciel);
  if (spojenia) impl->spojenia = spojenia;
  impl->ciel = std::move(host);
  detail::Zasoba::Vlakna().Vrat(z.hlavicky);
  return OdpovedKlienta(std::move(impl));
}

}  // namespace http
