/*
 * Decides how a response is delimited on the wire and produces the text around its body. Zacni
 * copies the handler's fields, Uzavri settles length, chunking and connection persistence in them,
 * and Hlava renders the result. From then on Dlzka, PredKusom, PoKuse and Zaver answer from what
 * Uzavri stored, so Uzavri must run before Hlava. The count of written bytes is compared with the
 * length twice: ahead of a write in Pojme and at the end in Dokonci.
 */
#include "http/ramec.h"

#include <cstring>

#include <fmt/format.h>

namespace http {

namespace {

// The handler's Content-Length when it is a plain decimal number.
std::optional<std::uint64_t> deklarovanaDlzka(const Hlavicky& h) {
  std::string_view v = h.Pohlad("Content-Length");
  // Pohlad gives "" for an absent field, so absent and empty both mean no declared length.
  if (v.empty()) return std::nullopt;
  std::uint64_t x = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return x;
}

}  // namespace

std::string Ramec::Informacna(int status, const Hlavicky& h) {
  std::string t = fmt::format("HTTP/1.1 {} {}\r\n", status, TextStatusu(status));
  // Backs the view Riadky returns when a field needs mending, so it must live until the text is
  // appended.
  std::string pomocny;
  t += h.Riadky(pomocny);
  t += "\r\n";
  return t;
}

void Ramec::Zacni(int status, const Hlavicky& h) {
  // The first call wins; later ones leave the status and fields untouched.
  if (faza_ != Faza::status) return;
  status_ = status < 100 || status > 999 ? 500 : status;
  // Room for what the framing adds (Content-Length, Connection, Date, a judged type).
  pole_.Rezervuj(h.Velkost() + 4, h.DlzkaTextu() + 128);
  pole_.PridajVsetky(h);
  // Dlzka may have been asked before the fields arrived and remembered that there was no length.
  deklarovana_.reset();
  faza_ = Faza::hlavicka;
}

bool Ramec::TeloPovolene() const {
  return !((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304);
}

std::optional<std::uint64_t> Ramec::Dlzka() const {
  if (faza_ == Faza::status || faza_ == Faza::hlavicka) {
    // The outer optional tells whether the fields were read, the inner one whether they held a
    // usable length, so a missing length is remembered too.
    if (!deklarovana_) deklarovana_ = deklarovanaDlzka(pole_);
    return *deklarovana_;
  }
  return dlzka_;
}

// Only checks; the bytes count once Zapocitaj is called. With 10 declared and 8 counted, 2 more
// fit and 3 fail. Without a declared length no amount is refused.
Vysledok<void> Ramec::Pojme(std::uint64_t n) const {
  auto d = Dlzka();
  if (d && zapisane_ + n > *d) {
    return zaklad::Zlyhanie(Chyba("http: wrote more than the declared Content-Length"));
  }
  return {};
}

void Ramec::Uzavri(bool koniec, std::uint64_t mam) {
  auto& h = pole_;
  const bool telo = TeloPovolene();
  const bool maTE = h.Ma("Transfer-Encoding");
  dlzka_ = deklarovanaDlzka(h);
  // A finished body of 5 bytes gets "Content-Length: 5". For HEAD with nothing written no length
  // is added, since 0 would claim that a GET has an empty body.
  if (koniec && telo && !dlzka_ && !maTE && (!head_ || mam > 0)) {
    h.Nastav("Content-Length", std::to_string(mam));
    dlzka_ = mam;
  }
  if (telo && !dlzka_ && !head_) {
    if (http10_) {
      zatvorPo_ = true;  // the end of the body is the end of the connection
    } else {
      // Nastav replaces a Transfer-Encoding the handler set, so the field goes out once.
      h.Nastav("Transfer-Encoding", "chunked");
      kuskovane_ = true;
    }
  }
  // Comes after the framing, which may itself have chosen to close; the Connection field has to
  // reflect both. HTTP/1.1 connections persist by default, so only an HTTP/1.0 peer is told
  // "keep-alive".
  if (MaToken(h.Pohlad("Connection"), "close")) zatvorPo_ = true;
  if (zatvorPo_) {
    h.Nastav("Connection", "close");
  } else if (http10_) {
    h.Nastav("Connection", "keep-alive");
  }
}

Ramec::Casti Ramec::Hlava() {
  std::string_view dovod = TextStatusu(status_);
  std::size_t n = 0;
  if (dovod.empty()) {
    // format_to_n reports the untruncated length, so min keeps n within the buffer.
    n = std::min(fmt::format_to_n(riadok_, sizeof riadok_, "HTTP/1.1 {:03} status code {}\r\n", status_,
                                  status_).size,
                 sizeof riadok_);
  } else {
    // The status is three digits (Zacni keeps it in 100..999); the longest reason fits.
    std::memcpy(riadok_, "HTTP/1.1 ", 9);
    // For 404 the digits come from 404 / 100 = 4, 404 / 10 % 10 = 0 and 404 % 10 = 4.
    riadok_[9] = static_cast<char>('0' + status_ / 100);
    riadok_[10] = static_cast<char>('0' + status_ / 10 % 10);
    riadok_[11] = static_cast<char>('0' + status_ % 10);
    riadok_[12] = ' ';
    // 13 bytes precede the reason and 2 are kept for the line end, leaving 49 of the 64. "Not
    // Found" gives n = 22, and 24 with the line end.
    n = 13 + dovod.copy(riadok_ + 13, sizeof riadok_ - 15);
    riadok_[n++] = '\r';
    riadok_[n++] = '\n';
  }
  // From here Dlzka answers with the length Uzavri fixed instead of reading the fields.
  faza_ = Faza::telo;
  return {std::string_view(riadok_, n), pole_.Riadky(pomocny_), "\r\n"};
}

std::string Ramec::Text() {
  Casti c = Hlava();
  std::string t;
  t.reserve(c.status.size() + c.pole.size() + c.koniec.size());
  t += c.status;
  t += c.pole;
  t += c.koniec;
  return t;
}

// The size is in hexadecimal: 26 bytes give "1a\r\n". An empty piece gives nothing, because a
// chunk of size 0 would end the body early.
std::string Ramec::PredKusom(std::size_t n) const {
  return kuskovane_ && n > 0 ? fmt::format("{:x}\r\n", n) : std::string();
}

std::string_view Ramec::PoKuse(std::size_t n) const { return kuskovane_ && n > 0 ? "\r\n" : ""; }

std::string_view Ramec::Zaver() {
  faza_ = Faza::koniec;
  // The zero-size chunk is followed by an empty trailer. Otherwise the length or the close marks
  // the end, and nothing is sent.
  return kuskovane_ ? "0\r\n\r\n" : "";
}

bool Ramec::Dokonci() {
  // With 10 bytes declared and 7 written, the peer would take the next response's first 3 bytes as
  // the missing ones. HEAD and bodiless statuses are exempt, as they send no body whatever length
  // they declare.
  if (dlzka_ && zapisane_ < *dlzka_ && TeloNaDrot()) zatvorPo_ = true;
  return !zatvorPo_;
}

// The views point at string literals, so they stay valid. An empty result makes Hlava write
// "status code N" instead, and Hlava cuts a phrase longer than 49 characters.
std::string_view TextStatusu(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace http
