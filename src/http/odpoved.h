#pragma once
// The response writer a handler gets.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/poziadavka.h"
#include "http/soket.h"

namespace http {

class Odpoved {
 public:
  virtual ~Odpoved() = default;
  // Header fields to send; changes after the header was written have no effect.
  virtual http::Hlavicky& Hlavicky() = 0;
  // Sends the status line and the header (once; later calls are ignored). An informational
  // status (1xx but 101) goes out at once and the real one follows.
  virtual void ZapisHlavicku(int status) = 0;
  // Writes body bytes (the header with status 200 goes first when not yet written). Without a
  // Content-Length set by the handler, a body that is flushed or outgrows the buffer goes out
  // chunked; a small body finished by the handler gets a Content-Length. Without a
  // Content-Type the type is judged from the body's first bytes (ZistiTypObsahu), and a Date is
  // added, unless the writer passes through (Priepustne).
  virtual Vysledok<void> Zapis(std::string_view data) = 0;
  // Sends what is buffered now (event streams).
  virtual Vysledok<void> Vyprazdni() = 0;
  virtual int Status() const = 0;  // 0 until the header is written

  // Hands the connection over (protocol upgrades); the server forgets it. Fails once anything
  // was written, and with writers that have no connection. See Soket for how the server's end
  // reaches a connection handed over.
  virtual Vysledok<Soket> Prevezmi();

  // Writes n body bytes of the open file `subor` from `offset`, as Zapis would write those
  // bytes, but straight from the descriptor to the peer (the kernel moves the file's pages
  // without a copy through the program). Gives false, with no body byte written, where this
  // writer cannot send them so (the default; a chunked or discarded body, a header still to be
  // completed from the body, a descriptor the system cannot send from): the caller then writes
  // them with Zapis.
  virtual Vysledok<bool> ZapisZoSuboru(int subor, std::uint64_t offset, std::uint64_t n);
  // The same for the next n bytes arriving on the connected socket `soket` (a relay's source),
  // moved to the peer in the kernel (splice). False, with nothing read from `soket`, where this
  // writer cannot (as ZapisZoSuboru). A failure to read the source fails with its error, fewer
  // bytes than n with "unexpected EOF"; the reply is then incomplete.
  virtual Vysledok<bool> ZapisZoSoketu(int soket, std::uint64_t n);

  // Pass-through, for a reverse proxy: from now on the writer adds nothing the handler did not
  // set (no judged Content-Type, no Date) beyond what HTTP/1.1 framing needs (Content-Length or
  // chunked transfer, Connection). Call before the header is written. Writers that add nothing
  // anyway ignore it.
  virtual void Priepustne() {}

  // A limit for this reply only: once its client accepts no byte for `limit`, the write that
  // waits fails (the reply is broken off and its connection closes). For replies that hold
  // something up while they are sent (a lock), against a client that stops reading. Writers
  // without a connection ignore it.
  virtual void NastavLimitOdoslania(std::chrono::milliseconds limit) { (void)limit; }

  // What a handler that waits without a thread goes on with (PockajNa).
  using Pokracovanie = std::move_only_function<void(Odpoved&, const Poziadavka&)>;
  // Waiting without holding a thread, for a handler whose reply depends on a descriptor of its
  // own becoming readable (a relay waiting for its source's answer). Instead of blocking, the
  // handler calls this and returns at once; once `fd` is readable, or has ended, `dalej` is
  // called with this writer and the request, on one of the server's threads. It may wait so
  // again; the reply is completed when a `dalej` returns without. The request, its body and its
  // token stay as they were meanwhile. The descriptor must become readable when the request's
  // token ends (as the client's sockets are shut down then), so that a request whose client
  // left, or a server that closes, is not held up. False, with `dalej` dropped, where the writer
  // cannot wait so (the default): the handler then waits itself.
  virtual bool PockajNa(int fd, Pokracovanie dalej) {
    (void)fd;
    (void)dalej;
    return false;
  }
  // A descriptor's registration with the writer's server, kept between waits: for one that is
  // waited for again and again (a kept connection to a service), so that a wait after the
  // first costs no system call. Its owner keeps it with the descriptor and drops it before it
  // closes or gives the descriptor away.
  class Registracia {
   public:
    virtual ~Registracia() = default;
  };
  // PockajNa for such a descriptor: `r` is made (or replaced, when it belongs elsewhere) by
  // the first wait and used by the next ones. A wait with a kept registration ends when
  // something arrives after the descriptor was last reported, so whoever goes on from a wait
  // reads what is there up to EAGAIN before it waits again (or reads an answer whose length it
  // knows). The default waits as PockajNa does.
  virtual bool PockajNa(int fd, std::unique_ptr<Registracia>& r, Pokracovanie dalej) {
    (void)r;
    return PockajNa(fd, std::move(dalej));
  }

  // Breaks the reply off where it is (a relay whose source failed after its answer began):
  // nothing more is written, a chunked body gets no last chunk, and the connection closes, so
  // the client sees a cut reply and never a complete one. Writers without a connection ignore it.
  virtual void Prerus() {}
};

// The media type of a body judged from its first bytes (at most 512 are looked at): HTML, XML,
// PDF, common image, font, archive and WebAssembly signatures, else "text/plain; charset=utf-8"
// for text and "application/octet-stream" for binary data.
std::string ZistiTypObsahu(std::string_view data);

}  // namespace http
