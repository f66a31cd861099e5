#pragma once
// Media types of header fields such as Content-Type (RFC 2045 / RFC 7231 syntax).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct TypMedia {
  std::string typ;                               // "type/subtype", lower case
  std::map<std::string, std::string> parametre;  // names in lower case, values unquoted
};

// Parses "type/subtype" followed by any "; name=value" parameters (token or quoted-string
// values, white space around the separators, one trailing ";" allowed). nullopt when the text is
// no media type: a missing or malformed type, a malformed or repeated parameter.
std::optional<TypMedia> ParsujTypMedia(std::string_view text);

}  // namespace http
