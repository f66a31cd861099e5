#pragma once
// The framing of one response on an HTTP/1.1 connection, as a value with no socket: the status
// line, a fixed length or a chunked body, no body bytes for HEAD and for the statuses without a
// body, HTTP/1.0 peers (no chunks: the end of the body is the end of the connection), and
// whether the connection closes after the response. The writer asks it what goes on the wire
// around the bytes it sends:
//
//   Ramec r(head, http10, zatvorPo);
//   r.Zacni(200, hlavicky);                 // status and fields fixed
//   r.Uzavri(koniec, mam);                  // Content-Length / chunked / Connection decided
//   send(r.Text()); send(r.PredKusom(n), data, r.PoKuse(n)); ... send(r.Zaver());
//   bool dalej = r.Dokonci();               // may the connection serve another request
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/poziadavka.h"

namespace http {

// The reason phrase of a status ("Not Found"); "" for an unknown one.
std::string_view TextStatusu(int status);

class Ramec {
 public:
  enum class Faza {
    status,    // nothing decided yet
    hlavicka,  // status and header fields fixed, the header not on the wire yet
    telo,      // the header went out; body bytes follow
    koniec,    // the response is complete
  };

  // `head`: the request was HEAD; `http10`: it was HTTP/1.0; `zatvorPo`: the connection closes
  // after this response (the request asked so).
  Ramec(bool head, bool http10, bool zatvorPo) : head_(head), http10_(http10), zatvorPo_(zatvorPo) {}

  // The text of an informational reply (1xx but 101) with these fields; it goes out ahead of
  // the real response and changes nothing here.
  static std::string Informacna(int status, const Hlavicky& h);

  // Fixes the status (a status outside 100..999 becomes 500) and the fields to send.
  void Zacni(int status, const Hlavicky& h);
  Faza Stav() const { return faza_; }
  int Status() const { return status_; }
  // The fields to send; the writer may complete them until Text.
  Hlavicky& Pole() {
    deklarovana_.reset();  // the fields may change now
    return pole_;
  }

  // The status allows a body (not 1xx, 204 or 304).
  bool TeloPovolene() const;
  // Body bytes go on the wire: the status allows them and the request was no HEAD.
  bool TeloNaDrot() const { return !head_ && TeloPovolene(); }
  // The body's length: the handler's Content-Length while the header is still to go, then the
  // one the header carries; nullopt for a chunked body or one that ends with the connection.
  std::optional<std::uint64_t> Dlzka() const;
  bool Kuskovane() const { return kuskovane_; }
  bool ZatvorPo() const { return zatvorPo_; }
  std::uint64_t Zapisane() const { return zapisane_; }

  // Whether n more body bytes fit the declared length.
  Vysledok<void> Pojme(std::uint64_t n) const;
  // Counts body bytes the handler wrote.
  void Zapocitaj(std::uint64_t n) { zapisane_ += n; }

  // Decides the framing and puts it into Pole(): Content-Length, chunked transfer or close, and
  // Connection. `koniec`: the handler is done, so the whole body is the `mam` bytes at hand and
  // its length is known.
  void Uzavri(bool koniec, std::uint64_t mam);
  // The status line and the fields, ending with the empty line; the header counts as sent.
  std::string Text();
  // The same in three pieces (the status line, the field lines, the empty line), views into
  // this framing valid until it changes; the header counts as sent.
  struct Casti {
    std::string_view status, pole, koniec;
  };
  Casti Hlava();

  // What goes before and after a piece of n body bytes (a chunk's size line and its end).
  std::string PredKusom(std::size_t n) const;
  std::string_view PoKuse(std::size_t n) const;
  // What ends the body (the last chunk); the response is complete after it.
  std::string_view Zaver();

  // The connection closes after this response whatever else holds (a handler that failed).
  void NaKonciZatvor() { zatvorPo_ = true; }

  // After the handler: a body shorter than its declared length leaves the connection unusable.
  // True when the connection may serve another request.
  bool Dokonci();

 private:
  bool head_;
  bool http10_;
  bool zatvorPo_;
  Faza faza_ = Faza::status;
  int status_ = 0;
  Hlavicky pole_;
  char riadok_[64];        // the status line Hlava made
  std::string pomocny_;    // field lines Hlava had to mend
  bool kuskovane_ = false;
  std::optional<std::uint64_t> dlzka_;  // fixed by Uzavri
  // The handler's Content-Length as Dlzka read it from the fields, until they may change.
  mutable std::optional<std::optional<std::uint64_t>> deklarovana_;
  std::uint64_t zapisane_ = 0;
};

}  // namespace http
