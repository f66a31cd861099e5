#pragma once
// The error box for fatal errors.
#include <string_view>

namespace platforma {

// Shows a fatal error and returns when the user has dismissed it: a modal dialog with an error
// icon, one OK button and the caption "Zorvan3D", the text with its line breaks. Without a
// display (or in a build without the window) the text and a newline go to standard error.
void HlaskaChyby(std::string_view text);

}  // namespace platforma
