#include "http/obsah.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "http/odpovede.h"
#include "zaklad/cas.h"
#include "zaklad/text.h"
#include "zaklad/typy_media.h"

namespace http {

using zaklad::Zlyhanie;

Vysledok<std::size_t> ObsahBajtov::CitajNa(char* buf, std::size_t n, std::uint64_t offset) const {
  if (offset >= data_.size()) return std::size_t{0};
  std::size_t k = std::min<std::size_t>(n, data_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buf, data_.data() + offset, k);
  return k;
}

Vysledok<std::size_t> ObsahSuboru::CitajNa(char* buf, std::size_t n, std::uint64_t offset) const {
  std::size_t spolu = 0;
  while (spolu < n) {
    ssize_t k = ::pread(fd_, buf + spolu, n - spolu, static_cast<off_t>(offset + spolu));
    if (k < 0) {
      if (errno == EINTR) continue;
      return Zlyhanie(zaklad::ChybaOS("read", errno));
    }
    if (k == 0) break;
    spolu += static_cast<std::size_t>(k);
  }
  return spolu;
}

// ---------------------------------------------------------------------------------------------
// Media types

std::string TypPodlaPripony(std::string_view meno) { return std::string(zaklad::TypMedia(meno)); }

// ---------------------------------------------------------------------------------------------
// Conditions and ranges

namespace {

using Cas = std::chrono::sys_seconds;

enum class Podmienka { ziadna, pravda, nepravda };

// The first entity tag of the text (strong or "W/" weak) and what follows it; empty when the
// text does not start with one.
std::pair<std::string_view, std::string_view> etag(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  std::size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    return {};
  }
  return {};
}

bool silnaZhoda(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

bool slabaZhoda(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// Walks a list of entity tags; `zhoda` decides on each, "*" matches anything.
template <class F>
Podmienka zoznamEtagov(std::string_view zoznam, Podmienka priHviezdicke, Podmienka priZhode,
                       Podmienka inak, F zhoda) {
  while (true) {
    while (!zoznam.empty() && (zoznam.front() == ' ' || zoznam.front() == '\t')) zoznam.remove_prefix(1);
    if (zoznam.empty()) break;
    if (zoznam.front() == ',') {
      zoznam.remove_prefix(1);
      continue;
    }
    if (zoznam.front() == '*') return priHviezdicke;
    auto [e, zvysok] = etag(zoznam);
    if (e.empty()) break;
    if (zhoda(e)) return priZhode;
    zoznam = zvysok;
  }
  return inak;
}

bool jeNulovyCas(const std::optional<Cas>& t) {
  return !t || t->time_since_epoch() == Cas::duration::zero();
}

struct Rozsah {
  std::uint64_t start = 0, dlzka = 0;
  std::string contentRange(std::uint64_t velkost) const {
    return fmt::format("bytes {}-{}/{}", start, start + dlzka - 1, velkost);
  }
};

// One or more digits, leading zeros as many as there are; the value must fit a signed 64-bit
// number, as a file offset does.
bool cislo(std::string_view s, std::uint64_t& v) {
  auto n = zaklad::CisloBezZnamienka(s);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!n || *n > kMax) return false;
  v = *n;
  return true;
}

enum class ChybaRozsahu { ziadna, neplatny, mimo };

ChybaRozsahu rozlozRozsahy(std::string_view s, std::uint64_t velkost, std::vector<Rozsah>& out) {
  if (s.empty()) return ChybaRozsahu::ziadna;
  if (!s.starts_with("bytes=")) return ChybaRozsahu::neplatny;
  s.remove_prefix(6);
  bool mimo = false;
  while (true) {
    std::size_t ciarka = s.find(',');
    std::string_view r = zaklad::Orez(s.substr(0, ciarka), zaklad::kMedzeryHttp);
    if (!r.empty()) {
      std::size_t pomlcka = r.find('-');
      if (pomlcka == std::string_view::npos) return ChybaRozsahu::neplatny;
      std::string_view od = zaklad::Orez(r.substr(0, pomlcka), zaklad::kMedzeryHttp),
                       po = zaklad::Orez(r.substr(pomlcka + 1), zaklad::kMedzeryHttp);
      Rozsah x;
      if (od.empty()) {
        // "-n": the last n bytes.
        std::uint64_t n;
        if (!cislo(po, n)) return ChybaRozsahu::neplatny;
        if (n == 0) {
          // No byte at all is asked for: nothing of the entity can answer that.
          mimo = true;
        } else {
          if (n > velkost) n = velkost;
          x.start = velkost - n;
          x.dlzka = velkost - x.start;
          out.push_back(x);
        }
      } else {
        std::uint64_t i;
        if (!cislo(od, i)) return ChybaRozsahu::neplatny;
        if (i >= velkost) {
          mimo = true;
        } else {
          x.start = i;
          if (po.empty()) {
            x.dlzka = velkost - x.start;
          } else {
            std::uint64_t j;
            if (!cislo(po, j) || x.start > j) return ChybaRozsahu::neplatny;
            if (j >= velkost) j = velkost - 1;
            x.dlzka = j - x.start + 1;
          }
          out.push_back(x);
        }
      }
    }
    if (ciarka == std::string_view::npos) break;
    s.remove_prefix(ciarka + 1);
  }
  if (mimo && out.empty()) return ChybaRozsahu::mimo;
  return ChybaRozsahu::ziadna;
}

std::string nahodnaHranica() {
  // 30 random bytes in hexadecimal, as multipart writers usually make them.
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 30; i++) out += fmt::format("{:02x}", static_cast<unsigned>(rd() & 0xFF));
  return out;
}

void neZmenene(Odpoved& o) {
  auto& h = o.Hlavicky();
  h.Zmaz("Content-Type");
  h.Zmaz("Content-Length");
  h.Zmaz("Content-Encoding");
  if (!h.Pohlad("Etag").empty()) h.Zmaz("Last-Modified");
  o.ZapisHlavicku(304);
}

// Copies `dlzka` bytes from `offset` to the reply: bytes held in memory in one write, a file
// straight from its descriptor when the writer can send so, else in pieces through a buffer.
// False once reading or writing failed (the client went away, or the file could not be read):
// the reply is then broken off.
bool kopiruj(Odpoved& o, const Obsah& obsah, std::uint64_t offset, std::uint64_t dlzka) {
  if (dlzka == 0) return true;
  if (auto bajty = obsah.Bajty()) {
    std::string_view kus = offset < bajty->size() ? bajty->substr(static_cast<std::size_t>(offset)) : "";
    if (kus.size() > dlzka) kus = kus.substr(0, static_cast<std::size_t>(dlzka));
    if (!kus.empty() && !o.Zapis(kus)) return false;
    return kus.size() == dlzka;
  }
  if (int subor = obsah.Subor(); subor >= 0) {
    auto r = o.ZapisZoSuboru(subor, offset, dlzka);
    if (!r) return false;
    if (*r) return true;
  }
  constexpr std::size_t kKus = 256 << 10;
  const auto velkost = static_cast<std::size_t>(std::min<std::uint64_t>(dlzka, kKus));
  // Every byte is read before it is written: the buffer needs no clearing.
  auto buf = std::make_unique_for_overwrite<char[]>(velkost);
  while (dlzka > 0) {
    std::size_t chce = static_cast<std::size_t>(std::min<std::uint64_t>(dlzka, velkost));
    auto n = obsah.CitajNa(buf.get(), chce, offset);
    if (!n || *n == 0) return false;
    if (!o.Zapis(std::string_view(buf.get(), *n))) return false;
    offset += *n;
    dlzka -= *n;
  }
  return true;
}

}  // namespace

void ServujObsah(Odpoved& o, const Poziadavka& p, std::string_view meno, const Obsah& obsah,
                 const MoznostiObsahu& m) {
  auto& h = o.Hlavicky();
  const bool getAleboHead = p.metoda == "GET" || p.metoda == "HEAD";
  const std::string etagOdpovede = h.Hodnota("Etag");
  if (!jeNulovyCas(m.modifikovany)) h.Nastav("Last-Modified", zaklad::CasHTTP(*m.modifikovany));

  // Preconditions, in the order the HTTP rules give them.
  Podmienka c = Podmienka::ziadna;
  if (std::string_view im = p.hlavicky.Pohlad("If-Match"); !im.empty()) {
    c = zoznamEtagov(im, Podmienka::pravda, Podmienka::pravda, Podmienka::nepravda,
                     [&](std::string_view e) { return silnaZhoda(e, etagOdpovede); });
  }
  if (c == Podmienka::ziadna) {
    std::string_view ius = p.hlavicky.Pohlad("If-Unmodified-Since");
    Cas t;
    if (!ius.empty() && !jeNulovyCas(m.modifikovany) && zaklad::ParsujCasHTTP(ius, t)) {
      c = *m.modifikovany <= t ? Podmienka::pravda : Podmienka::nepravda;
    }
  }
  if (c == Podmienka::nepravda) {
    o.ZapisHlavicku(412);
    return;
  }
  Podmienka inm = Podmienka::ziadna;
  if (std::string_view v = p.hlavicky.Pohlad("If-None-Match"); !v.empty()) {
    inm = zoznamEtagov(v, Podmienka::nepravda, Podmienka::nepravda, Podmienka::pravda,
                       [&](std::string_view e) { return slabaZhoda(e, etagOdpovede); });
  }
  if (inm == Podmienka::nepravda) {
    if (getAleboHead) {
      neZmenene(o);
    } else {
      o.ZapisHlavicku(412);
    }
    return;
  }
  if (inm == Podmienka::ziadna && getAleboHead) {
    std::string_view ims = p.hlavicky.Pohlad("If-Modified-Since");
    Cas t;
    if (!ims.empty() && !jeNulovyCas(m.modifikovany) && zaklad::ParsujCasHTTP(ims, t) &&
        *m.modifikovany <= t) {
      neZmenene(o);
      return;
    }
  }
  std::string_view rozsah = p.hlavicky.Pohlad("Range");
  // A list of ranges is then not looked at at all: the whole entity answers it.
  if (m.bezViacerychRozsahov && rozsah.find(',') != std::string_view::npos) rozsah = {};
  if (!rozsah.empty() && getAleboHead) {
    std::string_view ir = p.hlavicky.Pohlad("If-Range");
    if (!ir.empty()) {
      bool plati = false;
      auto [e, zvysok] = etag(ir);
      if (!e.empty()) {
        plati = silnaZhoda(e, etagOdpovede);
      } else if (m.modifikovany) {
        Cas t;
        plati = zaklad::ParsujCasHTTP(ir, t) && t == *m.modifikovany;
      }
      if (!plati) rozsah = {};
    }
  }

  const std::uint64_t velkost = obsah.Velkost();
  if (!h.Ma("Content-Type")) {
    std::string typ = TypPodlaPripony(meno);
    if (typ.empty()) {
      char buf[512];
      auto n = obsah.CitajNa(buf, sizeof buf, 0);
      if (!n) {
        Zamietni(o, n.error().Text(), 500);
        return;
      }
      typ = ZistiTypObsahu(std::string_view(buf, *n));
    }
    h.Nastav("Content-Type", typ);
  }

  std::vector<Rozsah> rozsahy;
  switch (rozlozRozsahy(rozsah, velkost, rozsahy)) {
    case ChybaRozsahu::ziadna:
      break;
    case ChybaRozsahu::mimo:
      if (velkost == 0) {
        // A range asked of an empty entity is ignored: the whole (empty) entity is the answer.
        rozsahy.clear();
        break;
      }
      h.Nastav("Content-Range", fmt::format("bytes */{}", velkost));
      Zamietni(o, "invalid range: failed to overlap", 416);
      return;
    case ChybaRozsahu::neplatny:
      Zamietni(o, "invalid range", 416);
      return;
  }
  std::uint64_t suma = 0;
  for (const auto& r : rozsahy) suma += r.dlzka;
  if (suma > velkost) rozsahy.clear();  // more asked than there is: a whole answer is cheaper

  int status = 200;
  std::uint64_t posielam = velkost;
  std::string hranica;
  std::vector<std::string> hlavyCasti;
  if (rozsahy.size() == 1) {
    status = 206;
    posielam = rozsahy[0].dlzka;
    h.Nastav("Content-Range", rozsahy[0].contentRange(velkost));
  } else if (rozsahy.size() > 1) {
    status = 206;
    hranica = nahodnaHranica();
    posielam = 0;
    // Each part carries the entity's own type.
    const std::string typ = h.Hodnota("Content-Type");
    for (std::size_t i = 0; i < rozsahy.size(); i++) {
      std::string hl = i == 0 ? "" : "\r\n";
      hl += fmt::format("--{}\r\nContent-Range: {}\r\n", hranica, rozsahy[i].contentRange(velkost));
      if (!typ.empty()) hl += fmt::format("Content-Type: {}\r\n", typ);
      hl += "\r\n";
      posielam += hl.size() + rozsahy[i].dlzka;
      hlavyCasti.push_back(std::move(hl));
    }
    posielam += fmt::format("\r\n--{}--\r\n", hranica).size();
    h.Nastav("Content-Type", "multipart/byteranges; boundary=" + hranica);
  }
  h.Nastav("Accept-Ranges", "bytes");
  if (h.Pohlad("Content-Encoding").empty()) h.Nastav("Content-Length", std::to_string(posielam));
  o.ZapisHlavicku(status);
  if (p.metoda == "HEAD") return;

  if (rozsahy.size() <= 1) {
    std::uint64_t od = rozsahy.empty() ? 0 : rozsahy[0].start;
    kopiruj(o, obsah, od, posielam);
    return;
  }
  for (std::size_t i = 0; i < rozsahy.size(); i++) {
    if (!o.Zapis(hlavyCasti[i])) return;
    if (!kopiruj(o, obsah, rozsahy[i].start, rozsahy[i].dlzka)) return;
  }
  (void)o.Zapis(fmt::format("\r\n--{}--\r\n", hranica));
}

namespace {

// Keeps the header a reply would have sent, and nothing else.
class ZaznamHlavicky : public Odpoved {
 public:
  http::Hlavicky& Hlavicky() override { return h_; }
  void ZapisHlavicku(int status) override {
    if (status_ == 0) status_ = status;
  }
  Vysledok<void> Zapis(std::string_view) override { return {}; }
  Vysledok<void> Vyprazdni() override { return {}; }
  int Status() const override { return status_; }

 private:
  http::Hlavicky h_;
  int status_ = 0;
};

}  // namespace

PripravenyObsah::PripravenyObsah(std::string_view bajty, std::string_view meno, Hlavicky vlastne,
                                 const MoznostiObsahu& m)
    : bajty_(bajty), meno_(meno), vlastne_(std::move(vlastne)), m_(m) {
  // The fields are the very ones ServujObsah gives a request without conditions (HEAD: the
  // same header, no body).
  ZaznamHlavicky z;
  z.Hlavicky().PridajVsetky(vlastne_);
  Poziadavka head;
  head.metoda = "HEAD";
  ServujObsah(z, head, meno_, ObsahBajtov(bajty_), m_);
  if (z.Status() == 200) {
    cela_ = z.Hlavicky();
    maCelu_ = true;
  }
}

void ServujObsah(Odpoved& o, const Poziadavka& p, const PripravenyObsah& e) {
  auto& h = o.Hlavicky();
  const bool sCasom = !jeNulovyCas(e.m_.modifikovany);
  if (e.maCelu_ && h.Prazdne() && p.hlavicky.Pohlad("If-Match").empty() &&
      p.hlavicky.Pohlad("If-None-Match").empty() && p.hlavicky.Pohlad("Range").empty() &&
      (!sCasom || (p.hlavicky.Pohlad("If-Unmodified-Since").empty() &&
                   p.hlavicky.Pohlad("If-Modified-Since").empty()))) {
    h.PridajVsetky(e.cela_);
    o.ZapisHlavicku(200);
    if (p.metoda != "HEAD" && !e.bajty_.empty()) (void)o.Zapis(e.bajty_);
    return;
  }
  for (const auto& [k, v] : e.vlastne_.Polozky()) h.Nastav(k, v);
  ServujObsah(o, p, e.meno_, ObsahBajtov(e.bajty_), e.m_);
}

namespace {

zaklad::CasSuboru casZmeny(const struct stat& st) { return zaklad::CasSuboru::ZoStat(st.st_mtim); }

Chyba nenajdeny(const std::string& cesta, int kod) {
  return zaklad::ChybaCesty("open", cesta, kod).Oznac(SuborNenajdeny{});
}

// What is no regular file is not found.
int kodNieRegularneho(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : ENOENT; }

// Opens the regular file at the path and gives what its descriptor shows in `st`.
Vysledok<zaklad::Deskriptor> otvorRegularny(const std::string& cesta, struct stat& st) {
  // The system would see the path end at the NUL: another file than the one asked for.
  if (cesta.find('\0') != std::string::npos) return Zlyhanie(nenajdeny(cesta, EINVAL));
  zaklad::Deskriptor fd(::open(cesta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Zlyhanie(nenajdeny(cesta, errno));
  if (::fstat(fd.Fd(), &st) != 0) return Zlyhanie(nenajdeny(cesta, errno));
  if (!S_ISREG(st.st_mode)) return Zlyhanie(nenajdeny(cesta, kodNieRegularneho(st)));
  return fd;
}

bool rovnakyCas(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The path still names the file the descriptor was opened on, unchanged.
bool tenIstySubor(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mode == b.st_mode && rovnakyCas(a.st_mtim, b.st_mtim) &&
         rovnakyCas(a.st_ctim, b.st_ctim);
}

}  // namespace

Vysledok<RegularnySubor> OtvorRegularny(const std::string& cesta) {
  struct stat st {};
  auto fd = otvorRegularny(cesta, st);
  if (!fd) return Zlyhanie(std::move(fd.error()));
  RegularnySubor s;
  s.fd = std::move(*fd);
  s.velkost = static_cast<std::uint64_t>(st.st_size);
  s.zmenene = casZmeny(st);
  return s;
}

struct OtvoreneSubory::Impl {
  struct Polozka {
    std::shared_ptr<const zaklad::Deskriptor> fd;
    struct stat st {};
    std::chrono::steady_clock::time_point pouzite;
  };
  std::size_t najviac;
  std::chrono::steady_clock::duration necinny;
  std::mutex mu;
  std::map<std::string, Polozka, std::less<>> polozky;

  // Under mu: closes what was not used for a while, then the least recently used beyond the
  // limit (room for one more when `miesto`).
  void uprac(std::chrono::steady_clock::time_point teraz, bool miesto) {
    std::erase_if(polozky, [&](const auto& p) { return teraz - p.second.pouzite > necinny; });
    while (!polozky.empty() && polozky.size() + (miesto ? 1 : 0) > najviac) {
      auto najstarsia = polozky.begin();
      for (auto it = polozky.begin(); it != polozky.end(); ++it) {
        if (it->second.pouzite < najstarsia->second.pouzite) najstarsia = it;
      }
      polozky.erase(najstarsia);
    }
  }
};

OtvoreneSubory::OtvoreneSubory(std::size_t najviac, std::chrono::steady_clock::duration necinny)
    : impl_(std::make_unique<Impl>()) {
  impl_->najviac = std::max<std::size_t>(najviac, 1);
  impl_->necinny = necinny;
}

OtvoreneSubory::~OtvoreneSubory() = default;

Vysledok<OtvoreneSubory::Subor> OtvoreneSubory::Otvor(const std::string& cesta) {
  if (cesta.find('\0') != std::string::npos) return Zlyhanie(nenajdeny(cesta, EINVAL));
  struct stat st {};
  const bool jeCesta = ::stat(cesta.c_str(), &st) == 0;
  const int kodStat = errno;
  const auto teraz = std::chrono::steady_clock::now();
  Impl& c = *impl_;
  {
    std::lock_guard<std::mutex> z(c.mu);
    auto it = c.polozky.find(cesta);
    if (it != c.polozky.end()) {
      if (jeCesta && tenIstySubor(st, it->second.st)) {
        it->second.pouzite = teraz;
        Subor s{it->second.fd, static_cast<std::uint64_t>(st.st_size), casZmeny(st)};
        c.uprac(teraz, false);
        return s;
      }
      c.polozky.erase(it);  // another file or none at all: opened anew below
    }
  }
  if (!jeCesta) return Zlyhanie(nenajdeny(cesta, kodStat));
  if (!S_ISREG(st.st_mode)) return Zlyhanie(nenajdeny(cesta, kodNieRegularneho(st)));
  // The cache keeps what the descriptor itself shows, which the next stat of the path must match.
  auto fd = otvorRegularny(cesta, st);
  if (!fd) return Zlyhanie(std::move(fd.error()));
  auto zdielany = std::make_shared<const zaklad::Deskriptor>(std::move(*fd));
  Subor s{zdielany, static_cast<std::uint64_t>(st.st_size), casZmeny(st)};
  std::lock_guard<std::mutex> z(c.mu);
  c.uprac(teraz, true);
  c.polozky.insert_or_assign(cesta, Impl::Polozka{std::move(zdielany), st, teraz});
  return s;
}

Vysledok<void> ServujSubor(Odpoved& o, const Poziadavka& p, const std::string& cesta,
                           std::string_view meno, MoznostiObsahu m) {
  auto s = OtvorRegularny(cesta);
  if (!s) return Zlyhanie(std::move(s.error()));
  if (!m.modifikovany) m.modifikovany = s->zmenene.sekundy;
  ServujObsah(o, p, meno, ObsahSuboru(s->fd.Fd(), s->velkost), m);
  return {};
}

}  // namespace http
