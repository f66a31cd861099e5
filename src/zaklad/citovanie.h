#pragma once
// Go-style text forms used in messages: %q quoting and durations.
#include <chrono>
#include <string>
#include <string_view>

namespace zaklad {

// The text in double quotes with Go's strconv.Quote escapes: \a \b \f \n \r \t \v \\ \",
// \xNN for invalid UTF-8 bytes, \uNNNN / \UNNNNNNNN for non-printable runes; printable Unicode
// is kept as it is.
std::string Q(std::string_view text);

// One character in single quotes, as Go's %q prints a rune ('a', '\n', '\'', '\x00').
std::string QZnak(char32_t znak);

// A duration as Go prints it: "5s", "1.5s", "100ms", "2m0s", "1h0m0s", "0s".
std::string Trvanie(std::chrono::nanoseconds d);

}  // namespace zaklad
