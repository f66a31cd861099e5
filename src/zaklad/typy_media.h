#pragma once
// The media types of files by their extension: one table for the program and its tools. It has
// two columns because two uses answer differently: the content-serving facility's default
// (a type for a body whose handler set none, and what the packer records in a catalog), and the
// viewer's own files, whose table is fixed and sends JSON with its character set.
#include <string_view>

namespace zaklad {

// The extension of a file name or path: the text from the last "." that stands after the last
// "/" or "\"; "" when there is none.
std::string_view Pripona(std::string_view meno);

// The content-serving facility's media type for the extension (case ignored); "" when unknown.
std::string_view TypMedia(std::string_view meno);

// The media type of a viewer file for the extension (case ignored); "application/octet-stream"
// for one the viewer's table does not hold, or none.
std::string_view TypViewera(std::string_view meno);

inline constexpr std::string_view kBinarnyTyp = "application/octet-stream";

}  // namespace zaklad
