#pragma once
// The error box for fatal errors.
#include <string_view>

namespace platforma {

// Shows a fatal error to the user and returns when it has been shown. This build has no
// dialog of its own, so the text (line breaks kept) goes to standard error followed by a
// newline.
void HlaskaChyby(std::string_view text);

}  // namespace platforma
