/*
 * Gives each test its own folder, with helpers that write and read whole files. Setup failures
 * abort the process, while cleanup ignores errors, so the destructor does not turn a leftover file
 * into a test failure.
 */
#include "spolocne/docasny_priecinok.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace spolocne {

namespace fs = std::filesystem;

namespace {

// Abort skips destructors, so the temporary folder stays on disk after such a failure.
[[noreturn]] void zlyhaj(const std::string& co) {
  std::fprintf(stderr, "temporary folder: %s\n", co.c_str());
  std::abort();
}

}  // namespace

DocasnyPriecinok::DocasnyPriecinok() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // mkdtemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real path.
  std::string vzor = (tmp / "zv-test-XXXXXX").string();
  if (::mkdtemp(vzor.data()) == nullptr) zlyhaj("mkdtemp " + vzor);
  cesta_ = vzor;
}

DocasnyPriecinok::~DocasnyPriecinok() {
  // A test may have made folders read-only (or unreadable) to see a write fail; the owner gets
  // its rights back first, or the removal would stop there.
  std::error_code ec;
  fs::permissions(cesta_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(cesta_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator yields a folder before descending into it, so the rights are back in time for
    // the next increment. Links are left out because the change would reach their target outside
    // the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  ec.clear();
  fs::remove_all(cesta_, ec);
}

fs::path DocasnyPriecinok::Zapis(const fs::path& meno, std::string_view obsah) const {
  // An absolute `meno` would replace cesta_ altogether.
  fs::path p = cesta_ / meno;
  ZapisSubor(p, obsah);
  return p;
}

void ZapisSubor(const fs::path& cesta, std::string_view obsah) {
  std::error_code ec;
  // The error is ignored here because the open then fails and the check below reports it.
  if (cesta.has_parent_path()) fs::create_directories(cesta.parent_path(), ec);
  std::ofstream f(cesta, std::ios::binary | std::ios::trunc);
  f.write(obsah.data(), static_cast<std::streamsize>(obsah.size()));
  if (!f) zlyhaj("cannot write " + cesta.string());
}

std::string CitajSubor(const fs::path& cesta) {
  std::ifstream f(cesta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace spolocne
