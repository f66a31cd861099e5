#pragma once
// ASCII letter case: header names, media types, JSON keys and file extensions compare this way.
#include <string>
#include <string_view>

namespace zaklad {

// The text with A-Z turned into a-z; other bytes stay.
std::string MalePismena(std::string_view s);

// True when the texts are equal once A-Z and a-z are taken as the same.
bool RovnakeBezVelkosti(std::string_view a, std::string_view b);

}  // namespace zaklad
