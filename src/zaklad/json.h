#pragma once
// The program's one JSON encoder and the decoding helpers every module uses.
//
// Encoding: compact; object keys of nlohmann::json in ascending byte order, of
// nlohmann::ordered_json in insertion order (records are built in their declared field order);
// numbers as JavaScript prints them (1, 1.5, 1e+21, 1e-7); <, >, &, U+2028 and U+2029 escaped
// as \u003c, \u003e, \u0026, \u2028, \u2029; invalid UTF-8 replaced by U+FFFD. Never throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zaklad/chyba.h"

namespace zaklad {

using nlohmann::json;
using nlohmann::ordered_json;

std::string KodujJson(const json& hodnota);
std::string KodujJson(const ordered_json& hodnota);
// The same, with every number written as the double-precision value it reads as
// (12345678901234567890 as 12345678901234567000).
std::string KodujJsonCislaAkoDouble(const json& hodnota);

// Indented form: `odsadenie` spaces per level, one key or element per line, no trailing newline;
// empty objects and arrays stay "{}" and "[]". Same rules for keys, numbers and escapes.
std::string KodujJsonOdsadene(const json& hodnota, int odsadenie);

// A number as JavaScript's Number.prototype.toString writes it (NaN and infinities, which JSON
// cannot carry, are written as null by the encoder).
std::string CisloJS(double x);

// Decoding reads JSON as Go's decoder reads it: a byte order mark is no white space; bytes that
// are no UTF-8 and \u escapes of lone UTF-16 surrogates stand for U+FFFD; nesting deeper than
// kMaxHlbkaJson arrays and objects is refused ("invalid character '[' exceeded max depth").
// Every walk over a decoded value in this module is iterative, so depth costs no stack.
constexpr std::size_t kMaxHlbkaJson = 10000;

// The whole text must be one JSON value (white space around it allowed).
Vysledok<json> DekodujJson(std::string_view text);
// The first JSON value of the text; whatever follows it is ignored.
Vysledok<json> DekodujPrvuHodnotu(std::string_view text);
// Checks the first JSON value of the text as DekodujPrvuHodnotu reads it, with the same
// refusals, building nothing: memory does not grow with the text.
Vysledok<void> OverPrvuHodnotu(std::string_view text);
// True when the text is one valid JSON value.
bool JePlatnyJson(std::string_view text);

// The refusal for nesting past kMaxHlbkaJson at the opening character '[' or '{'.
Chyba ChybaHlbky(char otvaraci);

// Rewrites, in place, every \u escape of a lone UTF-16 surrogate (one not paired high-low) as
// \ufffd, which has the same length. True when any was rewritten.
bool NahradOsameleSurogaty(std::string& text);
// Whether the text holds such an escape.
bool MaOsamelySurogat(std::string_view text);

// The member `meno` of an object: an exact key match first, else the first key that matches
// regardless of ASCII letter case. nullptr when `objekt` is no object or has no such key.
const json* Kluc(const json& objekt, std::string_view meno);

// Typed reads of a member (found as Kluc finds it). An absent member or JSON null gives
// std::nullopt; a value of another type fails with
// "json: cannot unmarshal <found> into field <meno> of type <expected>".
Vysledok<std::optional<std::string>> PoleText(const json& objekt, std::string_view meno);
Vysledok<std::optional<std::int64_t>> PoleCele(const json& objekt, std::string_view meno);
Vysledok<std::optional<double>> PoleCislo(const json& objekt, std::string_view meno);
Vysledok<std::optional<bool>> PoleBool(const json& objekt, std::string_view meno);

// Decoding refusals in the decoder's words: "json: cannot unmarshal <najdeny> into Go value of
// type <typ>", and "... into field <pole> of type <typ>".
Chyba ChybaTypu(std::string_view najdeny, std::string_view typ);
Chyba ChybaTypuPola(std::string_view najdeny, std::string_view pole, std::string_view typ);
// A record is decoded from an object; null decodes as an empty record.
Vysledok<void> MusiBytObjekt(const json& hodnota, std::string_view typ);
// Reads the text member `meno` (as PoleText finds it) into `kam`; absent or null leaves `kam`.
Vysledok<void> CitajText(const json& objekt, std::string_view meno, std::string& kam);

// The JSON type name used in decoding errors: "string", "number", "bool", "array", "object",
// "null".
std::string_view TypJson(const json& hodnota);

}  // namespace zaklad
