#pragma once
// The sidecar service: one object per running server over the data folder. It owns the
// per-file locks and the read-only switch; creating and upgrading sidecar files lives here,
// listing, serving, configuring and write batches build on it.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zvpsrv/chyba_klienta.h"
#include "zvpsrv/databaza.h"
#include "zvpsrv/dekoder.h"
#include "zvpsrv/politika.h"
#include "zvpsrv/vytvor.h"
#include "zvpsrv/zapis.h"
#include "zvpsrv/zoznam.h"

namespace http {
class Odpoved;
struct Poziadavka;
}  // namespace http

namespace zvpsrv {

using zaklad::Chyba;
using zaklad::Vysledok;

// The result of creating a sidecar.
struct OdpovedVytvor {
  bool Ok = true;
  std::string Name;
  std::string ZvpUUID;
  std::string ProjektUUID;
};
// {"ok":…,"name":…,"zvp_uuid":…,"projekt_uuid":…} in this order.
zaklad::ordered_json NaJson(const OdpovedVytvor& o);

class Sluzba {
 public:
  // A service over the data folder, with no locks yet and writing allowed.
  static std::unique_ptr<Sluzba> Nova(std::string adresar);

  // Whether creating, configuring and writing are allowed.
  std::atomic<bool> PovolZapis{true};

  const std::string& Adresar() const { return dir_; }
  // The path of a sidecar: the data folder joined with the name.
  std::string Cesta(const std::string& meno) const {
    return dir_.empty() ? meno : (std::filesystem::path(dir_) / meno).string();
  }

  // The mutex of one file name (exact text), created on first use and kept for the service's
  // life. The caller holds it for its whole operation on that file.
  std::mutex& zamok(const std::string& meno);

  // Creates a new sidecar `meno` in the data folder, paired with the project; an empty `nazov`
  // means the name without its extension.
  Vysledok<OdpovedVytvor> Vytvor(const std::string& meno, const std::string& nazov,
                                 const std::string& projektUUID);

  // --- listing, download and configuration (zoznam.cpp) ---
  // The sidecars of the data folder sorted by file name; never fails (an unreadable folder or
  // file is left out).
  std::vector<Info> List();
  // The file's zv_meta rows with a value, read through a read-only connection.
  Vysledok<std::map<std::string, std::string>> metaSuboru(const std::string& meno);
  // Writes the whole response for one sidecar download (ranges, conditions, ETag).
  void ServujSubor(http::Odpoved& o, const http::Poziadavka& p, const std::string& meno);
  // Stores one configuration value as compact JSON.
  Vysledok<void> Config(const std::string& meno, const std::string& kluc,
                        const zaklad::json& hodnota);

  // --- write batches (zapis.cpp) ---
  // Runs the operations in one transaction after upgrading the file; one entry per operation:
  // the new key of an insert, nothing for an update or a delete.
  Vysledok<std::vector<std::optional<std::int64_t>>> Zapis(const std::string& meno,
                                                           const std::vector<Op>& ops);

 private:
  explicit Sluzba(std::string adresar) : dir_(std::move(adresar)) {}

  std::string dir_;
  std::mutex mu_;  // guards zamky_
  std::map<std::string, std::unique_ptr<std::mutex>> zamky_;
};

// The name unchanged when it is a plain "*.zvp" file name (no slash, backslash, zero byte or
// ".."), else a client error "neplatné meno: %q" / "čaká sa .zvp: %q".
Vysledok<std::string> bezpecneMeno(std::string_view meno);

// Whether a file (not a folder) exists at the path.
bool existuje(const std::string& cesta);
// Whether a regular file lies at the path (following links): what can be opened as a sidecar
// without blocking (a named pipe would wait for a writer).
bool jeSubor(const std::string& cesta);

// Opens (creating when absent) the database at the path for reading and writing, through a URI
// file name, with a busy time-out of 5000 ms.
Vysledok<Databaza> otvorNaZapis(const std::string& cesta);

// The current UTC time as YYYY-MM-DDThh:mm:ssZ.
std::string utcTeraz();

// A random version 4 UUID in its lower-case 8-4-4-4-12 form.
Vysledok<std::string> uuid4();

}  // namespace zvpsrv
