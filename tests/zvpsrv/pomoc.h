/*
 * Gives a test a uniquely named folder that lives as long as the object owning it, and moves whole
 * files in binary mode so that bytes stay unchanged.
 */
#pragma once
// Small helpers of the sidecar tests: a temporary folder per test and whole-file reads.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zvpsrv::test {

class DocasnyAdresar {
 public:
  DocasnyAdresar() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, which then holds the real
    // path.
    std::string vzor = (std::filesystem::temp_directory_path() / "zvp-XXXXXX").string();
    if (::mkdtemp(vzor.data()) != nullptr) cesta_ = vzor;
  }
  // Owner rights come back first, since a folder left read-only could not be emptied; the error
  // code keeps the destructor from throwing.
  ~DocasnyAdresar() {
    std::error_code ec;
    std::filesystem::permissions(cesta_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(cesta_, ec);
  }
  DocasnyAdresar(const DocasnyAdresar&) = delete;
  DocasnyAdresar& operator=(const DocasnyAdresar&) = delete;

  const std::string& Cesta() const { return cesta_; }
  std::string operator/(const std::string& meno) const { return cesta_ + "/" + meno; }

 private:
  std::string cesta_;
};

inline std::string Bajty(const std::string& cesta) {
  std::ifstream f(cesta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void Zapis(const std::string& cesta, const std::string& obsah) {
  std::ofstream(cesta, std::ios::binary) << obsah;
}

}  // namespace zvpsrv::test
