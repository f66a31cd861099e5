#pragma once
// Reading one payload: its stored bytes come from the source in pieces, each piece is hashed and
// decoded while it is in the cache, and only the decoded result is kept.
#include <cstdint>
#include <string>

#include "zaklad/chyba.h"
#include "zvc/format.h"
#include "zvcread/reader.h"

namespace zvcread {

// Sets the length of `s` to `n` without zero-filling the new bytes; [0, old length) is kept. The
// caller overwrites the rest. A large buffer is backed by huge pages where the system offers
// them: first touching hundreds of megabytes page by page costs as much as decoding them.
void NastavDlzku(std::string& s, std::size_t n);

// Checks that [ofset, ofset+dlzka) lies inside a source of `velkost` bytes; the failure texts
// are those of a positional read ("EOF" past the end).
zaklad::Vysledok<void> OverRozsah(std::int64_t ofset, std::int64_t dlzka, std::int64_t velkost);

// A byte count as messages give it: "256 MiB", "1 GiB", else "1000 B".
std::string Bajtov(std::uint64_t n);

// The integrity rules over the row's stored bytes in `zdroj` (`velkost` bytes long), in their
// order: the read (refused before anything is allocated when the range cannot lie inside the
// source), the XXH64 of every stored byte, then the decoding. At most rozpocet.Dalsi() decoded
// bytes are held; a payload that decodes to more fails once its stored bytes are all hashed. On
// any failure what was decoded is discarded.
zaklad::Vysledok<std::string> CitajPayload(const Zdroj& zdroj, std::int64_t velkost, const zvc::Row& row,
                                           const Rozpocet& rozpocet);

}  // namespace zvcread
