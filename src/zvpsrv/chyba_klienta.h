#pragma once
// The client error of the sidecar service: a tag that carries the message shown to the client and
// the HTTP status to answer with.
#include <string>

#include "zaklad/chyba.h"

namespace zvpsrv {

// Tag: an error caused by the client's request. Sprava is also the error's text.
struct ChybaKlienta {
  std::string Sprava;
  int Kod = 0;  // HTTP status; 0 = the default 400
  int StatusKod() const { return Kod != 0 ? Kod : 400; }
};

// A new client error with the given message and status (0 = 400).
zaklad::Chyba NovaChybaKlienta(std::string sprava, int kod = 0);
// The HTTP status an error of the service answers with: a client error's status found anywhere
// down the chain, else 500.
int StatusChyby(const zaklad::Chyba& c);

}  // namespace zvpsrv
