/*
 * Supplies the groundwork that sidecar operations share: checking a file name, handing out one
 * mutex per name, opening a writable connection, and making UUIDs. An operation such as Vytvor
 * checks the name first, then takes its lock, and only then looks at the path. The map's own mutex
 * is held just for the lookup, so work on one file does not hold up another.
 */
#include "zvpsrv/sluzba.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <sodium.h>

#include "zaklad/cas.h"
#include "zaklad/citovanie.h"

namespace zvpsrv {

zaklad::ordered_json NaJson(const OdpovedVytvor& o) {
  zaklad::ordered_json j;
  j["ok"] = o.Ok;
  j["name"] = o.Name;
  j["zvp_uuid"] = o.ZvpUUID;
  j["projekt_uuid"] = o.ProjektUUID;
  return j;
}

std::unique_ptr<Sluzba> Sluzba::Nova(std::string adresar) {
  return std::unique_ptr<Sluzba>(new Sluzba(std::move(adresar)));
}

std::mutex& Sluzba::zamok(const std::string& meno) {
  std::lock_guard<std::mutex> z(mu_);
  auto& m = zamky_[meno];
  if (!m) m = std::make_unique<std::mutex>();
  // The reference stays valid after mu_ is released: the mutex lives on the heap, so growth of the
  // map does not move it.
  return *m;
}

Vysledok<std::string> bezpecneMeno(std::string_view meno) {
  // A zero byte would end the path where the system reads it, so the file opened would not be
  // the one named ("a.zvc\0.zvp" would open a.zvc).
  if (meno.empty() || meno.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      meno.find("..") != std::string_view::npos) {
    return zaklad::Zlyhanie(NovaChybaKlienta("neplatné meno: " + zaklad::Q(meno)));
  }
  // The last dot decides: "a.zvp.tmp" is refused, "A.ZVP" passes and keeps its letter case.
  auto bodka = meno.rfind('.');
  std::string pripona = bodka == std::string_view::npos ? std::string() : std::string(meno.substr(bodka));
  for (char& c : pripona) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (pripona != ".zvp") {
    return zaklad::Zlyhanie(NovaChybaKlienta("čaká sa .zvp: " + zaklad::Q(meno)));
  }
  return std::string(meno);
}

bool existuje(const std::string& cesta) {
  struct stat st {};
  return ::stat(cesta.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool jeSubor(const std::string& cesta) {
  struct stat st {};
  return ::stat(cesta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Vysledok<Databaza> otvorNaZapis(const std::string& cesta) {
  sqlite3* surova = nullptr;
  int rc = sqlite3_open_v2(uriSuboru(cesta, "").c_str(), &surova,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  // Wrapped before rc is looked at, because SQLite usually hands back a handle even when opening
  // fails, and that one needs closing too.
  Databaza db(surova);
  if (rc != SQLITE_OK) {
    if (!db) return zaklad::Zlyhanie(chybaDb(nullptr, rc));
    return zaklad::Zlyhanie(chybaDb(db.get(), sqlite3_extended_errcode(db.get())));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  nastavRozpocet(db.get());
  ZV_SKUS(vykonajSql(db.get(), "PRAGMA busy_timeout(5000)"));
  return db;
}

std::string utcTeraz() { return zaklad::CasUTCTeraz(); }

Vysledok<std::string> uuid4() {
  if (sodium_init() < 0) return zaklad::Zlyhanie(zaklad::Chyba("libsodium sa nedá inicializovať"));
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Version and variant bits: 0xab in byte 6 becomes 0x4b, 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

}  // namespace zvpsrv
