#pragma once
// Writing containers: the packer's library. Files and folders go in with paths relative to what
// was named, each payload stored as Zstandard or as it is, with its decoded length and XXH64
// recorded in the catalog.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zaklad/chyba.h"
#include "zvc/format.h"

namespace zvcbalik {

using zaklad::Vysledok;

enum class Kompresia {
  Auto,  // zstd above a small size unless the data does not shrink
  Zstd,
  None,
};

// "auto", "zstd", "none".
std::optional<Kompresia> KompresiaZTextu(std::string_view t);

// One file to pack: its path inside the container and either its bytes or the disk file that
// holds them (read when it is packed).
struct Vstup {
  std::string cesta;
  std::optional<std::string> obsah;
  std::string subor;
  std::string mimeTyp;  // "" = from the extension
};

struct Moznosti {
  std::string projekt;  // "" = a fresh random UUID
  std::string autor;    // "" = the all-zero UUID
  std::vector<std::pair<std::string, std::string>> meta;  // in order; a repeated key: last wins
  std::string predpona;                                   // put before every path ("_viewer/")
  Kompresia kompresia = Kompresia::Auto;
  int uroven = 3;                                         // Zstandard level
  std::optional<std::int64_t> vytvorene;                  // CreatedTS; default: now, Unix seconds
};

// Payloads below this size are stored as they are in the automatic mode.
inline constexpr std::size_t kMalySubor = 256;

inline constexpr std::string_view NulovyUUID = "00000000-0000-0000-0000-000000000000";

// A fresh random (version 4) UUID in canonical form.
std::string NahodneUUID();
// True for the canonical 8-4-4-4-12 hexadecimal form.
bool JeUUID(std::string_view u);

// The inputs for the named files and folders: a folder recursively with paths relative to it
// ("/" separators, sorted), a file by its name. `vynechaj` (a path) is left out where met, so
// that packing into a folder being packed does not pack the output itself.
Vysledok<std::vector<Vstup>> Zozbieraj(const std::vector<std::string>& cesty,
                                       const std::string& vynechaj = "");

// The media type guessed from a path's extension ("application/octet-stream" when unknown).
std::string MimeTyp(std::string_view cesta);

// Writes the container to `vystup` (under a temporary name first, renamed when complete).
Vysledok<void> Zabal(const std::string& vystup, const Moznosti& m, const std::vector<Vstup>& vstupy);

// ---- low-level pieces (tests use them for shapes the packer refuses to make) ------------------

// A catalog image: `sql` run on an empty database, serialised.
Vysledok<std::string> KatalogZoSkriptu(const std::string& sql);
// The empty catalog tables as the packer creates them.
extern const char* const kSchemaKatalogu;
// Header, payload area, catalog and footer (catalog offset = 128 + payload area size).
std::string Poskladaj(const zvc::Header& h, std::string_view payloady, std::string_view katalog);
// XXH64 (seed 0) as the catalog stores it.
std::int64_t Xxh(std::string_view bajty);
// One Zstandard frame of the bytes.
Vysledok<std::string> Zstd(std::string_view bajty, int uroven = 3);

}  // namespace zvcbalik
