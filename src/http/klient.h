#pragma once
// The outbound HTTP/1.1 client for loopback targets: the way the reverse proxy reaches the
// services behind it. Without a pool of connections (Spojenia) one request per connection;
// with one, connections are kept alive and used again. Request and response bodies are
// streamed, never held whole; a 101 reply hands the raw connection back; a cancellation token
// ends everything at once (connecting, sending, waiting for the reply, reading its body, and a
// connection taken after 101). Errors are zaklad::Chyba: connect and I/O errors carry the OS
// error (ChybaSystemu), a cancellation the token's own error (Zrusenie).
//
// Forwarding a request and its reply, as a proxy does:
//
//   http::Spojenia spojenia;                        // lives as long as the proxy
//   auto z = http::PoziadavkaKlienta::Z(p);         // method, target, fields, the body streamed
//   http::ZmazMedzikrokove(z.hlavicky);             // and whatever the proxy rewrites
//   auto r = http::Klient("127.0.0.1", port, spojenia).Posli(std::move(z), p.kontext);
//   if (!r) { http::Zamietni(o, "bad gateway", 502); return; }
//   if (r->Status() == 101) { auto hore = r->Prevezmi(); auto dole = o.Prevezmi(); ... }
//   (void)r->PrepisDo(o);                           // status, fields, body as it arrives
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/odpoved.h"
#include "http/poziadavka.h"
#include "http/soket.h"
#include "zaklad/kontext.h"

namespace http {

// Removes the hop-by-hop fields, which belong to one connection and are not passed on:
// Connection and every field it names, Keep-Alive, Proxy-Connection, Proxy-Authenticate,
// Proxy-Authorization, TE, Trailer, Transfer-Encoding and Upgrade.
void ZmazMedzikrokove(Hlavicky& h);
// The same, and in the same pass the fields `aj` holds true for.
void ZmazMedzikrokove(Hlavicky& h, bool (*aj)(std::string_view meno));

struct PoziadavkaKlienta {
  std::string metoda = "GET";
  std::string ciel = "/";  // path and query, as sent
  // Sent as they are, with Host added when absent. Content-Length and Transfer-Encoding are the
  // client's own: it sets them from the body below.
  Hlavicky hlavicky;
  // The body, read as it is sent; null: none (POST, PUT and PATCH then say Content-Length: 0).
  std::shared_ptr<ZdrojTela> telo;
  // With a body: its length, sent as Content-Length (the source must give exactly that many
  // bytes); nullopt: the body goes chunked.
  std::optional<std::uint64_t> dlzkaTela;

  // The incoming request as it would be forwarded: its method, target (in origin form), every
  // field, and its body streamed from the connection (fixed length when it had one, else
  // chunked when it came chunked).
  static PoziadavkaKlienta Z(const Poziadavka& p);
};

// A reply being received: its header is read, its body follows on demand.
class OdpovedKlienta {
 public:
  OdpovedKlienta(OdpovedKlienta&&) noexcept;
  OdpovedKlienta& operator=(OdpovedKlienta&&) noexcept;
  // Closes the connection, unless it went back to its pool once the reply was read whole.
  ~OdpovedKlienta();

  int Status() const;
  const http::Hlavicky& Hlavicky() const;
  // The body's declared length; nullopt when it is chunked or ends with the connection.
  std::optional<std::uint64_t> DlzkaTela() const;

  // Up to n body bytes into buf; 0 at the end of the body.
  Vysledok<std::size_t> Citaj(char* buf, std::size_t n);
  // The whole body; more than `limit` bytes fail tagged TeloPrilisVelke.
  Vysledok<std::string> CitajTelo(std::size_t limit);
  // The body's pieces into o (Zapis as they arrive); with `vyprazdnuj` each is also sent at once
  // (Vyprazdni). A failure to write ends the copy with that error.
  Vysledok<void> PrepisTelo(Odpoved& o, bool vyprazdnuj);
  // Passes the whole reply on as a reverse proxy does: the writer in pass-through, the status,
  // the fields without the hop-by-hop ones, then the body, sent piece by piece as it arrives
  // when its length is not declared or it is an event stream ("text/event-stream"). The fields
  // move to the writer: Hlavicky() is empty after.
  Vysledok<void> PrepisDo(Odpoved& o);

  // After 101 Switching Protocols: the raw connection, with what came past the header. It is
  // shut down when the request's token ends (see Soket).
  Vysledok<Soket> Prevezmi();

  // For a reply from Klient::Odosli, whose header has not been read: reads what of it has
  // arrived, without waiting. True once the header is read (from then on the reply is as
  // Posli gives it); false while more has to arrive first: Fd() becomes readable when it does
  // (or when the request's token ends). The descriptor may change with a call: a kept
  // connection found closed is replaced by a new one and the request sent again. Errors are
  // those of Posli.
  Vysledok<bool> SkusHlavicku();
  // The same, waiting for the whole header.
  Vysledok<void> CitajHlavicku();
  // The connection's socket; -1 once it went back to its pool or was handed over.
  int Fd() const;
  // Waits, as Odpoved::PockajNa, for Fd() to become readable, with the socket's registration
  // kept with it (it goes with the socket into the pool, and a kept connection waited for by
  // the same server again needs no new one).
  bool PockajNaHlavicku(Odpoved& o, Odpoved::Pokracovanie dalej);

  struct Impl;
  explicit OdpovedKlienta(std::unique_ptr<Impl> i);

 private:
  friend class Klient;
  std::unique_ptr<Impl> impl_;
};

// Idle kept-alive connections of the client, by target (host and port), for further requests
// to go out on instead of a new connection each. Safe to use from any number of threads.
//
// A connection comes back here only after a clean exchange: the request sent whole, the reply
// read to its end, keep-alive on both sides (HTTP/1.1 without "Connection: close"), nothing
// past the reply, no error and no cancellation, no protocol switch. A reply left unread to its
// end closes its connection instead. Only requests that can safely go out twice are sent on a
// kept connection (GET, HEAD, OPTIONS and TRACE without a body, no upgrade), since the server
// may have closed it just then: such a request that fails on it before any byte of the reply
// arrived is sent once more on a new connection. Every other request opens a new connection.
class Spojenia {
 public:
  // An idle connection is used again within this time only (servers close idle connections
  // after a time of their own).
  static constexpr std::chrono::seconds kNajdlhsiaNecinnost{60};
  // Idle connections kept per target in each processor's share (see Impl); more close the
  // oldest.
  static constexpr std::size_t kNajviacNaCiel = 64;

  Spojenia();
  // Closes the idle connections; those in use close when their replies end.
  ~Spojenia();
  Spojenia(const Spojenia&) = delete;
  Spojenia& operator=(const Spojenia&) = delete;

  // The idle connections kept now, over all targets.
  std::size_t Necinne() const;

  struct Impl;

 private:
  friend class Klient;
  std::shared_ptr<Impl> impl_;
};

class Klient {
 public:
  // The target: an IP address or "localhost", and a port. With `spojenia`, which must outlive
  // the client (not its replies), connections are kept and used again.
  Klient(std::string hostitel, int port) : hostitel_(std::move(hostitel)), port_(port) {}
  Klient(std::string hostitel, int port, const Spojenia& spojenia)
      : hostitel_(std::move(hostitel)), port_(port), spojenia_(&spojenia) {}

  // Connects (or takes a kept connection), sends the request with its body and reads the
  // reply's header (informational replies but 101 are skipped). Errors read like
  //   Get "http://127.0.0.1:8080/a": dial tcp 127.0.0.1:8080: connect: connection refused
  Vysledok<OdpovedKlienta> Posli(PoziadavkaKlienta z,
                                 const zaklad::Kontext& kontext = zaklad::Kontext::Pozadie()) const;
  // The same up to the reply: returns once the request is sent, and the reply's header is read
  // with OdpovedKlienta::SkusHlavicku as it arrives, so that nothing waits for it meanwhile.
  Vysledok<OdpovedKlienta> Odosli(PoziadavkaKlienta z,
                                  const zaklad::Kontext& kontext = zaklad::Kontext::Pozadie()) const;

 private:
  std::string hostitel_;
  int port_;
  const Spojenia* spojenia_ = nullptr;
};

}  // namespace http
