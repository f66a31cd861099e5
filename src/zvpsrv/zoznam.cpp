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

// Numbers as double-precision values, the way the stored configuration has always read them.
json akoDouble(json v) {
  if (v.is_number()) return json(v.get<double>());
  if (v.is_array() || v.is_object()) {
    for (auto& p : v) p = akoDouble(std::move(p));
  }
  return v;
}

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

Vysledok<std::map<std::string, std::string>> Sluzba::metaSuboru(const std::string& meno) {
  std::lock_guard zamka(zamok(meno));
  sqlite3* surova = nullptr;
  // Read-only and without a busy time-out: a file another program is writing is skipped rather
  // than waited for.
  const int rc = sqlite3_open_v2(uriSuboru(Cesta(meno), "?mode=ro").c_str(), &surova,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  Databaza db(surova);
  if (rc != SQLITE_OK) return Zlyhanie(chybaDb(db.get(), rc));
  auto p = Prikaz::Priprav(db.get(), "SELECT kluc, hodnota FROM zv_meta");
  if (!p) return Zlyhanie(std::move(p.error()));
  std::map<std::string, std::string> meta;
  for (;;) {
    auto r = p->Krok();
    if (!r) return Zlyhanie(std::move(r.error()));
    if (!*r) break;
    if (!p->JeNull(1)) meta[p->Text(0)] = p->Text(1);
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
  Deskriptor d{::open(cesta.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (d.fd < 0 || ::fstat(d.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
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
  if (auto m = bezpecneMeno(meno); !m) return Zlyhanie(std::move(m.error()));
  if (kluc.empty()) return Zlyhanie(NovaChybaKlienta("chýba kľúč k"));
  std::lock_guard zamka(zamok(meno));
  auto db = otvorNaUpravu(Cesta(meno), meno);
  if (!db) return Zlyhanie(std::move(db.error()));
  // The encoder cannot fail on a decoded value (it has no NaN or infinity), so the refusal
  // "hodnota sa nedá serializovať" has no way to arise here.
  const std::string text = zaklad::KodujJson(akoDouble(hodnota));
  auto p = Prikaz::Priprav(db->get(),
                           "INSERT INTO zv_config(kluc, hodnota, updated) VALUES (?, ?, ?) ON "
                           "CONFLICT(kluc) DO UPDATE SET hodnota = excluded.hodnota, updated = "
                           "excluded.updated");
  if (!p) return Zlyhanie(std::move(p.error()));
  if (auto v = p->Viaz(1, kluc); !v) return v;
  if (auto v = p->Viaz(2, text); !v) return v;
  if (auto v = p->Viaz(3, utcTeraz()); !v) return v;
  return p->Vykonaj();
}

}  // namespace zvpsrv
