#include "platforma/hlaska.h"

#include <cstdio>

namespace platforma {

void HlaskaChyby(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace platforma
