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

// Indented form: `odsadenie` spaces per level, one key or element per line, no trailing newline;
// empty objects and arrays stay "{}" and "[]". Same rules for keys, numbers and escapes.
std::string KodujJsonOdsadene(const json& hodnota, int odsadenie);

// A number as JavaScript's Number.prototype.toString writes it (NaN and infinities, which JSON
// cannot carry, are written as null by the encoder).
std::string CisloJS(double x);

// The whole text must be one JSON value (white space around it allowed).
Vysledok<json> DekodujJson(std::string_view text);
// The first JSON value of the text; whatever follows it is ignored.
Vysledok<json> DekodujPrvuHodnotu(std::string_view text);
// True when the text is one valid JSON value.
bool JePlatnyJson(std::string_view text);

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

// The JSON type name used in decoding errors: "string", "number", "bool", "array", "object",
// "null".
std::string_view TypJson(const json& hodnota);

}  // namespace zaklad
