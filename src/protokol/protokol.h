#pragma once
// The records of the plug-in protocol: what the host and a plug-in say to each other over the
// plug-in's standard streams, one JSON object per line, and the manifest printed by `--info`.
// Shared by the plug-in host, the CAD bridge and the service proxy; no process code here.
//
// Encoding writes the keys in the order the records declare them and leaves out the fields that
// are "left out when empty". Raw JSON fields (Ziadost::Args, Sprava::Vysledok, Sprava::Data) hold
// the value's text and travel byte for byte. Decoding ignores unknown keys and matches keys
// exactly first, then regardless of letter case.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace protokol {

// A coded error: on the wire, and in the JSON replies of the host's clients.
struct Chyba {
  std::string Kod;      // "kod": upper case with underscores
  std::string Sprava;   // "sprava": the human-readable message
  std::string HResult;  // "hresult": left out when empty; not part of the text form

  // The text form: Kod + ": " + Sprava.
  std::string Error() const { return Kod + ": " + Sprava; }
  std::string Koduj() const;
  static zaklad::Vysledok<Chyba> Zo(const zaklad::json& j);
};

// The error codes of the protocol.
inline constexpr std::string_view kTimeout = "TIMEOUT";
inline constexpr std::string_view kNepodporovanaOp = "NEPODPOROVANA_OP";
inline constexpr std::string_view kChybaCad = "CHYBA_CAD";
inline constexpr std::string_view kCadNedostupny = "CAD_NEDOSTUPNY";
inline constexpr std::string_view kSluzbaNedostupna = "SLUZBA_NEDOSTUPNA";
inline constexpr std::string_view kZleArgumenty = "ZLE_ARGUMENTY";

// A coded error as an ordinary error: its text is the text form and it carries the Chyba as a
// tag, so callers find the code however often the error was wrapped.
zaklad::Chyba AkoChyba(Chyba c);
// A coded error without HResult.
inline Chyba NovaChyba(std::string_view kod, std::string sprava) {
  return Chyba{std::string(kod), std::move(sprava), {}};
}
// The coded error somewhere down the chain of `e`, or nullptr.
inline const Chyba* NajdiChybu(const zaklad::Chyba& e) { return e.Najdi<Chyba>(); }

// One request, host to plug-in.
struct Ziadost {
  std::int64_t ID = 0;  // "id": always written
  std::string Op;       // "op"
  std::string Args;     // "args": raw JSON; the key is left out when empty

  // The request as one line: compact JSON and a single line feed. Args is written as it is,
  // only white space outside its strings removed, so that the line stays one line; Args that is
  // no JSON value fails.
  zaklad::Vysledok<std::string> Riadok() const;
  static zaklad::Vysledok<Ziadost> Dekoduj(std::string_view text);
};

// One line from a plug-in: a reply (ID present) or a push (Udalost set).
struct Sprava {
  std::optional<std::int64_t> ID;          // "id": present on a reply
  std::optional<bool> OK;                  // "ok": true on success; absent or false is failure
  std::string Vysledok;                    // "vysledok": raw JSON, empty when absent
  std::optional<::protokol::Chyba> Chyba;  // "chyba"
  std::string Udalost;                     // "udalost": a push's event name
  std::string Data;                        // "data": raw JSON, a push's payload

  std::string Koduj() const;
  static zaklad::Vysledok<Sprava> Dekoduj(std::string_view text);
};

// The result of "identify".
struct Identify {
  std::string CAD;      // "cad", left out when empty
  std::string Sluzba;   // "sluzba", left out when empty
  std::string Verzia;   // "verzia"
  int Protokol = 0;     // "protokol"
  int Port = 0;         // "port", left out when 0

  std::string Koduj() const;
  static zaklad::Vysledok<Identify> Dekoduj(std::string_view text);
};

// The result of "ping".
struct Ping {
  bool CAD = false;     // "cad"
  std::string Subor;    // "subor", left out when empty
  bool OK = false;      // "ok", left out when false

  std::string Koduj() const;
  static zaklad::Vysledok<Ping> Dekoduj(std::string_view text);
};

// One setting field of a plug-in.
struct Pole {
  std::string Kluc;                      // "kluc"
  std::string Typ;                       // "typ": "bool", "cislo", "text" or "vyber"
  std::string Nazov;                     // "nazov"
  std::optional<zaklad::json> Default;   // "default": any JSON value; left out when absent
  std::optional<double> Min;             // "min"
  std::optional<double> Max;             // "max"
  std::vector<std::string> Moznosti;     // "moznosti", left out when empty

  std::string Koduj() const;
  static zaklad::Vysledok<Pole> Zo(const zaklad::json& j);
};

// One map layer of a service.
struct Vrstva {
  std::string ID;        // "id"
  std::string Nazov;     // "nazov"
  bool Zivy = false;     // "zivy", left out when false
  double MinMPx = 0;     // "min_m_px", left out when 0
  double MaxMPx = 0;     // "max_m_px", left out when 0

  std::string Koduj() const;
  static zaklad::Vysledok<Vrstva> Zo(const zaklad::json& j);
};

// A plug-in's self-description, printed by `--info`.
struct Manifest {
  int Protokol = 0;                      // "protokol"
  std::string Druh;                      // "druh": "cad" or "sluzba"
  std::string ID;                        // "id"
  std::string Nazov;                     // "nazov", left out when empty
  std::vector<Pole> Konfiguracia;        // "konfiguracia", left out when empty
  std::string CAD;                       // "cad", left out when empty
  std::vector<std::string> Verzie;       // "verzie", left out when empty
  std::vector<std::string> Jadro;        // "jadro", left out when empty
  std::vector<std::string> Schopnosti;   // "schopnosti", left out when empty
  std::vector<std::string> Cesty;        // "cesty", left out when empty
  std::vector<Vrstva> Vrstvy;            // "vrstvy", left out when empty

  // True when `op` occurs in Jadro or in Schopnosti (exact comparison).
  bool Vie(std::string_view op) const;

  std::string Koduj() const;
  static zaklad::Vysledok<Manifest> Dekoduj(std::string_view text);
};

// The host's protocol version by kind: "cad" -> 1, "sluzba" -> 1.
const std::map<std::string, int, std::less<>>& Protokoly();

// The JSON text with white space outside strings removed; fails when it is no JSON value.
zaklad::Vysledok<std::string> Kompaktne(std::string_view text);

// The raw text of the member `meno` of the top-level object of a valid JSON text, byte for byte
// as it stands there, found as decoding finds keys (exact match, else regardless of letter case);
// "" when the text is no object or has no such member.
std::string SurovyClen(std::string_view text, std::string_view meno);

}  // namespace protokol
