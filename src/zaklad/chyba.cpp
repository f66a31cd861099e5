#include "zaklad/chyba.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zaklad {

std::string TextErrno(int kod) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  std::string text = ::strerror_r(kod, buf, sizeof buf);
  // The system's texts start with a capital ("No such file or directory"); messages here read
  // in lower case. Abbreviations ("RPC struct is bad") keep theirs.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Chyba ChybaCesty(std::string_view op, std::string_view cesta, int kod) {
  return Chybaf("{} {}: {}", op, cesta, TextErrno(kod)).Oznac(ChybaSystemu{kod});
}

Chyba ChybaOS(std::string_view text, int kod) {
  if (text.empty()) return Chyba(TextErrno(kod)).Oznac(ChybaSystemu{kod});
  return Chybaf("{}: {}", text, TextErrno(kod)).Oznac(ChybaSystemu{kod});
}

bool JePristupOdmietnuty(const Chyba& c) {
  // Every level is looked at, not just the first OS error found: a wrapper may carry an OS tag
  // of its own above the one that matters.
  for (const Chyba* e = &c; e != nullptr; e = e->Pricina()) {
    const ChybaSystemu* s = e->Najdi<ChybaSystemu>();
    if (s == nullptr) return false;
    if (s->kod == EACCES || s->kod == EPERM) return true;
  }
  return false;
}

}  // namespace zaklad
