// Welcome mode: the "_vitaj/" endpoints, the background download, the upload and the page.
#include "viewsrv/vitaj.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <boost/url/pct_string_view.hpp>

#include "http/odpovede.h"
#include "http/straz_hostitela.h"
#include "viewsrv/aplikacia.h"
#include "viewsrv/produkt.h"
#include "viewsrv/server.h"
#include "zaklad/citovanie.h"
#include "zaklad/subor.h"
#include "zaklad/zostava.h"

namespace viewsrv {

namespace fs = std::filesystem;
using zaklad::json;
using zaklad::Zlyhanie;

namespace {

// Runs welcome mode, in which the program has no viewer yet and gets one by download or upload.
// servirujVitaj dispatches the "_vitaj/" paths; stiahni starts one background thread that runs
// stiahniAplikaciu, while prijmiSubor stores an uploaded file within the request itself. Both try
// the folders of vitanie_.Adresare in order and end in nacitajAplikaciu, after which the status
// reports "hotovo" and the start address. Request threads and the download thread share stav_,
// guarded by its mutex, and uloha_ is replaced under the same mutex so that one download runs at a
// time.
constexpr std::size_t kKus = 262144;
constexpr std::uint64_t kNajviacNahranych = 2147483648ULL;  // 2 GiB

std::string htmlText(std::string_view s) {
  std::string v;
  for (char c : s) {
    switch (c) {
      case '&': v += "&amp;"; break;
      case '<': v += "&lt;"; break;
      case '>': v += "&gt;"; break;
      case '"': v += "&quot;"; break;
      case '\'': v += "&#39;"; break;
      default: v += c;
    }
  }
  return v;
}

void nahrad(std::string& s, std::string_view co, std::string_view cim) {
  // The search resumes behind the inserted text, so a replacement that contains the marker itself
  // is not expanded again.
  for (std::size_t i = s.find(co); i != std::string::npos; i = s.find(co, i + cim.size())) {
    s.replace(i, co.size(), cim);
  }
}

// The percent-escapes of a header value decoded as a path segment ("+" stays "+").
Vysledok<std::string> dekodujMeno(std::string_view s) {
  // The loop below serves only the error text: "a%zzb" is reported with "%zz", and a cut-off "a%4"
  // with "%4", since substr stops at the end.
  auto pct = boost::urls::make_pct_string_view(s);
  if (pct) return pct->decode();
  // The first malformed escape, as the decoder's message names it.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    auto hex = [&](std::size_t j) { return j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j])); };
    if (!hex(i + 1) || !hex(i + 2)) {
      return Zlyhanie(zaklad::Chybaf("invalid URL escape {}", zaklad::Q(s.substr(i, 3))));
    }
  }
  return Zlyhanie(zaklad::Chyba(pct.error().message()));
}

// The last element of a name read as a Windows path: the drive prefix and trailing separators
// dropped, then everything up to the last "/" or "\"; "." when nothing is left.
std::string poslednyPrvok(std::string_view s) {
  // For "C:\dir\app.zvc" the drive goes first, then everything up to the last separator, leaving
  // "app.zvc"; "C:" alone leaves nothing and becomes ".".
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s.remove_prefix(2);
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  if (std::size_t i = s.find_last_of("/\\"); i != std::string_view::npos) s.remove_prefix(i + 1);
  return s.empty() ? std::string(".") : std::string(s);
}

bool platneMenoSuboru(std::string_view meno) {
  // The extension is matched in lower case only, and a bare ".zvc" is refused because it has no
  // name before it.
  if (!meno.ends_with(".zvc") || meno.size() == 4) return false;
  return meno.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

// A new file "<meno>.<random>.part" in the folder, opened for writing.
Vysledok<std::pair<int, std::string>> docasnySubor(const std::string& priecinok, const std::string& meno) {
  for (int pokus = 0; pokus < 10000; ++pokus) {
    std::string cesta = (fs::path(priecinok) / (meno + "." + std::to_string(randombytes_random()) + ".part")).string();
    // O_EXCL makes the open fail when the name is taken, so an existing file is never overwritten;
    // only that failure draws another random number, while others, such as a missing folder, are
    // returned at once.
    int fd = ::open(cesta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, cesta};
    if (errno != EEXIST) return Zlyhanie(zaklad::ChybaCesty("open", cesta, errno));
  }
  return Zlyhanie(zaklad::Chybaf("open {}: dočasný súbor sa nedá vytvoriť", priecinok));
}

// Copies the body into the file, at most 2 GiB of it.
Vysledok<void> kopirujTelo(const http::Poziadavka& p, int fd, const std::string& cesta) {
  std::unique_ptr<char[]> buf(new char[kKus]);
  std::uint64_t spolu = 0;
  while (spolu < kNajviacNahranych) {
    // The last read is shortened to what remains below the limit, so the total can reach 2 GiB
    // exactly but not pass it.
    auto n = p.telo->Citaj(buf.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kKus, kNajviacNahranych - spolu)));
    if (!n) return Zlyhanie(n.error());
    if (*n == 0) break;
    // One write may take fewer bytes than asked, so the rest is written from where it stopped; an
    // interrupted call is repeated.
    for (std::size_t hotovo = 0; hotovo < *n;) {
      ssize_t w = ::write(fd, buf.get() + hotovo, *n - hotovo);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Zlyhanie(zaklad::ChybaCesty("write", cesta, errno));
      }
      hotovo += static_cast<std::size_t>(w);
    }
    spolu += *n;
  }
  return {};
}

}  // namespace

Uvitanie::Uvitanie(Vitanie v, PohladNaServer server)
    : vitanie_(std::move(v)), server_(std::move(server)), stranka_(StrankaVitania()) {
  // The page names the product website, its host and this program's version.
  const std::string web(zaklad::zostava::WebProduktu);
  // The page is filled in once here and later sent unchanged. The body reads vitanie_, as the
  // parameter v has been moved from.
  nahrad(stranka_, "@WEB@", htmlText(web));
  nahrad(stranka_, "@HOSTITEL@", htmlText(MenoHostitela(web)));
  nahrad(stranka_, "@EXE@", htmlText("Zorvan3D.exe " + vitanie_.VerziaExe));
}

Uvitanie::~Uvitanie() {
  {
    // The lock covers only the cancel. Joining while holding it would deadlock, because the task
    // needs the same mutex to report its progress and final state.
    std::lock_guard z(stav_.mu);
    if (stav_.zrus) stav_.zrus();
  }
  if (uloha_.joinable()) uloha_.join();
}

void Uvitanie::servirujStranku(http::Odpoved& o) const {
  o.Hlavicky().Nastav("Content-Type", "text/html; charset=utf-8");
  // The same address serves the viewer's index.html once one is loaded, so a stored copy of the
  // welcome page must not be reused.
  o.Hlavicky().Nastav("Cache-Control", "no-store");
  o.ZapisHlavicku(200);
  (void)o.Zapis(stranka_);
}

void servirujVitaj(Uvitanie* u, http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) {
  if (u == nullptr) {
    http::Zamietni(o, "404 page not found", 404);
    return;
  }
  u->servirujVitaj(o, p, cesta);
}

void Uvitanie::servirujVitaj(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) {
  // Standing before the paths are told apart, the check covers download and upload alike; a POST
  // must pass both conditions.
  if (p.metoda == "POST" && (!tenIstyPovod(p) || !http::JeMiestnyHost(p.host))) {
    JsonBezUlozenia(o, 403, json{{"chyba", "len z uvítacej stránky programu"}});
    return;
  }
  if (cesta == "_vitaj/stav") {
    json j;
    {
      std::lock_guard z(stav_.mu);
      j = json{{"bezi", stav_.bezi},
               {"stiahnute", stav_.stiahnute},
               {"celkom", stav_.celkom},
               {"chyba", stav_.chyba},
               {"hotovo", server_.maAplikaciu()}};
    }
    // The answer's own "hotovo" is read back rather than asking the server again, so "start"
    // appears exactly when the same answer says true.
    if (j["hotovo"].get<bool>()) j["start"] = server_.startURL();
    JsonBezUlozenia(o, 200, j);
  } else if (cesta == "_vitaj/zrus") {
    {
      std::lock_guard z(stav_.mu);
      // This only asks for the stop: "bezi" stays true until the task notices and calls
      // koniecStahovania.
      if (stav_.zrus) stav_.zrus();
    }
    JsonBezUlozenia(o, 200, json{{"ok", true}});
  } else if (cesta == "_vitaj/zoznam") {
    auto z = vydania::NacitajZoZdrojov(p.kontext, vitanie_.Zdroj, vitanie_.Kluc);
    if (!z) {
      JsonBezUlozenia(o, 200, json{{"chyba", z.error().Text()}, {"zdroj", vitanie_.Zdroj}, {"exe", vitanie_.VerziaExe}});
      return;
    }
    // The keys in ascending order; each release with its own keys in their order.
    zaklad::ordered_json j = zaklad::ordered_json::object();
    j["exe"] = vitanie_.VerziaExe;
    j["prirucka"] = z->zoznam.Prirucka;
    // A list without releases stays null, while a present but empty one becomes [].
    j["vydania"] = nullptr;
    if (z->zoznam.Vydania) {
      j["vydania"] = zaklad::ordered_json::array();
      for (const auto& v : *z->zoznam.Vydania) j["vydania"].push_back(vydania::VydanieJson(v));
    }
    JsonBezUlozenia(o, 200, j);
  } else if (cesta == "_vitaj/stiahni") {
    stiahni(o, p);
  } else if (cesta == "_vitaj/subor") {
    if (p.metoda != "POST") {
      JsonBezUlozenia(o, 405, json{{"chyba", "POST"}});
      return;
    }
    auto start = prijmiSubor(p);
    if (!start) {
      JsonBezUlozenia(o, 200, json{{"chyba", start.error().Text()}});
      return;
    }
    JsonBezUlozenia(o, 200, json{{"start", *start}});
  } else {
    http::Zamietni(o, "404 page not found", 404);
  }
}

void Uvitanie::stiahni(http::Odpoved& o, const http::Poziadavka& p) {
  if (p.metoda != "POST") {
    JsonBezUlozenia(o, 405, json{{"chyba", "POST"}});
    return;
  }
  auto telo = citajObjekt(p, 4096);
  auto edicia = telo ? zaklad::PoleText(*telo, "edicia") : Vysledok<std::optional<std::string>>{};
  if (!telo || !edicia) {
    JsonBezUlozenia(o, 400, json{{"chyba", "čakám {edicia}"}});
    return;
  }
  const std::string chcem = edicia->value_or("");
  auto z = vydania::NacitajZoZdrojov(p.kontext, vitanie_.Zdroj, vitanie_.Kluc);
  if (!z) {
    JsonBezUlozenia(o, 200, json{{"chyba", z.error().Text()}});
    return;
  }
  const vydania::Vydanie* najdene = nullptr;
  if (z->zoznam.Vydania) {
    for (const auto& v : *z->zoznam.Vydania) {
      // The loop runs to the end, so of several entries with the same edition the last is taken.
      if (v.Edicia == chcem) najdene = &v;
    }
  }
  if (najdene == nullptr) {
    JsonBezUlozenia(o, 200, json{{"chyba", "edícia " + chcem + " v zozname vydaní nie je"}});
    return;
  }
  // Holds the previous, already finished thread so that it can be joined after the lock is
  // released.
  std::thread skonceny;
  {
    std::lock_guard zamok(stav_.mu);
    if (stav_.bezi) {
      JsonBezUlozenia(o, 409, json{{"chyba", "sťahovanie už beží"}});
      return;
    }
    // The download outlives the request: its context depends on nothing but its own cancel.
    const auto k = zaklad::Kontext::SoZrusenim(zaklad::Kontext::Pozadie());
    // The state is reset before the thread starts and under the lock, so the new task's first
    // progress report cannot be overwritten by these zeros.
    stav_.bezi = true;
    stav_.stiahnute = 0;
    stav_.celkom = najdene->Velkost;
    stav_.chyba.clear();
    stav_.zrus = [k] { k.Zrus(); };
    // The task of the last download has set its final state already and only returns.
    skonceny = std::move(uloha_);
    // The old thread has to be moved out first, since assigning to a joinable std::thread ends the
    // program. The source and the release are captured by value because z dies with this request.
    uloha_ = std::thread([this, k, zdroj = z->zdroj, v = *najdene] { stiahniAplikaciu(k, zdroj, v); });
  }
  if (skonceny.joinable()) skonceny.join();
  JsonBezUlozenia(o, 202, json{{"ok", true}});
}

void Uvitanie::koniecStahovania(std::string chyba) {
  std::lock_guard z(stav_.mu);
  stav_.bezi = false;
  stav_.chyba = std::move(chyba);
}

void Uvitanie::stiahniAplikaciu(const zaklad::Kontext& k, const std::string& zdroj,
                                const vydania::Vydanie& v) {
  const auto priebeh = [this](std::int64_t stiahnute, std::int64_t celkom) {
    std::lock_guard z(stav_.mu);
    stav_.stiahnute = stiahnute;
    stav_.celkom = celkom;
  };
  std::optional<Chyba> posledna;
  for (const auto& priecinok : vitanie_.Adresare) {
    auto cesta = vydania::Stiahni(k, zdroj, priecinok, priebeh, v);
    // A cancel ends the whole task; trying the next folder would start the download again against
    // the user's wish.
    if (!cesta && cesta.error().Je<zaklad::Zrusenie>()) {
      koniecStahovania("sťahovanie zrušené");
      return;
    }
    if (cesta) {
      // A stored file that fails to load stays on disk.
      auto ok = server_.nacitajAplikaciu(*cesta);
      // The end is reported only after the load, so "bezi" stays true while the viewer is being
      // installed.
      koniecStahovania(ok ? std::string() : ok.error().Text());
      return;
    }
    posledna = cesta.error();
    // A file that does not match the signed list would not match it in another folder either.
    const std::string& t = posledna->Text();
    // The decision rests on the wording of the error, so changing those words where the error is
    // made would send the task on to the next folder.
    if (t.find("nesedí") != std::string::npos || t.find("väčší") != std::string::npos) break;
  }
  koniecStahovania(posledna ? posledna->Text() : std::string("nie je kam uložiť aplikáciu"));
}

Vysledok<std::string> Uvitanie::prijmiSubor(const http::Poziadavka& p) {
  auto dekodovane = dekodujMeno(p.hlavicky.Hodnota("X-Meno"));
  if (!dekodovane) return Zlyhanie(dekodovane.error());
  const std::string meno = poslednyPrvok(*dekodovane);
  if (!platneMenoSuboru(meno)) {
    return Zlyhanie(zaklad::Chybaf("vyber súbor .zvc aplikácie (Zorvan3D_<Edícia>_<číslo>.zvc), nie {}",
                                   zaklad::Q(meno)));
  }
  std::optional<Chyba> posledna;
  for (const auto& priecinok : vitanie_.Adresare) {
    // Failing to create the folder or the temporary file moves on to the next folder, which is
    // possible because nothing of the body has been read yet.
    if (auto ok = zaklad::VytvorPriecinky(priecinok, 0755); !ok) {
      posledna = ok.error();
      continue;
    }
    auto docasny = docasnySubor(priecinok, meno);
    if (!docasny) {
      posledna = docasny.error();
      continue;
    }
    auto [fd, cesta] = *docasny;
    auto kopia = kopirujTelo(p, fd, cesta);
    // A close error counts only when the copy succeeded, so the first failure is the one reported.
    if (::close(fd) != 0 && kopia) kopia = Zlyhanie(zaklad::ChybaCesty("close", cesta, errno));
    if (!kopia) {
      ::unlink(cesta.c_str());
      // From here on a failure ends the upload: the body has been consumed and cannot be copied
      // into another folder.
      return Zlyhanie(kopia.error());
    }
    // The content is checked under the temporary name, so a refused file does not replace an
    // application already stored as meno.
    if (!RozpoznajAplikaciu(cesta)) {
      ::unlink(cesta.c_str());
      return Zlyhanie(zaklad::Chybaf(
          "{} nie je aplikácia Zorvan3D (zákazka alebo iný súbor) — vyber Zorvan3D_<Edícia>_<číslo>.zvc", meno));
    }
    const std::string ciel = (fs::path(priecinok) / meno).string();
    if (::rename(cesta.c_str(), ciel.c_str()) != 0) {
      // The error is built before the unlink, which could change errno.
      auto c = zaklad::ChybaOS("rename " + cesta + " " + ciel, errno);
      ::unlink(cesta.c_str());
      return Zlyhanie(c);
    }
    // The file already has its final name, so it stays in the folder even when loading fails.
    if (auto ok = server_.nacitajAplikaciu(ciel); !ok) return Zlyhanie(ok.error());
    return server_.startURL();
  }
  return Zlyhanie(zaklad::Chybaf("aplikáciu nie je kam uložiť: {}", posledna ? posledna->Text() : std::string()));
}

}  // namespace viewsrv
