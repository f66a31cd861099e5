#pragma once
// Test helpers: environment variables set for one test and restored afterwards, a temporary
// folder, and whole-file reads and writes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

class Docasny {
 public:
  Docasny() {
    std::string vzor = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
    if (::mkdtemp(vzor.data()) == nullptr) std::abort();
    cesta_ = vzor;
  }
  ~Docasny() {
    std::error_code ec;
    std::filesystem::remove_all(cesta_, ec);
  }
  Docasny(const Docasny&) = delete;
  Docasny& operator=(const Docasny&) = delete;
  const std::string& Cesta() const { return cesta_; }
  std::string operator/(const std::string& meno) const { return cesta_ + "/" + meno; }

 private:
  std::string cesta_;
};

inline std::string CitajSubor(const std::string& cesta) {
  std::ifstream f(cesta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void ZapisSubor(const std::string& cesta, const std::string& obsah) {
  std::ofstream(cesta, std::ios::binary) << obsah;
}

}  // namespace platforma_test
