#include "zvpsrv/databaza.h"

#include <fmt/format.h>

namespace zvpsrv {

namespace {

// The end of the time of the step running on this thread; the epoch when none runs (a statement
// stepped outside Prikaz and vykonajSql, a rollback among them, is never cut short).
thread_local std::chrono::steady_clock::time_point terminKroku{};

int zaTerminom(void*) {
  return terminKroku != std::chrono::steady_clock::time_point{} &&
                 std::chrono::steady_clock::now() > terminKroku
             ? 1
             : 0;
}

}  // namespace

void nastavRozpocet(sqlite3* db) { sqlite3_progress_handler(db, 1000, zaTerminom, nullptr); }

Rozpocet::Rozpocet(std::chrono::steady_clock::duration trvanie) : predosly_(terminKroku) {
  const auto koniec = std::chrono::steady_clock::now() + trvanie;
  if (predosly_ == std::chrono::steady_clock::time_point{} || koniec < predosly_) {
    terminKroku = koniec;
  }
}

Rozpocet::~Rozpocet() { terminKroku = predosly_; }

Chyba chybaDb(sqlite3* db, int kod) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(kod);
  if ((kod & 0xff) == SQLITE_INTERRUPT) {
    text = fmt::format("{} (krok databázy trval dlhšie ako {}s)", text, kRozpocetKrokuS);
  }
  Chyba c(std::move(text));
  c.Oznac(ChybaSqlite{kod & 0xff, kod});
  // The errno of the last failed system call is meaningful only for failures of the file layer;
  // for those it is what tells a refused access from other trouble.
  switch (kod & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_FULL:
      if (db != nullptr) {
        if (int e = sqlite3_system_errno(db); e != 0) c.Oznac(zaklad::ChybaSystemu{e});
      }
      break;
    default:
      break;
  }
  return c;
}

Vysledok<void> vykonajSql(sqlite3* db, const std::string& sql) {
  const Rozpocet krok{std::chrono::seconds(kRozpocetKrokuS)};
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return zaklad::Zlyhanie(chybaDb(db, sqlite3_extended_errcode(db)));
  return {};
}

Vysledok<Prikaz> Prikaz::Priprav(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return zaklad::Zlyhanie(chybaDb(db, sqlite3_extended_errcode(db)));
  }
  return Prikaz(db, st);
}

Vysledok<void> Prikaz::over(int rc) {
  if (rc != SQLITE_OK) return zaklad::Zlyhanie(chybaDb(db_, rc));
  return {};
}

Vysledok<void> Prikaz::Viaz(int i, std::string_view text, bool kopiruj) {
  return over(sqlite3_bind_text64(st_.get(), i, text.data(), text.size(),
                                  kopiruj ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8));
}
Vysledok<void> Prikaz::Viaz(int i, std::int64_t cislo) {
  return over(sqlite3_bind_int64(st_.get(), i, cislo));
}
Vysledok<void> Prikaz::ViazCislo(int i, double cislo) {
  return over(sqlite3_bind_double(st_.get(), i, cislo));
}
Vysledok<void> Prikaz::ViazBlob(int i, std::string_view bajty, bool kopiruj) {
  // An empty blob is still a blob, not NULL: give SQLite a valid pointer.
  static const char prazdny = 0;
  return over(sqlite3_bind_blob64(st_.get(), i, bajty.empty() ? &prazdny : bajty.data(),
                                  bajty.size(), kopiruj ? SQLITE_TRANSIENT : SQLITE_STATIC));
}
Vysledok<void> Prikaz::ViazNull(int i) { return over(sqlite3_bind_null(st_.get(), i)); }

void Prikaz::Resetuj() {
  // The result code repeats the last step's, which its caller has already seen.
  sqlite3_reset(st_.get());
  sqlite3_clear_bindings(st_.get());
}

Vysledok<bool> Prikaz::Krok() {
  const Rozpocet krok{std::chrono::seconds(kRozpocetKrokuS)};
  int rc = sqlite3_step(st_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return zaklad::Zlyhanie(chybaDb(db_, sqlite3_extended_errcode(db_)));
}

Vysledok<void> Prikaz::Vykonaj() {
  for (;;) {
    auto r = Krok();
    if (!r) return zaklad::Zlyhanie(std::move(r.error()));
    if (!*r) return {};
  }
}

bool Prikaz::JeNull(int stlpec) const {
  return sqlite3_column_type(st_.get(), stlpec) == SQLITE_NULL;
}

std::string Prikaz::Text(int stlpec) const {
  const unsigned char* t = sqlite3_column_text(st_.get(), stlpec);
  int n = sqlite3_column_bytes(st_.get(), stlpec);
  return t != nullptr ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n))
                      : std::string();
}

std::int64_t Prikaz::Cele(int stlpec) const { return sqlite3_column_int64(st_.get(), stlpec); }

double Prikaz::Cislo(int stlpec) const { return sqlite3_column_double(st_.get(), stlpec); }

std::string Prikaz::Blob(int stlpec) const {
  const void* b = sqlite3_column_blob(st_.get(), stlpec);
  int n = sqlite3_column_bytes(st_.get(), stlpec);
  return b != nullptr ? std::string(static_cast<const char*>(b), static_cast<size_t>(n))
                      : std::string();
}

Vysledok<Transakcia> Transakcia::Zacni(sqlite3* db) {
  ZV_SKUS(vykonajSql(db, "BEGIN"));
  return Transakcia(db);
}

Transakcia::~Transakcia() {
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Vysledok<void> Transakcia::Potvrd() {
  if (db_ == nullptr) return {};
  auto r = vykonajSql(db_, "COMMIT");
  // A failed COMMIT may leave the transaction open (SQLITE_BUSY); the destructor then rolls it
  // back. When it succeeded there is nothing left to undo.
  if (r || sqlite3_get_autocommit(db_) != 0) db_ = nullptr;
  return r;
}

}  // namespace zvpsrv
