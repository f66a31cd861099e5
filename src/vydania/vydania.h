#pragma once
// Releases: the signed release list of a source and the verified download of one release.
//
// A source is an HTTP(S) address or a folder. Its list "vydania.json" is accepted only with a
// valid Ed25519 signature "vydania.json.sig" made with the maker's key, and every entry names its
// file's exact size and SHA-256 digest, which a download must match. Nothing here keeps state
// between calls; every function may run on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zaklad/kontext.h"

namespace vydania {

using zaklad::Kontext;
using zaklad::Vysledok;

// One release of the list.
struct Vydanie {
  std::string Edicia;  // edition identifier ("full", "pro", "viewer")
  std::string Nazov;   // display name
  std::string Subor;   // carried to the welcome page
  std::string Popis;
  std::string Cislo;   // version number shown to the user
  std::string Meno;    // file name of the application container
  std::string URL;     // absolute http(s) address or a reference relative to the source
  std::int64_t Velkost = 0;
  std::string SHA256;  // 64 hexadecimal digits
};

// The release list.
struct Zoznam {
  std::int64_t Format = 0;
  std::string Cas;
  std::optional<std::vector<Vydanie>> Vydania;  // nullopt when the list has no "vydania"
  std::string Prirucka;
};

// A release with all its nine keys in their order.
zaklad::ordered_json VydanieJson(const Vydanie& v);

// The list limits: the list and its signature are read up to these sizes.
inline constexpr std::size_t kLimitZoznamu = 1048576;
inline constexpr std::size_t kLimitPodpisu = 4096;

// True when a release's file name has the form "Zorvan3D_<Edition>_<A.B.C>.zvc" (edition in
// Latin letters, three decimal parts).
bool PlatneMenoVydania(std::string_view meno);

// True for a source or name that is an address ("http://" or "https://", lower case).
bool jeAdresa(std::string_view s);

// The sources of a list text: split at ";", trimmed, empty pieces dropped.
std::vector<std::string> Zdroje(std::string_view text);

// Verifies the signature of the list bytes with the public key (Base64, 32 bytes) and parses
// the list. A list whose signature fails is never parsed.
Vysledok<Zoznam> Over(std::string_view data, std::string_view podpis, std::string_view kluc);

// Reads and verifies the list of one source (both reads within 20 s).
Vysledok<Zoznam> Nacitaj(const Kontext& k, const std::string& zdroj, std::string_view kluc);

struct ZoznamZoZdroja {
  Zoznam zoznam;
  std::string zdroj;  // the source that served it
};
// Tries the sources of the list text in order; the first verified list wins. When all fail,
// their texts joined by "; ".
Vysledok<ZoznamZoZdroja> NacitajZoZdrojov(const Kontext& k, std::string_view zdroje,
                                          std::string_view kluc);

// Progress of a download: bytes received so far, expected total.
using Priebeh = std::function<void(std::int64_t, std::int64_t)>;

// Downloads the release into the folder as `Meno` (through `Meno` + ".part"), checking its size
// and digest while it streams. The path of the stored file. A failure or cancellation leaves
// neither the partial file nor a file under `Meno` (an older one is replaced only on success).
Vysledok<std::string> Stiahni(const Kontext& k, const std::string& zdroj,
                              const std::string& priecinok, const Priebeh& priebeh,
                              const Vydanie& v);

// ---- the steps underneath ---------------------------------------------------------------------

// Where a named file of a source lies: an address resolved against the source (RFC 3986), or a
// path joined to the source folder.
std::string ciel(std::string_view zdroj, std::string_view meno);

// A stream of bytes from a source.
class Prud {
 public:
  virtual ~Prud() = default;
  // Up to n bytes; 0 at the end.
  virtual Vysledok<std::size_t> Citaj(char* buf, std::size_t n) = 0;
};

struct OtvorenyCiel {
  std::unique_ptr<Prud> prud;
  std::int64_t dlzka = -1;  // the declared length; negative when none is declared
};

// Opens a target: an address with an HTTP GET bound to the context (redirects followed, no
// time-out of its own; a status other than 200 fails with "<target>: HTTP <status>"), or a
// file read-only.
Vysledok<OtvorenyCiel> otvor(const Kontext& k, const std::string& ciel);

// At most `limit` bytes of a target.
Vysledok<std::string> precitaj(const Kontext& k, const std::string& ciel, std::size_t limit);

// Certificate authorities (a PEM file) that HTTPS transfers trust instead of the system's store;
// "" (the default) = the system's store. Only tests set it, before any transfer.
void NastavDoveryhodneCA(std::string pemSubor);

}  // namespace vydania
