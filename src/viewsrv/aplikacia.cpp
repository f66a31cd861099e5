/*
 * Finds viewer applications packed as container files, ranks them and loads one into memory for
 * the server. The search filters a folder's entries by file name, opens those that fit to read
 * their version, variant and edition, and sorts the accepted ones best first. Loading decodes a
 * whole container, or the "_viewer/" part of the first project's first file, into a map from path
 * to content. Both loading routes end in prijmiViewer, which checks the map, derives the version
 * and product texts and installs everything together.
 */
#include "viewsrv/aplikacia.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

#include "viewsrv/server.h"
#include "zaklad/json.h"
#include "zvcread/reader.h"
#include "zvcread/view.h"
#include "zaklad/text.h"

namespace viewsrv {

namespace fs = std::filesystem;

namespace {

// One part of a version number: digits with an optional sign, no leading zero, within int64,
// not negative.
std::optional<std::int64_t> castCisla(std::string_view s) {
  // "0" alone passes, "07" is refused.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  auto n = zaklad::CeleCislo(s);
  if (!n || *n < 0) return std::nullopt;
  return *n;
}

std::string menoSuboru(const std::string& cesta) { return fs::path(cesta).filename().string(); }

// "_build.json": the version number and the build variant.
struct Zostavenie {
  std::string cislo;
  std::string variant;
};
// "zostava.json": the edition identifier and the product name.
struct Zostava {
  std::string id;
  std::string nazov;
};

// Reads the named text members of a JSON object the lenient way: keys matched regardless of
// letter case, unknown keys ignored. nullopt when the content is no JSON or a member has the
// wrong type; a content that is not an object leaves every member empty.
template <std::size_t N>
std::optional<std::array<std::string, N>> citajTexty(std::string_view obsah,
                                                     const std::array<std::string_view, N>& mena) {
  auto j = zaklad::DekodujJson(bezBOM(obsah));
  if (!j) return std::nullopt;
  std::array<std::string, N> hodnoty;
  for (std::size_t i = 0; i < N; ++i) {
    // Two levels of result: a failed outer one means a wrong type and rejects the whole content,
    // while an empty inner one means the member is absent and leaves "" in its place.
    auto h = zaklad::PoleText(*j, mena[i]);
    if (!h) return std::nullopt;
    if (*h) hodnoty[i] = std::move(**h);
  }
  return hodnoty;
}

std::optional<Zostavenie> citajZostavenie(std::string_view obsah) {
  // The order of the names fixes the positions in the array, so it must match the order of the
  // fields filled below.
  auto t = citajTexty<2>(obsah, {"cislo", "variant"});
  if (!t) return std::nullopt;
  return Zostavenie{std::move((*t)[0]), std::move((*t)[1])};
}

std::optional<Zostava> citajZostavu(std::string_view obsah) {
  auto t = citajTexty<2>(obsah, {"id", "nazov"});
  if (!t) return std::nullopt;
  return Zostava{std::move((*t)[0]), std::move((*t)[1])};
}

}  // namespace

std::string_view bezBOM(std::string_view obsah) {
  if (obsah.size() > 2 && obsah.starts_with("\xEF\xBB\xBF")) obsah.remove_prefix(3);
  return obsah;
}

// Only a container that opens and has an "index.html" row counts as an application. Metadata that
// is missing or cannot be read does not reject it; the fields concerned just keep their defaults.
std::optional<Aplikacia> RozpoznajAplikaciu(const std::string& cesta) {
  auto c = zvcread::Open(cesta);
  if (!c) return std::nullopt;
  Aplikacia a;
  a.Cesta = cesta;
  bool index = false;
  for (const auto& r : c->Rows) {
    if (r.Cesta == "index.html") {
      index = true;
    } else if (r.Cesta == "_build.json") {
      auto obsah = c->GetFile(r);
      if (!obsah) continue;
      auto z = citajZostavenie(*obsah);
      // The variant is taken only together with a number that parses, so a "dev" mark beside a
      // malformed number has no effect on the ranking.
      if (z && ParsujCislo(z->cislo)) {
        a.Cislo = std::move(z->cislo);
        a.Variant = std::move(z->variant);
      }
    } else if (r.Cesta == "zostava.json") {
      auto obsah = c->GetFile(r);
      if (!obsah) continue;
      // The edition is stored under its older identifier because rankEdicie knows only those:
      // "plny" becomes "full" and ranks 3.
      if (auto z = citajZostavu(*obsah)) a.Edicia = StareIdEdicie(z->id);
    }
  }
  if (!index) return std::nullopt;
  return a;
}

bool menoKandidata(std::string_view meno) {
  // The patterns must stay in lower case, since the name is lowered before matching:
  // "Viewer-2.ZVC" fits the last one, "viewer.zvc" fits none.
  static constexpr const char* kVzory[] = {"zorvan3d_*.zvc", "zu_rezero.zvc", "viewer-*.zvc"};
  std::string male = zaklad::MalePismena(meno);
  return std::any_of(std::begin(kVzory), std::end(kVzory),
                     [&](const char* vzor) { return ::fnmatch(vzor, male.c_str(), 0) == 0; });
}

// Accepts exactly three parts with the middle one from 1 to 53: "2024.12.3" gives {2024, 12, 3},
// while "2024.12" and "2024.54.1" give nullopt.
std::optional<std::array<std::int64_t, 3>> ParsujCislo(std::string_view text) {
  text = zaklad::OrezMedzery(text);
  std::array<std::int64_t, 3> cisla{};
  std::size_t i = 0;
  for (;;) {
    std::size_t bodka = text.find('.');
    std::string_view cast = text.substr(0, bodka);
    if (i == cisla.size()) return std::nullopt;
    auto n = castCisla(cast);
    if (!n) return std::nullopt;
    cisla[i++] = *n;
    if (bodka == std::string_view::npos) break;
    text.remove_prefix(bodka + 1);
  }
  if (i != cisla.size() || cisla[1] < 1 || cisla[1] > 53) return std::nullopt;
  return cisla;
}

// Only the sign and zero matter to the caller. Parts compare as numbers, so "2024.10.1" against
// "2024.9.5" gives 10 - 9 = 1, although it sorts lower as text. A text that does not parse ranks
// below one that does, and two such texts are equal.
std::int64_t PorovnajCisla(std::string_view a, std::string_view b) {
  auto x = ParsujCislo(a);
  auto y = ParsujCislo(b);
  if (!x && !y) return 0;
  if (!x) return -1;
  if (!y) return 1;
  for (std::size_t i = 0; i < x->size(); ++i) {
    // Both numbers are non-negative, so the difference cannot overflow.
    if ((*x)[i] != (*y)[i]) return (*x)[i] - (*y)[i];
  }
  return 0;
}

std::string StareIdEdicie(std::string_view id) {
  if (id == "plny") return "full";
  if (id == "klient") return "pro";
  if (id == "zaklad") return "viewer";
  return std::string(id);
}

int rankEdicie(std::string_view edicia) {
  if (edicia == "full") return 3;
  if (edicia == "pro") return 2;
  if (edicia == "viewer") return 1;
  return 0;
}

// True when `a` belongs before `b`: higher number, then "dev" before other variants, then higher
// edition rank, then the file name in ascending order. It has to remain a strict ordering, false
// for equal items, because the sort in NajdiAplikacie relies on it.
bool lepsia(const Aplikacia& a, const Aplikacia& b) {
  if (auto d = PorovnajCisla(a.Cislo, b.Cislo); d != 0) return d > 0;
  bool devA = a.Variant == "dev", devB = b.Variant == "dev";
  if (devA != devB) return devA;
  if (int ra = rankEdicie(a.Edicia), rb = rankEdicie(b.Edicia); ra != rb) return ra > rb;
  return menoSuboru(a.Cesta) < menoSuboru(b.Cesta);
}

std::vector<Aplikacia> NajdiAplikacie(const std::vector<std::string>& priecinky) {
  std::vector<Aplikacia> vysledok;
  for (const auto& priecinok : priecinky) {
    // Entries read before a listing error still count; the error itself does not.
    std::vector<fs::directory_entry> polozky;
    std::error_code ec;
    // A folder that cannot be opened sets ec at once, so it adds no entries and the search goes on
    // with the next one.
    for (fs::directory_iterator it(priecinok, ec), koniec; !ec && it != koniec; it.increment(ec)) {
      polozky.push_back(*it);
    }
    std::sort(polozky.begin(), polozky.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& p : polozky) {
      std::error_code ec2;
      // symlink_status does not follow links, so a link to a file remains a candidate. When the
      // status cannot be read the entry is not skipped here either; its name and the attempt to
      // open it decide.
      if (p.symlink_status(ec2).type() == fs::file_type::directory) continue;
      if (!menoKandidata(p.path().filename().string())) continue;
      auto cesta = (fs::path(priecinok) / p.path().filename()).lexically_normal().string();
      if (auto a = RozpoznajAplikaciu(cesta)) vysledok.push_back(std::move(*a));
    }
  }
  // Files of the same name that tie in everything else keep the order of `priecinky`, so the
  // earlier folder wins.
  std::stable_sort(vysledok.begin(), vysledok.end(), lepsia);
  return vysledok;
}

// The program's own folder comes first, which decides complete ties only: a higher version in one
// of DalsieAdresare still wins. Returns "" when nothing is found.
std::string najdiViewerVedla(const std::string& exeDir) {
  std::vector<std::string> priecinky{exeDir};
  priecinky.insert(priecinky.end(), DalsieAdresare.begin(), DalsieAdresare.end());
  auto najdene = NajdiAplikacie(priecinky);
  return najdene.empty() ? std::string() : najdene.front().Cesta;
}

// ---- loading -----------------------------------------------------------------------------------

Vysledok<void> Server::NacitajViewer(std::shared_ptr<const zvcread::Zdroj> zdroj,
                                     std::int64_t velkost, const std::string& meno) {
  auto c = zvcread::OpenReaderAt(std::move(zdroj), velkost);
  if (!c) return zaklad::Zlyhanie(zaklad::Obalf(c.error(), "viewer kontajner {}: {}", meno, c.error()));
  std::map<std::string, std::string> subory;
  zvcread::Rozpocet rozpocet;  // the whole application, decoded, within its limit
  for (const auto& r : c->Rows) {
    // One budget is shared by all rows, so it limits their sum. A single row that fails ends the
    // load before anything is installed, and the viewer loaded earlier stays.
    auto obsah = c->GetFile(r, rozpocet);
    if (!obsah) {
      return zaklad::Zlyhanie(
          zaklad::Obalf(obsah.error(), "viewer kontajner {}, {}: {}", meno, r.Cesta, obsah.error()));
    }
    subory.insert_or_assign(r.Cesta, std::move(*obsah));
  }
  return prijmiViewer(std::move(subory), meno);
}

// False means there is nothing to load: no project, no part, or no rows under "_viewer/". An error
// means that the part did not open, a row did not decode or prijmiViewer refused the files.
Vysledok<bool> Server::NacitajViewerZoZakazky() {
  if (projekty_.empty() || projekty_.front().Casti.empty()) return false;
  const std::string& meno = projekty_.front().Casti.front();
  auto v = zvcread::OpenView((fs::path(dataDir_) / meno).string(), true);
  if (!v) return zaklad::Zlyhanie(zaklad::Obalf(v.error(), "{}: {}", meno, v.error()));
  constexpr std::string_view kPredpona = "_viewer/";
  auto riadky = v->view.Rows(kPredpona);
  if (riadky.empty()) return false;
  std::map<std::string, std::string> subory;
  zvcread::Rozpocet rozpocet;
  for (const auto& r : riadky) {
    auto obsah = v->view.GetFile(r.Cesta, rozpocet);
    if (!obsah) {
      return zaklad::Zlyhanie(
          zaklad::Obalf(obsah.error(), "{}, {}: {}", meno, r.Cesta, obsah.error()));
    }
    // "_viewer/index.html" is stored as "index.html", the form in which prijmiViewer looks files
    // up.
    subory.insert_or_assign(r.Cesta.substr(kPredpona.size()), std::move(*obsah));
  }
  if (auto ok = prijmiViewer(std::move(subory), meno); !ok) return zaklad::Zlyhanie(ok.error());
  return true;
}

Vysledok<void> Server::prijmiViewer(std::map<std::string, std::string> subory,
                                    const std::string& meno) {
  if (!subory.contains("index.html")) {
    return zaklad::Zlyhanie(zaklad::Chybaf("viewer kontajner {} neobsahuje index.html", meno));
  }
  // The texts are derived before the lock is taken; the installed map is never changed again,
  // so readers that hold the old one keep a consistent view.
  std::string verzia;
  if (auto b = subory.find("_build.json"); b != subory.end()) {
    if (auto z = citajZostavenie(b->second); z && !z->cislo.empty()) {
      // "2024.12.3" with the variant "dev" is shown as "2024.12.3 · dev". The number is display
      // text here, so it need not pass ParsujCislo.
      verzia = z->variant == "dev" ? z->cislo + " \u00b7 dev" : z->cislo;
    }
  }
  // Reached with an empty text when "_build.json" is absent, malformed or has no number. If
  // "_verzia.txt" is absent too, the version stays empty and the load still succeeds.
  if (verzia.empty()) {
    if (auto t = subory.find("_verzia.txt"); t != subory.end()) {
      verzia = zaklad::OrezMedzery(bezBOM(t->second));
    }
  }
  std::string produkt;
  if (auto z = subory.find("zostava.json"); z != subory.end()) {
    if (auto zs = citajZostavu(z->second)) produkt = zaklad::OrezMedzery(zs->nazov);
  }
  // The map is moved only now because the lookups above still read from it.
  viewer_.Nastav(std::make_shared<const NacitanyViewer::Subory>(std::move(subory)),
                 std::move(verzia), std::move(produkt));
  return {};
}

Vysledok<void> Server::nacitajAplikaciu(const std::string& cesta) {
  auto zdroj = zvcread::SuborovyZdroj::Otvor(cesta);
  if (!zdroj) return zaklad::Zlyhanie(zdroj.error());
  auto velkost = (*zdroj)->Velkost();
  if (!velkost) return zaklad::Zlyhanie(velkost.error());
  std::string meno = menoSuboru(cesta);
  // Returning here on failure leaves the recorded application name and the title as they were,
  // matching the viewer that is still installed.
  if (auto ok = NacitajViewer(*zdroj, *velkost, meno); !ok) return ok;
  viewer_.NastavAplikaciu(meno);
  // Both the welcome part and its callback are optional. Titulok() is called after the new viewer
  // and its name are set.
  if (vitanie_ && vitanie_->Nastavenia().PriAplikacii) vitanie_->Nastavenia().PriAplikacii(Titulok());
  return {};
}

}  // namespace viewsrv
