/*
 * Converts the header and footer between fields and fixed-size byte strings, with CitajI64 and
 * ZapisI64 fixing the byte order on every platform. Decoding checks neither magic, version nor
 * length, so callers must do that first. Coded errors travel as tags on zaklad::Chyba, which Kod
 * looks up and Je compares.
 */
#include "zvc/format.h"

#include <algorithm>
#include <cstring>

namespace zvc {

std::int64_t CitajI64(const char* p) {
  std::uint64_t v = 0;
  // Goes from the highest byte down: bytes 5, 1 and six zeros give 1 * 256 + 5 = 261. Without the
  // unsigned cast a byte above 127 could be sign-extended and overwrite the higher bits.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<std::int64_t>(v);
}

void ZapisI64(char* p, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

std::string ZakodujHlavicku(const Header& h) {
  // The zero fill supplies both the reserved bytes and the padding of short UUIDs, because the
  // copies below write only the bytes they have.
  std::string b(static_cast<std::size_t>(VelkostHlavicky), '\0');
  std::memcpy(b.data(), Magic.data(), Magic.size());
  b[OfsetMajor] = static_cast<char>(h.Major);
  b[OfsetMinor] = static_cast<char>(h.Minor);
  std::memcpy(b.data() + OfsetProjektUUID, h.ProjektUUID.data(),
              std::min(h.ProjektUUID.size(), DlzkaUUID));
  std::memcpy(b.data() + OfsetAutorUUID, h.AutorUUID.data(), std::min(h.AutorUUID.size(), DlzkaUUID));
  ZapisI64(b.data() + OfsetCreatedTS, h.CreatedTS);
  return b;
}

Header DekodujHlavicku(std::string_view b) {
  Header h;
  h.Major = static_cast<std::uint8_t>(b[OfsetMajor]);
  h.Minor = static_cast<std::uint8_t>(b[OfsetMinor]);
  // Padding is kept, so a UUID encoded from fewer than 36 bytes comes back with trailing zero
  // bytes.
  h.ProjektUUID = std::string(b.substr(OfsetProjektUUID, DlzkaUUID));
  h.AutorUUID = std::string(b.substr(OfsetAutorUUID, DlzkaUUID));
  h.CreatedTS = CitajI64(b.data() + OfsetCreatedTS);
  return h;
}

std::string ZakodujPatu(std::int64_t s) {
  std::string b(static_cast<std::size_t>(VelkostPaty), '\0');
  ZapisI64(b.data(), s);
  std::memcpy(b.data() + 8, FooterMagic.data(), FooterMagic.size());
  return b;
}

zaklad::Chyba CodedError::Chyba() const { return zaklad::Chyba(Msg).Oznac(*this); }

const CodedError* Kod(const zaklad::Chyba& c) { return c.Najdi<CodedError>(); }

bool Je(const zaklad::Chyba& c, const CodedError& k) {
  const CodedError* n = Kod(c);
  // Equality looks at Code alone, so a different Msg still matches.
  return n != nullptr && *n == k;
}

}  // namespace zvc
