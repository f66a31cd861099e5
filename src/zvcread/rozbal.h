#pragma once
// Verifying and decoding the stored bytes of one payload.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zaklad/chyba.h"
#include "zvc/format.h"

namespace zvcread {

// Sets the length of `s` to `n` without zero-filling the new bytes; [0, old length) is kept. The
// caller overwrites the rest. A large buffer is backed by huge pages where the system offers
// them: first touching hundreds of megabytes page by page costs as much as decoding them.
void NastavDlzku(std::string& s, std::size_t n);

// Checks the stored bytes' XXH64 (`xxh`, computed while they were read) against the row and
// decodes them by its compression.
zaklad::Vysledok<std::string> OverARozbal(const zvc::Row& row, std::string ulozene, std::uint64_t xxh);

// Decodes Zstandard data (one or more frames). `ocakavana`, when present, is the expected decoded
// length: the output buffer is sized from it, and decoding past it only counts the surplus (so a
// wrong length costs no memory beyond it). Returns the decoded bytes and their full length, or the
// decoder's error text.
struct Rozbalene {
  std::string bajty;
  std::uint64_t dlzka = 0;  // the full decoded length (bajty holds min(dlzka, ocakavana))
};
zaklad::Vysledok<Rozbalene> RozbalZstd(std::string_view vstup, std::optional<std::int64_t> ocakavana);

}  // namespace zvcread
