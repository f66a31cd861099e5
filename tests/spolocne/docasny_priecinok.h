#pragma once
// The temporary folder of the tests, and whole-file writes and reads around it.
//
//   spolocne::DocasnyPriecinok d;                       // a fresh folder under the system's temp
//   auto job = d.Zapis("a/b/Job.zvc", "obsah");         // folders created; the full path
//   EXPECT_EQ(spolocne::CitajSubor(d / "a/b/Job.zvc"), "obsah");
//
// Any test folder may link the `zv_spolocne` library.
#include <filesystem>
#include <string>
#include <string_view>

namespace spolocne {

// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp), removed with
// everything in it when the object is destroyed (also when a test took away its write or read
// permissions).
class DocasnyPriecinok {
 public:
  DocasnyPriecinok();
  ~DocasnyPriecinok();
  DocasnyPriecinok(const DocasnyPriecinok&) = delete;
  DocasnyPriecinok& operator=(const DocasnyPriecinok&) = delete;

  const std::filesystem::path& Cesta() const { return cesta_; }
  // The path of `meno` (relative, may hold folders) inside the folder.
  std::filesystem::path operator/(const std::filesystem::path& meno) const { return cesta_ / meno; }
  // Writes a file under the folder (as ZapisSubor does) and returns its full path.
  std::filesystem::path Zapis(const std::filesystem::path& meno, std::string_view obsah) const;

 private:
  std::filesystem::path cesta_;
};

// Writes the whole file, replacing it, its missing folders created. A file that cannot be
// written is a broken test: the process ends with a message.
void ZapisSubor(const std::filesystem::path& cesta, std::string_view obsah);

// The whole file; "" when it cannot be read.
std::string CitajSubor(const std::filesystem::path& cesta);

}  // namespace spolocne
