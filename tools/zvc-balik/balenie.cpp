/*
 * Builds a package file: a header, the stored payloads back to back, a SQLite catalog and a footer
 * that says where the catalog starts. Zozbieraj turns paths into a list of inputs; Zabal checks
 * them, compresses and writes one after another, and records each in an in-memory database that is
 * serialized behind the last payload. The catalog comes last because offsets and stored lengths
 * are known only once the payloads are written. Output goes to a temporary name until the end, so
 * a failed run leaves an existing target as it was.
 */
#include "zvc-balik/balenie.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include <sodium.h>
#include <sqlite3.h>
#include <xxhash.h>
#include <zstd.h>

#include "zaklad/citovanie.h"
#include "zaklad/subor.h"
#include "zaklad/typy_media.h"

namespace zvcbalik {

namespace fs = std::filesystem;

// Zabal fills ofset counted from the start of the file, header included, dlzka with the stored
// size and dlzka_raw with the size before compression. The index on cesta is not unique; Zabal
// itself rejects repeated paths.
const char* const kSchemaKatalogu =
    "CREATE TABLE payloady (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  cesta TEXT NOT NULL,\n"
    "  ofset INTEGER NOT NULL,\n"
    "  dlzka INTEGER NOT NULL,\n"
    "  dlzka_raw INTEGER,\n"
    "  mime_typ TEXT NOT NULL,\n"
    "  compression TEXT NOT NULL,\n"
    "  checksum_xxh INTEGER,\n"
    "  lod_uroven INTEGER\n"
    ");\n"
    "CREATE INDEX payloady_cesta ON payloady (cesta);\n"
    "CREATE TABLE meta (kluc TEXT NOT NULL, hodnota TEXT NOT NULL);\n";

// The match is exact and case-sensitive: "ZSTD" gives nullopt, and the caller has to handle that.
std::optional<Kompresia> KompresiaZTextu(std::string_view t) {
  if (t == "auto") return Kompresia::Auto;
  if (t == "zstd") return Kompresia::Zstd;
  if (t == "none") return Kompresia::None;
  return std::nullopt;
}

std::string NahodneUUID() {
  unsigned char b[16];
  if (sodium_init() < 0) {
    // libsodium could not start; without a random source there is no fresh UUID to give.
    std::fputs("zvc-balik: libsodium sa nepodarilo spustiť\n", stderr);
    std::abort();
  }
  randombytes_buf(b, sizeof b);
  // Sets the version 4 and variant bits of a random UUID and leaves the rest random: 0xc7 in b[6]
  // becomes 0x47, 0xff in b[8] becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                     "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                     b[13], b[14], b[15]);
}

// Checks only the 8-4-4-4-12 shape with hex digits of either case; version and variant bits are
// not looked at.
bool JeUUID(std::string_view u) {
  if (u.size() != zvc::DlzkaUUID) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const bool pomlcka = i == 8 || i == 13 || i == 18 || i == 23;
    if (pomlcka != (u[i] == '-')) return false;
    // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte may be.
    if (!pomlcka && !std::isxdigit(static_cast<unsigned char>(u[i]))) return false;
  }
  return true;
}

std::string MimeTyp(std::string_view cesta) {
  // The media type is only carried in the catalog; the one the server would give the file is
  // as good a guess as any.
  std::string_view typ = zaklad::TypMedia(cesta);
  return std::string(typ.empty() ? zaklad::kBinarnyTyp : typ);
}

// A file found in a directory is named relative to that directory, a file given directly by its
// bare name: "data" holding a/b.txt gives "a/b.txt", "x/y.bin" gives "y.bin". Two arguments can
// thus yield the same name, which passes here and is refused in Zabal.
Vysledok<std::vector<Vstup>> Zozbieraj(const std::vector<std::string>& cesty, const std::string& vynechaj) {
  std::error_code ec;
  // Both sides are compared in canonical form, so different spellings of one path match. The weak
  // form also accepts a path that does not exist yet. An empty result excludes nothing.
  const fs::path bez = vynechaj.empty() ? fs::path() : fs::weakly_canonical(vynechaj, ec);
  auto vynechat = [&](const fs::path& p) {
    std::error_code e;
    return !bez.empty() && fs::weakly_canonical(p, e) == bez;
  };
  std::vector<Vstup> out;
  for (const auto& c : cesty) {
    fs::file_status st = fs::status(c, ec);
    if (ec) return zaklad::Zlyhanie(zaklad::ChybaCesty("stat", c, ec.value()));
    if (fs::is_directory(st)) {
      std::vector<Vstup> z;
      for (fs::recursive_directory_iterator it(c, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file() || vynechat(it->path())) continue;
        Vstup v;
        v.cesta = it->path().lexically_relative(c).generic_string();
        v.subor = it->path().string();
        z.push_back(std::move(v));
      }
      // An error also ends the loop, so ec is what tells a finished walk from a broken one; a
      // partial list is never returned.
      if (ec) return zaklad::Zlyhanie(zaklad::ChybaCesty("readdir", c, ec.value()));
      // Directory iteration has no defined order; sorting makes it repeatable. Each directory is
      // sorted by itself, so the order of the arguments is kept.
      std::sort(z.begin(), z.end(), [](const Vstup& a, const Vstup& b) { return a.cesta < b.cesta; });
      for (auto& v : z) out.push_back(std::move(v));
    } else if (fs::is_regular_file(st)) {
      if (vynechat(c)) continue;
      Vstup v;
      v.cesta = fs::path(c).filename().string();
      v.subor = c;
      out.push_back(std::move(v));
    } else {
      return zaklad::Zlyhanie(zaklad::Chybaf("{}: nie je súbor ani priečinok", c));
    }
  }
  return out;
}

// SQLite integers are signed, so a hash from 2^63 up is stored as a negative number with the same
// bits: all ones becomes -1.
std::int64_t Xxh(std::string_view b) { return static_cast<std::int64_t>(XXH64(b.data(), b.size(), 0)); }

Vysledok<std::string> Zstd(std::string_view b, int uroven) {
  // The bound covers the worst case, so incompressible data still fits; the string is cut to the
  // real size afterwards.
  std::string out(ZSTD_compressBound(b.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), b.data(), b.size(), uroven);
  if (ZSTD_isError(n)) return zaklad::Zlyhanie(zaklad::Chybaf("zstd: {}", ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

// The payloads and the catalog are joined as given; nothing checks that the offsets in the catalog
// match.
std::string Poskladaj(const zvc::Header& h, std::string_view payloady, std::string_view katalog) {
  std::string b = zvc::ZakodujHlavicku(h);
  b.append(payloady);
  b.append(katalog);
  b.append(zvc::ZakodujPatu(zvc::VelkostHlavicky + static_cast<std::int64_t>(payloady.size())));
  return b;
}

namespace {

struct ZavriDb {
  void operator()(sqlite3* d) const { sqlite3_close_v2(d); }
};
using Db = std::unique_ptr<sqlite3, ZavriDb>;

Vysledok<Db> novaDb(const char* sql) {
  sqlite3* s = nullptr;
  int rc = sqlite3_open_v2(":memory:", &s, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY,
                           nullptr);
  // Takes ownership before rc is tested, because SQLite may hand out a handle even when opening
  // fails. The message then comes from rc, as the handle may also be null.
  Db db(s);
  if (rc != SQLITE_OK) return zaklad::Zlyhanie(zaklad::Chybaf("sqlite: {}", sqlite3_errstr(rc)));
  if (sql != nullptr && sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return zaklad::Zlyhanie(zaklad::Chybaf("sqlite: {}", sqlite3_errmsg(db.get())));
  }
  return db;
}

Vysledok<std::string> serializuj(sqlite3* db) {
  sqlite3_int64 n = 0;
  unsigned char* p = sqlite3_serialize(db, "main", &n, 0);
  if (p == nullptr) return zaklad::Zlyhanie(zaklad::Chybaf("sqlite serialize: {}", sqlite3_errmsg(db)));
  // The buffer belongs to the caller, so it is copied and then freed with SQLite's own function.
  std::string out(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  sqlite3_free(p);
  return out;
}

// The output file, written under a temporary name and renamed over the target when complete.
class Zapisovac {
 public:
  explicit Zapisovac(std::string ciel) : ciel_(std::move(ciel)), docasny_(ciel_ + ".tmp") {}
  // A file still open here means dokonci was not reached, so the partial temporary file is
  // removed.
  ~Zapisovac() {
    if (f_ != nullptr) {
      std::fclose(f_);
      std::remove(docasny_.c_str());
    }
  }
  Vysledok<void> otvor() {
    f_ = std::fopen(docasny_.c_str(), "wb");
    if (f_ == nullptr) return zaklad::Zlyhanie(zaklad::ChybaCesty("open", docasny_, errno));
    return {};
  }
  Vysledok<void> zapis(std::string_view b) {
    if (!b.empty() && std::fwrite(b.data(), 1, b.size(), f_) != b.size()) {
      return zaklad::Zlyhanie(zaklad::ChybaCesty("write", docasny_, errno));
    }
    pozicia_ += static_cast<std::int64_t>(b.size());
    return {};
  }
  // Call once, after a successful otvor. f_ is cleared first so that the destructor does not close
  // the file again. Buffered data may fail to reach the disk only at this point, hence the checks
  // on flush and close.
  Vysledok<void> dokonci() {
    FILE* f = f_;
    f_ = nullptr;
    if (std::fflush(f) != 0 || std::fclose(f) != 0) {
      // errno is saved before remove can overwrite it.
      int e = errno;
      std::remove(docasny_.c_str());
      return zaklad::Zlyhanie(zaklad::ChybaCesty("write", docasny_, e));
    }
    if (std::rename(docasny_.c_str(), ciel_.c_str()) != 0) {
      int e = errno;
      std::remove(docasny_.c_str());
      return zaklad::Zlyhanie(zaklad::ChybaCesty("rename", docasny_, e));
    }
    return {};
  }
  std::int64_t pozicia() const { return pozicia_; }

 private:
  // The order matters: docasny_ is built from ciel_, which must be initialized first.
  std::string ciel_, docasny_;
  FILE* f_ = nullptr;
  std::int64_t pozicia_ = 0;
};

struct Ulozeny {
  std::string bajty;
  // The form really used, None or Zstd, never Auto.
  Kompresia ako;
};

// The stored form of one payload under the chosen mode.
Vysledok<Ulozeny> uloz(std::string obsah, Kompresia k, int uroven) {
  if (k == Kompresia::None || (k == Kompresia::Auto && obsah.size() < kMalySubor)) {
    return Ulozeny{std::move(obsah), Kompresia::None};
  }
  auto z = Zstd(obsah, uroven);
  if (!z) return zaklad::Zlyhanie(z.error());
  // Automatic mode keeps data that does not shrink by a few per cent as it is: decoding it
  // would cost time for nothing.
  if (k == Kompresia::Auto && z->size() + obsah.size() / 32 >= obsah.size()) {
    return Ulozeny{std::move(obsah), Kompresia::None};
  }
  return Ulozeny{std::move(*z), Kompresia::Zstd};
}

}  // namespace

Vysledok<std::string> KatalogZoSkriptu(const std::string& sql) {
  auto db = novaDb(sql.c_str());
  if (!db) return zaklad::Zlyhanie(db.error());
  return serializuj(db->get());
}

// UUIDs and paths are all checked before the output is opened, so bad arguments create no file.
Vysledok<void> Zabal(const std::string& vystup, const Moznosti& m, const std::vector<Vstup>& vstupy) {
  zvc::Header h;
  h.ProjektUUID = m.projekt.empty() ? NahodneUUID() : m.projekt;
  h.AutorUUID = m.autor.empty() ? std::string(NulovyUUID) : m.autor;
  for (const std::string* u : {&h.ProjektUUID, &h.AutorUUID}) {
    if (!JeUUID(*u)) return zaklad::Zlyhanie(zaklad::Chybaf("neplatné UUID {}", zaklad::Q(*u)));
  }
  h.CreatedTS = m.vytvorene.value_or(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());

  std::set<std::string> videne;
  for (const auto& v : vstupy) {
    const std::string cesta = m.predpona + v.cesta;
    // The test is on the prefixed path, the one that is stored; empty() comes first because
    // front() needs a character.
    if (cesta.empty() || cesta.front() == '/') {
      return zaklad::Zlyhanie(zaklad::Chybaf("neplatná cesta payloadu {}", zaklad::Q(cesta)));
    }
    if (!videne.insert(cesta).second) {
      return zaklad::Zlyhanie(zaklad::Chybaf("cesta {} je v balíku dvakrát", zaklad::Q(cesta)));
    }
  }

  auto db = novaDb(kSchemaKatalogu);
  if (!db) return zaklad::Zlyhanie(db.error());
  sqlite3_stmt* vloz = nullptr;
  sqlite3_prepare_v2(db->get(),
                     "INSERT INTO payloady (id, cesta, ofset, dlzka, dlzka_raw, mime_typ, compression, "
                     "checksum_xxh, lod_uroven) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)",
                     -1, &vloz, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(vloz, sqlite3_finalize);
  // A failed prepare leaves the statement null, so this test catches it.
  if (!stmt) return zaklad::Zlyhanie(zaklad::Chybaf("sqlite: {}", sqlite3_errmsg(db->get())));
  sqlite3_exec(db->get(), "BEGIN", nullptr, nullptr, nullptr);

  Zapisovac w(vystup);
  if (auto r = w.otvor(); !r) return r;
  // Written first, so that pozicia() already counts the header when the first payload's offset is
  // taken.
  if (auto r = w.zapis(zvc::ZakodujHlavicku(h)); !r) return r;

  std::int64_t id = 0;
  for (const auto& v : vstupy) {
    std::string obsah;
    if (v.obsah) {
      obsah = *v.obsah;
    } else {
      auto o = zaklad::CitajSubor(v.subor);
      if (!o) return zaklad::Zlyhanie(o.error());
      obsah = std::move(*o);
    }
    // Taken now, since obsah is moved away on the next line.
    const auto raw = static_cast<std::int64_t>(obsah.size());
    auto u = uloz(std::move(obsah), m.kompresia, m.uroven);
    if (!u) return zaklad::Zlyhanie(u.error());
    const std::string cesta = m.predpona + v.cesta;
    const std::string mime = v.mimeTyp.empty() ? MimeTyp(cesta) : v.mimeTyp;
    const char* comp = u->ako == Kompresia::Zstd ? "zstd" : "none";
    // A statement that has been stepped must be reset before it takes new values.
    sqlite3_reset(stmt.get());
    sqlite3_bind_int64(stmt.get(), 1, ++id);
    sqlite3_bind_text(stmt.get(), 2, cesta.data(), static_cast<int>(cesta.size()), SQLITE_TRANSIENT);
    // Read before the payload is written, so it is the payload's start: after a first payload of
    // 100 bytes the second gets an offset 100 higher.
    sqlite3_bind_int64(stmt.get(), 3, w.pozicia());
    sqlite3_bind_int64(stmt.get(), 4, static_cast<std::int64_t>(u->bajty.size()));
    sqlite3_bind_int64(stmt.get(), 5, raw);
    sqlite3_bind_text(stmt.get(), 6, mime.data(), static_cast<int>(mime.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 7, comp, -1, SQLITE_STATIC);
    // Covers the stored bytes, so a reader can check them before decompressing.
    sqlite3_bind_int64(stmt.get(), 8, Xxh(u->bajty));
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
      return zaklad::Zlyhanie(zaklad::Chybaf("sqlite: {}", sqlite3_errmsg(db->get())));
    }
    if (auto r = w.zapis(u->bajty); !r) return r;
  }
  stmt.reset();

  for (const auto& [k, hodnota] : m.meta) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db->get(), "INSERT INTO meta (kluc, hodnota) VALUES (?, ?)", -1, &s, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> ms(s, sqlite3_finalize);
    sqlite3_bind_text(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, hodnota.data(), static_cast<int>(hodnota.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) {
      return zaklad::Zlyhanie(zaklad::Chybaf("sqlite: {}", sqlite3_errmsg(db->get())));
    }
  }
  if (sqlite3_exec(db->get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return zaklad::Zlyhanie(zaklad::Chybaf("sqlite: {}", sqlite3_errmsg(db->get())));
  }
  auto katalog = serializuj(db->get());
  if (!katalog) return zaklad::Zlyhanie(katalog.error());
  // Remembered before the catalog is written, because the footer must point to its start, not its
  // end.
  const std::int64_t s = w.pozicia();
  if (auto r = w.zapis(*katalog); !r) return r;
  if (auto r = w.zapis(zvc::ZakodujPatu(s)); !r) return r;
  // Only here does the target appear; each earlier return lets w delete the temporary file.
  return w.dokonci();
}

}  // namespace zvcbalik
