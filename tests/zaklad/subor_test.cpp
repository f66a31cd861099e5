/*
 * Runs the atomic write, the whole-file read and the recursive folder creation against a real
 * temporary folder, which the fixture makes anew for each test. A write is followed by a read or
 * an existence check, so the state on disk is judged as well as the returned value. Failures are
 * checked by their text, by the system error code found inside the error, or by both.
 */
#include "zaklad/subor.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "spolocne/docasny_priecinok.h"

namespace {

namespace fs = std::filesystem;

class Subor : public ::testing::Test {
 protected:
  spolocne::DocasnyPriecinok priecinok_;
  // Must stay declared after priecinok_, because members are initialised in declaration order and
  // this one reads the folder's path.
  const fs::path dir_ = priecinok_.Cesta();
};

TEST_F(Subor, AtomicReplace) {
  std::string cesta = (dir_ / "nastavenia.json").string();
  ASSERT_TRUE(zaklad::ZapisAtomicky(cesta, "stare", 0600).has_value());
  ASSERT_TRUE(zaklad::ZapisAtomicky(cesta, "nove").has_value());
  EXPECT_EQ(zaklad::CitajSubor(cesta).value(), "nove");
  EXPECT_FALSE(fs::exists(cesta + ".tmp"));

  // The target is a folder: the rename fails, the folder stays, the temporary file goes.
  fs::create_directory(dir_ / "priecinok");
  fs::path vnutri = dir_ / "priecinok" / "x";
  // The file inside shows afterwards that the folder kept its contents.
  std::ofstream(vnutri) << "x";
  std::string priecinok = (dir_ / "priecinok").string();
  auto r = zaklad::ZapisAtomicky(priecinok, "obsah");
  ASSERT_FALSE(r.has_value());
  // Only the start of the text is compared, so the system's reason after the last colon is left
  // open.
  EXPECT_TRUE(r.error().Text().starts_with("rename " + priecinok + ".tmp " + priecinok + ": "));
  EXPECT_TRUE(fs::exists(vnutri));
  EXPECT_FALSE(fs::exists(priecinok + ".tmp"));

  // No folder to write into.
  auto bez = zaklad::ZapisAtomicky((dir_ / "nie" / "je").string(), "x", 0644, ".novy");
  ASSERT_FALSE(bez.has_value());
  // The message names the temporary file, with the suffix passed as the last argument, because
  // that is the file opened first.
  EXPECT_EQ(bez.error().Text(), "open " + (dir_ / "nie" / "je.novy").string() + ": no such file or directory");
}

TEST_F(Subor, ReadAndFolders) {
  auto chyba = zaklad::CitajSubor((dir_ / "nie").string());
  ASSERT_FALSE(chyba.has_value());
  EXPECT_EQ(chyba.error().Text(), "open " + (dir_ / "nie").string() + ": no such file or directory");
  EXPECT_EQ(chyba.error().Najdi<zaklad::ChybaSystemu>()->kod, ENOENT);

  std::string hlboko = (dir_ / "a" / "b" / "c").string();
  ASSERT_TRUE(zaklad::VytvorPriecinky(hlboko).has_value());
  EXPECT_TRUE(fs::is_directory(hlboko));
  // Folders that already exist are no error, and a trailing slash is accepted.
  ASSERT_TRUE(zaklad::VytvorPriecinky(hlboko + "/").has_value());

  ASSERT_TRUE(zaklad::ZapisAtomicky((dir_ / "subor").string(), "x").has_value());
  auto nad = zaklad::VytvorPriecinky((dir_ / "subor" / "d").string());
  ASSERT_FALSE(nad.has_value());
  EXPECT_EQ(nad.error().Najdi<zaklad::ChybaSystemu>()->kod, ENOTDIR);
}

}  // namespace
