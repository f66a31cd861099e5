#pragma once
// A thin layer over the SQLite C API for the sidecar service: an owning connection handle,
// prepared statements that finalise themselves, a transaction that rolls back unless
// committed, and errors that carry the database's own text.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "zaklad/chyba.h"

namespace zvpsrv {

using zaklad::Chyba;
using zaklad::Vysledok;

struct ZatvorDatabazu {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// An open connection; closed when the handle goes.
using Databaza = std::unique_ptr<sqlite3, ZatvorDatabazu>;

// Tag: the result code of a failed SQLite call (primary and extended).
struct ChybaSqlite {
  int kod = 0;
  int rozsirenyKod = 0;
};

// The connection's last error: its text as SQLite gives it ("no such table: x"), tagged with
// ChybaSqlite and, when the operating system's error number is known, with zaklad::ChybaSystemu
// (so a refused access to the folder stays recognisable however the failure is wrapped).
Chyba chybaDb(sqlite3* db, int kod);

// Time budgets of sidecar connections. A sidecar is outside input: a view or trigger in it may
// run an endless query, which would otherwise hold the file's lock for ever. Every step of a
// statement (Prikaz::Krok, vykonajSql) has kRozpocetKrokuS seconds unless a Rozpocet of the
// thread ends earlier; past the end, SQLite stops the statement with SQLITE_INTERRUPT.
constexpr int kRozpocetKrokuS = 5;
// Puts a sidecar connection under the budgets (a progress handler that checks the clock).
void nastavRozpocet(sqlite3* db);

// While it lives, the steps on this thread end at the latest `trvanie` after its creation: the
// budget of a whole operation (a read of many rows, each one quick).
class Rozpocet {
 public:
  explicit Rozpocet(std::chrono::steady_clock::duration trvanie);
  ~Rozpocet();
  Rozpocet(const Rozpocet&) = delete;
  Rozpocet& operator=(const Rozpocet&) = delete;

 private:
  std::chrono::steady_clock::time_point predosly_;
};

// Runs SQL text that may hold several statements (and comments); no rows are read.
Vysledok<void> vykonajSql(sqlite3* db, const std::string& sql);

// One prepared statement.
class Prikaz {
 public:
  static Vysledok<Prikaz> Priprav(sqlite3* db, std::string_view sql);

  Prikaz(Prikaz&&) noexcept = default;
  Prikaz& operator=(Prikaz&&) noexcept = default;

  // Binding, 1-based like SQLite's own parameters. Text and bytes are copied by SQLite unless
  // `kopiruj` is false: then the caller keeps them alive, unchanged, until the statement has
  // been stepped and reset (Resetuj).
  Vysledok<void> Viaz(int i, std::string_view text, bool kopiruj = true);
  Vysledok<void> Viaz(int i, std::int64_t cislo);
  Vysledok<void> ViazCislo(int i, double cislo);
  Vysledok<void> ViazBlob(int i, std::string_view bajty, bool kopiruj = true);
  Vysledok<void> ViazNull(int i);
  // Makes the statement ready to be run again, with every parameter NULL.
  void Resetuj();

  // One step: true when a row is ready, false when the statement is done.
  Vysledok<bool> Krok();
  // Steps to the end, reading no rows.
  Vysledok<void> Vykonaj();

  // Column values of the current row.
  bool JeNull(int stlpec) const;
  std::string Text(int stlpec) const;
  std::int64_t Cele(int stlpec) const;
  double Cislo(int stlpec) const;
  std::string Blob(int stlpec) const;

  sqlite3_stmt* get() const { return st_.get(); }

 private:
  struct Finalizuj {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Prikaz(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Vysledok<void> over(int rc);

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalizuj> st_;
};

// BEGIN on creation; ROLLBACK when it goes without a successful Potvrd.
class Transakcia {
 public:
  static Vysledok<Transakcia> Zacni(sqlite3* db);
  Transakcia(Transakcia&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transakcia& operator=(Transakcia&&) = delete;
  ~Transakcia();
  // COMMIT.
  Vysledok<void> Potvrd();

 private:
  explicit Transakcia(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace zvpsrv
