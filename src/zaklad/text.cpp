#include "zaklad/text.h"

namespace zaklad {

namespace {
char male(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string MalePismena(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = male(c);
  return out;
}

bool RovnakeBezVelkosti(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (male(a[i]) != male(b[i])) return false;
  }
  return true;
}

}  // namespace zaklad
