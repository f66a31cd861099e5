#pragma once
// UTF-8 decoding and encoding shared by the quoting and the JSON encoder.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zaklad {

// Decodes the rune at the start of `s`. Returns its length in bytes, or 0 when `s` does not start
// with a valid sequence (then `r` is unset); see DlzkaChybnehoUtf8 for how far the bad part goes.
std::size_t DekodujUtf8(std::string_view s, char32_t& r);

// The length of the maximal subpart of an ill-formed sequence at the start of `s` (at least 1):
// the bytes that one replacement character stands for.
std::size_t DlzkaChybnehoUtf8(std::string_view s);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// part); nullopt when it has none.
std::optional<std::string> OpravUtf8(std::string_view text);

// Appends the UTF-8 form of a rune (U+FFFD for a surrogate or a value past U+10FFFF).
void PridajUtf8(std::string& out, char32_t r);

}  // namespace zaklad
