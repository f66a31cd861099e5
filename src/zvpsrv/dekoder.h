#pragma once
// The write-batch decoder of request bodies. It reads the body with simdjson's On-Demand API:
// no JSON tree is built and the operations' texts (large Base64 tiles among them) stay where they
// lie in the body, so a batch costs little more memory than its text.
#include <string>

#include "zaklad/chyba.h"
#include "zvpsrv/zapis.h"

namespace zvpsrv {

// Decodes a request body: its first JSON value as DekodujPoziadavkuZapis reads it from
// zaklad::DekodujPrvuHodnotu, with the same refusals (syntax ones, the nesting limit among them,
// before those of the records); whatever follows the first value is ignored. The result keeps the
// body. Give the body SIMDJSON_PADDING (64) bytes of spare capacity to spare it a copy.
zaklad::Vysledok<PoziadavkaZapis> DekodujTeloZapisu(std::string telo);

// Spare capacity the decoder wants after the body's bytes.
constexpr std::size_t kRezervaTela = 64;

}  // namespace zvpsrv
