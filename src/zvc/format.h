#pragma once
// The container format: its byte layout, the catalog records and the coded errors every reader
// reports. A container is a 128-byte header, the payload area, the catalog (a whole SQLite
// database image) and a 16-byte footer holding the catalog's offset.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "zaklad/chyba.h"

namespace zvc {

// ---- layout -----------------------------------------------------------------------------------
inline constexpr std::string_view Magic{"ZVC_V300", 8};
inline constexpr std::string_view FooterMagic{"ZVC_END\0", 8};  // the final zero byte belongs to it
inline constexpr std::int64_t VelkostHlavicky = 128;
inline constexpr std::int64_t VelkostPaty = 16;
inline constexpr std::uint8_t PodporovanyMajor = 3;
inline constexpr std::size_t DlzkaUUID = 36;
// Field offsets inside the header.
inline constexpr std::size_t OfsetMajor = 8;
inline constexpr std::size_t OfsetMinor = 9;
inline constexpr std::size_t OfsetProjektUUID = 10;
inline constexpr std::size_t OfsetAutorUUID = 46;
inline constexpr std::size_t OfsetCreatedTS = 82;

// The decoded header. Minor, AutorUUID and CreatedTS are carried, never interpreted.
struct Header {
  std::uint8_t Major = PodporovanyMajor;
  std::uint8_t Minor = 0;
  std::string ProjektUUID;  // the 36 bytes as they stand
  std::string AutorUUID;    // the 36 bytes as they stand
  std::int64_t CreatedTS = 0;
};

// The 128 header bytes for `h` (UUIDs cut or padded with zero bytes to 36, reserved bytes zero).
std::string ZakodujHlavicku(const Header& h);
// Decodes the fields after the magic and version checks have passed (`b` holds >= 128 bytes).
Header DekodujHlavicku(std::string_view b);
// The 16 footer bytes for a catalog at offset `s`.
std::string ZakodujPatu(std::int64_t s);

// Little-endian integers.
std::int64_t CitajI64(const char* p);
void ZapisI64(char* p, std::int64_t v);

// ---- payload encodings ------------------------------------------------------------------------
// A payload's encoding. Exactly two values are accepted, compared byte for byte.
using Compression = std::string;
inline constexpr std::string_view CompressionNone = "none";
inline constexpr std::string_view CompressionZstd = "zstd";

// ---- catalog ----------------------------------------------------------------------------------
// One row of the catalog table "payloady".
struct Row {
  std::int64_t ID = 0;
  std::string Cesta;  // path inside the container, "/" separators, no leading "/"
  std::int64_t Ofset = 0;
  std::int64_t Dlzka = 0;                   // stored bytes
  std::optional<std::int64_t> DlzkaRaw;     // bytes after decoding; absent when not recorded
  std::string MimeTyp;
  zvc::Compression Compression;
  std::int64_t ChecksumXXH = 0;             // XXH64 (seed 0) of the stored bytes, same 64 bits
  std::int64_t LodUroven = 0;
};

// The one meta key this program looks at: its presence marks a geo-referenced container.
inline constexpr std::string_view MetaOriginX = "origin_x";

// ---- coded errors -----------------------------------------------------------------------------
// A coded container error. As a zaklad::Chyba its text is Msg alone and it carries itself as a
// tag, so wrapping it with context keeps it recognisable (Je below).
struct CodedError {
  std::string Code;
  std::string Msg;

  // The bare coded error.
  zaklad::Chyba Chyba() const;
  // "<Msg>: <detail>", wrapping the coded error.
  template <class... A>
  zaklad::Chyba S(fmt::format_string<A...> detail, A&&... a) const {
    zaklad::Chyba k = Chyba();
    return k.Obal(fmt::format("{}: {}", Msg, fmt::format(detail, std::forward<A>(a)...)));
  }

  friend bool operator==(const CodedError& a, const CodedError& b) { return a.Code == b.Code; }
};

inline const CodedError ErrInvalidMagic{"ErrInvalidMagic",
                                        "neplatná magická hlavička (nie je to .zvc)"};
inline const CodedError ErrInvalidFooter{"ErrInvalidFooter",
                                         "chýba footer magic — súbor je neúplný alebo orezaný"};
inline const CodedError ErrVersion{"ErrVersion", "nepodporovaná verzia formátu"};
inline const CodedError ErrChecksum{"ErrChecksum", "poškodený payload (checksum nesedí)"};
inline const CodedError ErrCompressionUnsupported{"ErrCompressionUnsupported",
                                                  "nepodporovaná kompresia"};
inline const CodedError ErrSourceNotFound{"ErrSourceNotFound", "zdroj neexistuje"};

// The coded error found anywhere down the chain of `c`, or nullptr.
const CodedError* Kod(const zaklad::Chyba& c);
// True when `c` is, or wraps, the coded error `k`.
bool Je(const zaklad::Chyba& c, const CodedError& k);

}  // namespace zvc
