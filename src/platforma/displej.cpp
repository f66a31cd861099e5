#include "platforma/displej.h"

#if ZV_OKNO
#include <mutex>

#include <gtk/gtk.h>
#endif

namespace platforma {

#if ZV_OKNO

bool MaDisplej() {
  static std::once_flag raz;
  static bool ma = false;
  std::call_once(raz, [] {
    // The toolkit's program name becomes the window class, which desktops match against the
    // installed desktop entry (its icon and name).
    g_set_prgname("zorvan3d");
    ma = gtk_init_check(nullptr, nullptr);
    if (ma) gtk_window_set_default_icon_name("zorvan3d");
  });
  return ma;
}

#else

bool MaDisplej() { return false; }

#endif

}  // namespace platforma
