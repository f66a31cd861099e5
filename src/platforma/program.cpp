#include "platforma/program.h"

#include <cerrno>
#include <unistd.h>

namespace platforma {

zaklad::Vysledok<std::string> CestaProgramu() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return zaklad::Zlyhanie(zaklad::ChybaCesty("readlink", "/proc/self/exe", errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    // The target may have been cut off: try again with more room.
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platforma
