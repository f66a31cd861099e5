#include "zvpsrv/zoznam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "http/obsah.h"
#include "http/odpovede.h"
#include "zvpsrv/databaza.h"
#include "zvpsrv/sluzba.h"

namespace zvpsrv {

using zaklad::json;
using zaklad::ordered_json;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

namespace {

bool jePriponaZvp(const std::string& meno) {
  const auto bodka = meno.rfind('.');
  if (bodka == std::string::npos) return false;
  std::string p = meno.substr(bodka);
  for (char& c : p) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return p == ".zvp";
}

std::string bezPripony(const std::string& meno) {
  const auto bodka = meno.rfind('.');
  return bodka == std::string::npos ? meno : meno.substr(0, bodka);
}

// Closes a file descriptor on every way out.
struct Deskriptor {
  int fd = -1;
  ~Deskriptor() {
    if (fd >= 0) ::close(fd);
  }
};

zaklad::CasSuboru casZmeny(const struct stat& st) { return zaklad::CasSuboru::ZoStat(st.st_mtim); }

}  // namespace

ordered_json NaJson(const Info& i) {
  ordered_json o = ordered_json::object();
  o["name"] = i.Name;
  o["nazov"] = i.Nazov;
  o["zvp_uuid"] = i.ZvpUUID ? ordered_json(*i.ZvpUUID) : ordered_json(nullptr);
  o["projekt_uuid"] = i.ProjektUUID ? ordered_json(*i.ProjektUUID) : ordered_json(nullptr);
  o["writable"] = i.Writable;
  return o;
}

std::string uriSuboru(const std::string& cesta, std::string_view dotaz) {
  std::string u = "file:";
  for (char c : cesta) {
    switch (c) {
      case '\\': u += '/'; break;
      case '%': u += "%25"; break;
      case '?': u += "%3f"; break;
      case '#': u += "%23"; break;
      default: u += c;
    }
  }
  u += dotaz;
  return u;
}

std::string Etag(const std::string& cesta, std::uint64_t velkost, const zaklad::CasSuboru& zmenene) {
  std::uint32_t pocitadlo = 0;
  Deskriptor d{::open(cesta.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd >= 0) {
    unsigned char b[4];
    if (::pread(d.fd, b, sizeof b, 24) == static_cast<ssize_t>(sizeof b)) {
      pocitadlo = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                  (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    }
  }
  return fmt::format("\"{}-{}-{}\"", pocitadlo, velkost, zaklad::NanosekundyText(zmenene));
}

namespace {

// A writer killed in the middle of a transaction leaves a hot journal beside the file: the file
// holds half of the transaction until a connection that may write rolls it back. A read-only
// connection cannot, so it fails (and the file would vanish from the list) and the raw bytes
// are torn. A read through a read-write connection rolls it back; when that fails (a folder
// that refuses writes, another program's lock), things stay as they were.
void vratHorucyZurnal(const std::string& cesta) {
  struct stat st {};
  if (::stat((cesta + "-journal").c_str(), &st) != 0 || st.st_size == 0) return;
  sqlite3* surova = nullptr;
  const int rc = sqlite3_open_v2(uriSuboru(cesta, "").c_str(), &surova,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  Databaza db(surova);
  if (rc != SQLITE_OK) return;
  nastavRozpocet(db.get());
  (void)vykonajSql(db.get(), "SELECT count(*) FROM sqlite_master");
}

}  // namespace

Vysledok<std::map<std::string, std::string>> Sluzba::metaSuboru(const std::string& meno) {
  std::lock_guard zamka(zamok(meno));
  // The whole read has the time of one step, and a bounded number of rows: a view of endless
  // rows, each quick, is cut short too.
  const Rozpocet rozpocet{std::chrono::seconds(kRozpocetKrokuS)};
  constexpr std::size_t kMaxRiadkovMeta = 10000;
  const std::string cesta = Cesta(meno);
  // Anything but a regular file (a named pipe would block the open) is no sidecar.
  if (!jeSubor(cesta)) return Zlyhanie(zaklad::Chyba("nie je súbor: " + meno));
  vratHorucyZurnal(cesta);
  sqlite3* surova = nullptr;
  // Read-only and without a busy time-out: a file another program is writing is skipped rather
  // than waited for.
  const int rc = sqlite3_open_v2(uriSuboru(cesta, "?mode=ro").c_str(), &surova,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  Databaza db(surova);
  if (rc != SQLITE_OK) return Zlyhanie(chybaDb(db.get(), rc));
  nastavRozpocet(db.get());
  ZV_PRIRAD(Prikaz p, Prikaz::Priprav(db.get(), "SELECT kluc, hodnota FROM zv_meta"));
  std::map<std::string, std::string> meta;
  for (std::size_t n = 0;; ++n) {
    ZV_PRIRAD(const bool riadok, p.Krok());
    if (!riadok) break;
    if (n == kMaxRiadkovMeta) {
      return Zlyhanie(zaklad::Chybaf("zv_meta má viac ako {} riadkov", kMaxRiadkovMeta));
    }
    if (!p.JeNull(1)) meta[p.Text(0)] = p.Text(1);
  }
  return meta;
}

std::vector<Info> Sluzba::List() {
  std::vector<std::string> mena;
  std::error_code ec;
  std::filesystem::directory_iterator it(Adresar().empty() ? "." : Adresar(), ec);
  if (ec) return {};
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) continue;
    std::string meno = it->path().filename().string();
    if (jePriponaZvp(meno)) mena.push_back(std::move(meno));
  }
  if (ec) return {};  // a listing that fails part way is a failed listing
  std::sort(mena.begin(), mena.end());

  std::vector<Info> zoznam;
  const bool zapis = PovolZapis;
  for (const std::string& meno : mena) {
    auto meta = metaSuboru(meno);
    if (!meta) continue;
    Info i;
    i.Name = meno;
    auto nazov = meta->find("nazov");
    i.Nazov = nazov != meta->end() && !nazov->second.empty() ? nazov->second : bezPripony(meno);
    if (auto z = meta->find("zvp_uuid"); z != meta->end()) i.ZvpUUID = z->second;
    if (auto z = meta->find("projekt_uuid"); z != meta->end()) i.ProjektUUID = z->second;
    i.Writable = zapis;
    zoznam.push_back(std::move(i));
  }
  return zoznam;
}

void Sluzba::ServujSubor(http::Odpoved& o, const http::Poziadavka& p, const std::string& meno) {
  if (auto m = bezpecneMeno(meno); !m) {
    http::Json(o, 400, json{{"error", m.error().Text()}});
    return;
  }
  std::lock_guard zamka(zamok(meno));
  const std::string cesta = Cesta(meno);
  if (jeSubor(cesta)) vratHorucyZurnal(cesta);
  // Non-blocking: opening a named pipe would wait for a writer. Only a regular file is served.
  Deskriptor d{::open(cesta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (d.fd < 0 || ::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    http::Json(o, 404, json{{"error", "zvp neexistuje: " + meno}});
    return;
  }
  const auto velkost = static_cast<std::uint64_t>(st.st_size);
  const auto zmenene = casZmeny(st);
  auto& h = o.Hlavicky();
  h.Nastav("Content-Type", "application/x-sqlite3");
  h.Nastav("Cache-Control", "no-cache");
  h.Nastav("ETag", Etag(cesta, velkost, zmenene));
  h.Nastav("Access-Control-Expose-Headers", "Content-Range, ETag, Content-Length");
  http::MoznostiObsahu m;
  m.modifikovany = zmenene.sekundy;
  // A request for several ranges gets the whole file.
  m.bezViacerychRozsahov = true;
  http::ServujObsah(o, p, meno, http::ObsahSuboru(d.fd, velkost), m);
}

Vysledok<void> Sluzba::Config(const std::string& meno, const std::string& kluc,
                              const json& hodnota) {
  if (!PovolZapis) return Zlyhanie(NovaChybaKlienta("zápis nie je povolený"));
  ZV_SKUS(bezpecneMeno(meno));
  if (kluc.empty()) return Zlyhanie(NovaChybaKlienta("chýba kľúč k"));
  std::lock_guard zamka(zamok(meno));
  ZV_PRIRAD(Databaza db, otvorNaUpravu(Cesta(meno), meno));
  // Numbers as double-precision values, the way the stored configuration has always read them.
  // The encoder cannot fail on a decoded value (it has no NaN or infinity), so the refusal
  // "hodnota sa nedá serializovať" has no way to arise here.
  const std::string text = zaklad::KodujJsonCislaAkoDouble(hodnota);
  ZV_PRIRAD(Prikaz p,
            Prikaz::Priprav(db.get(),
                            "INSERT INTO zv_config(kluc, hodnota, updated) VALUES (?, ?, ?) ON "
                            "CONFLICT(kluc) DO UPDATE SET hodnota = excluded.hodnota, updated = "
                            "excluded.updated"));
  ZV_SKUS(p.Viaz(1, kluc));
  ZV_SKUS(p.Viaz(2, text));
  ZV_SKUS(p.Viaz(3, utcTeraz()));
  return p.Vykonaj();
}

}  // namespace zvpsrv
