#include "http/klient.h"

#include <cerrno>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "http/proud.h"
#include "zaklad/deskriptor.h"
#include "zaklad/text.h"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using zaklad::Kontext;
using zaklad::Zlyhanie;

void ZmazMedzikrokove(Hlavicky& h) {
  // The fields Connection names go first, while it is still there to say which.
  for (const std::string& v : h.Vsetky("Connection")) {
    std::string_view zoznam = v;
    while (!zoznam.empty()) {
      std::size_t c = zoznam.find(',');
      std::string_view t = zoznam.substr(0, c);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (!t.empty()) h.Zmaz(t);
      if (c == std::string_view::npos) break;
      zoznam.remove_prefix(c + 1);
    }
  }
  for (const char* m : {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate",
                        "Proxy-Authorization", "TE", "Trailer", "Transfer-Encoding", "Upgrade"}) {
    h.Zmaz(m);
  }
}

PoziadavkaKlienta PoziadavkaKlienta::Z(const Poziadavka& p) {
  PoziadavkaKlienta z;
  z.metoda = p.metoda;
  // An absolute target ("http://host/a?b") goes on in origin form.
  z.ciel = !p.ciel.empty() && p.ciel[0] == '/' ? p.ciel
           : (p.surovaCesta.empty() ? "/" : p.surovaCesta) + (p.dotaz.empty() ? "" : "?" + p.dotaz);
  z.hlavicky = p.hlavicky;
  const std::string dlzka = p.hlavicky.Hodnota("Content-Length");
  if (MaToken(p.hlavicky.Hodnota("Transfer-Encoding"), "chunked")) {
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

struct OdpovedKlienta::Impl {
  std::optional<Soket> soket;
  detail::Proud proud;
  Kontext kontext;
  beast::flat_buffer buf;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  detail::KontrolaRiadkuKusu kontrolaKusov;
  http::Hlavicky hlavicky;
  int status = 0;
  bool pokazene = false;

  Impl(Soket s, const Kontext& k) : soket(std::move(s)), proud(soket->Fd()), kontext(k) {
    // Beast reads at most what the buffer's capacity leaves free (at least 512 B): without room
    // reserved a body would come in 512-byte reads.
    buf.reserve(64 << 10);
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

  Vysledok<std::size_t> citaj(char* b, std::size_t n) {
    if (pokazene) return Zlyhanie(Chyba("http: read on a failed body"));
    if (!parser || parser->is_done() || n == 0) return std::size_t{0};
    beast::error_code ec;
    std::size_t dostal = detail::CitajTelo(proud, buf, *parser, b, n, ec);
    if (ec) {
      pokazene = true;
      return Zlyhanie(chyba(ec, "read tcp"));
    }
    return dostal;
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
  constexpr std::size_t kKus = 64 << 10;
  auto buf = std::make_unique_for_overwrite<char[]>(kKus);
  for (;;) {
    auto n = impl_->citaj(buf.get(), kKus);
    if (!n) return Zlyhanie(std::move(n.error()));
    if (*n == 0) return {};
    if (auto z = o.Zapis(std::string_view(buf.get(), *n)); !z) return z;
    if (vyprazdnuj) {
      if (auto v = o.Vyprazdni(); !v) return v;
    }
  }
}

Vysledok<void> OdpovedKlienta::PrepisDo(Odpoved& o) {
  o.Priepustne();
  http::Hlavicky h = impl_->hlavicky;
  ZmazMedzikrokove(h);
  auto& ciel = o.Hlavicky();
  for (const auto& [k, v] : h.Polozky()) ciel.Pridaj(k, v);
  o.ZapisHlavicku(impl_->status);
  std::string typ = zaklad::MalePismena(impl_->hlavicky.Hodnota("Content-Type"));
  bool prud = !DlzkaTela() || typ.starts_with("text/event-stream");
  return PrepisTelo(o, prud);
}

Vysledok<Soket> OdpovedKlienta::Prevezmi() {
  if (impl_->status != 101 || !impl_->soket) {
    return Zlyhanie(Chyba("http: only a 101 Switching Protocols reply hands its connection over"));
  }
  auto d = impl_->buf.data();
  std::string precitane(static_cast<const char*>(d.data()), d.size());
  impl_->buf.consume(impl_->buf.size());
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

// Sends the request's header and its body, chunked or of the declared length. `soketZlyhal`
// tells a failed write (the server may still have answered) from a body that failed.
Vysledok<void> posli(detail::Proud& proud, PoziadavkaKlienta& z, const std::string& host,
                     const std::function<Chyba(const beast::error_code&, std::string_view)>& chybaSoketu,
                     bool& soketZlyhal) {
  auto chyba = [&](const beast::error_code& ec, std::string_view op) {
    soketZlyhal = true;
    return chybaSoketu(ec, op);
  };
  bhttp::request<bhttp::buffer_body> req;
  req.method_string(z.metoda);
  req.target(z.ciel);
  req.version(11);
  if (!z.hlavicky.Ma("Host")) req.set(bhttp::field::host, host);
  for (const auto& [k, v] : z.hlavicky.Polozky()) {
    if (zaklad::RovnakeBezVelkosti(k, "Content-Length") || zaklad::RovnakeBezVelkosti(k, "Transfer-Encoding")) {
      continue;
    }
    req.insert(k, v);
  }
  if (z.telo && !z.dlzkaTela) {
    req.chunked(true);
  } else if (z.telo) {
    req.content_length(*z.dlzkaTela);
  } else if (z.metoda == "POST" || z.metoda == "PUT" || z.metoda == "PATCH") {
    req.content_length(0);
  }
  auto& telo = req.body();
  telo.data = nullptr;
  telo.size = 0;
  telo.more = static_cast<bool>(z.telo);
  bhttp::request_serializer<bhttp::buffer_body> sr(req);
  beast::error_code ec;
  // The header goes out in one send: the stream writes one buffer per call, and on a socket
  // without Nagle's delay each piece of the header would leave as a segment of its own.
  sr.split(true);
  std::string hlavicka;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& kusy) {
      const std::size_t pred = hlavicka.size();
      for (auto b : beast::buffers_range_ref(kusy)) hlavicka.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(hlavicka.size() - pred);
    });
  }
  if (!ec && !detail::PosliVsetko(proud.Fd(), {hlavicka})) {
    ec = beast::error_code(errno, boost::system::system_category());
  }
  if (ec) return Zlyhanie(chyba(ec, "write tcp"));

  constexpr std::size_t kKus = 64 << 10;
  std::unique_ptr<char[]> kus = z.telo ? std::make_unique_for_overwrite<char[]>(kKus) : nullptr;
  std::uint64_t poslane = 0;
  while (telo.more) {
    auto n = z.telo->Citaj(kus.get(), kKus);
    if (!n) return Zlyhanie(zaklad::Obalf(n.error(), "http: reading the request body: {}", n.error()));
    if (z.dlzkaTela && (poslane + *n > *z.dlzkaTela || (*n == 0 && poslane < *z.dlzkaTela))) {
      return Zlyhanie(zaklad::Chybaf("http: ContentLength={} with Body length {}", *z.dlzkaTela,
                                     poslane + *n));
    }
    poslane += *n;
    telo.data = *n > 0 ? kus.get() : nullptr;
    telo.size = *n;
    telo.more = *n > 0;
    bhttp::write(proud, sr, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return Zlyhanie(chyba(ec, "write tcp"));
  }
  if (!sr.is_done()) {
    bhttp::write(proud, sr, ec);
    if (ec && ec != bhttp::error::need_buffer) return Zlyhanie(chyba(ec, "write tcp"));
  }
  return {};
}

}  // namespace

Vysledok<OdpovedKlienta> Klient::Posli(PoziadavkaKlienta z, const zaklad::Kontext& kontext) const {
  std::string host = hostitel_.find(':') != std::string::npos ? fmt::format("[{}]:{}", hostitel_, port_)
                                                              : fmt::format("{}:{}", hostitel_, port_);
  const std::string popis = fmt::format("{} \"http://{}{}\"", metodaVChybe(z.metoda), host, z.ciel);
  auto zlyhanie = [&](const Chyba& c) { return Zlyhanie(zaklad::Obalf(c, "{}: {}", popis, c)); };
  if (auto k = kontext.Koniec()) return zlyhanie(*k);
  auto fd = pripoj(hostitel_, port_);
  if (!fd) return zlyhanie(fd.error());
  // From here on the token's end shuts the socket down: every blocked step returns.
  auto impl = std::make_unique<OdpovedKlienta::Impl>(Soket(fd->Uvolni(), "", kontext), kontext);
  auto chyba = [&i = *impl](const beast::error_code& ec, std::string_view op) { return i.chyba(ec, op); };

  bool soketZlyhal = false;
  auto odoslane = posli(impl->proud, z, host, chyba, soketZlyhal);
  if (!odoslane && !soketZlyhal) return zlyhanie(odoslane.error());
  // A server may answer before it has read the whole body (and stop reading): its reply still
  // counts, so it is looked for even when sending failed.
  const bool head = z.metoda == "HEAD";
  for (;;) {
    impl->parser.emplace();
    impl->parser->body_limit(boost::none);
    impl->parser->skip(head);
    impl->parser->on_chunk_header(impl->kontrolaKusov);
    beast::error_code ec;
    try {
      bhttp::read_header(impl->proud, impl->buf, *impl->parser, ec);
    } catch (const std::length_error&) {
      ec = bhttp::error::header_limit;  // one field longer than Beast stores
    }
    if (ec) {
      if (!odoslane) return zlyhanie(odoslane.error());
      return zlyhanie(impl->chyba(ec, "read tcp"));
    }
    int status = static_cast<int>(impl->parser->get().result_int());
    if (status >= 100 && status < 200 && status != 101) continue;  // an interim reply
    impl->status = status;
    break;
  }
  for (const auto& pole : impl->parser->get()) {
    impl->hlavicky.Pridaj(std::string_view(pole.name_string().data(), pole.name_string().size()),
                          std::string_view(pole.value().data(), pole.value().size()));
  }
  return OdpovedKlienta(std::move(impl));
}

}  // namespace http
