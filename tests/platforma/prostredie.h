#pragma once
// Environment variables set for one test and restored afterwards.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace platforma_test {

// Sets or removes variables; the destructor puts back what was there before.
class Prostredie {
 public:
  Prostredie() = default;
  Prostredie(const Prostredie&) = delete;
  Prostredie& operator=(const Prostredie&) = delete;
  ~Prostredie() {
    for (auto& [k, v] : povodne_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  // A value of nullopt removes the variable.
  void Nastav(const std::string& k, std::optional<std::string> v) {
    if (!povodne_.contains(k)) {
      const char* h = std::getenv(k.c_str());
      povodne_[k] = h != nullptr ? std::optional<std::string>(h) : std::nullopt;
    }
    if (v) {
      ::setenv(k.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> povodne_;
};

}  // namespace platforma_test
