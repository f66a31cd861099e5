#pragma once
// The desktop session the window and the error box draw on.

namespace platforma {

// Whether a graphical display can be used: prepares the toolkit on the first call and tells
// whether that succeeded. Always false in a build without the window. Call it from the thread
// that later runs windows and dialogs (the main thread).
bool MaDisplej();

}  // namespace platforma
