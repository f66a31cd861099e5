/*
 * Reads the schema script as plain text with regular expressions, in two separate ways.
 * ParsujPolitiku walks it line by line and holds "-- api:" markers until the CREATE TABLE line
 * they belong to; its outcome for the embedded script sits in one function-local static, which
 * InicializujPolitiku reports on and PolitikaZapisu hands out. ParsujSchemu takes the version
 * first, then strips the comments and searches what is left for whole statements. The patterns fit
 * the layout of the script and are no general SQL parser, so a change of style in the script may
 * need a change here.
 */
#include "zvpsrv/politika.h"

#include "zaklad/text.h"

#include <string>
#include <vector>

#include <re2/re2.h>

namespace zvpsrv {

namespace {

std::string_view orez(std::string_view s) { return zaklad::Orez(s); }

std::string velkymi(std::string_view s) {
  std::string v(s);
  for (char& c : v) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return v;
}

std::string_view sv(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

// Every non-overlapping match of `re` in `text`, each as group 0 followed by the groups.
std::vector<std::vector<std::string_view>> vsetkyZhody(const RE2& re, std::string_view text) {
  // The views point into `text`, so the caller must keep it alive and unchanged while using them.
  // A group that took no part in the match comes out as an empty view.
  std::vector<std::vector<std::string_view>> vysledok;
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> g(static_cast<size_t>(n));
  re2::StringPiece cely(text.data(), text.size());
  size_t poz = 0;
  while (poz <= text.size() &&
         re.Match(cely, poz, text.size(), RE2::UNANCHORED, g.data(), n)) {
    std::vector<std::string_view> zhoda;
    zhoda.reserve(g.size());
    for (const auto& p : g) zhoda.push_back(sv(p));
    vysledok.push_back(std::move(zhoda));
    size_t koniec = static_cast<size_t>(g[0].data() - text.data()) + g[0].size();
    // An empty match has to move on by one byte, or the same one would be found forever: an empty
    // match at 5 continues from 6, a match over 5..7 from 8.
    poz = g[0].empty() ? koniec + 1 : koniec;
  }
  return vysledok;
}

// The expressions the script's conventions are written for, compiled once.
struct Vyrazy {
  const RE2 reVerzia{R"((?m)^--\s*schema_version:\s*(\S+))"};
  const RE2 reMarker{R"(^--\s*api:\s*(\w+)(.*)$)"};
  // Case-sensitive, with exactly one space between the words; it is tried on a trimmed line, so
  // indentation does not matter.
  const RE2 reZaciatokTabulky{R"(^CREATE TABLE (\w+))"};
  const RE2 reVazba{R"(^(\w+)\s*->\s*(\w+)$)"};
  const RE2 reSlovo{R"(^\w+$)"};
  // "(?s)" lets the body run over line ends, and the lazy group stops at the first ");". The
  // closing parenthesis of a column's CHECK (...) does not end it, because a comma or another
  // parenthesis follows there.
  const RE2 reTabulka{R"((?s)CREATE TABLE (\w+)\s*\((.*?)\);)"};
  const RE2 reIndex{R"(CREATE\s+(?:UNIQUE\s+)?INDEX\s+(?:IF NOT EXISTS\s+)?(\w+)[^;]*;)"};
  const RE2 reKomentar{R"(--[^\n]*)"};
  const RE2 reRegistracia{
      R"((?s)INSERT INTO (gpkg_contents|gpkg_geometry_columns)\s*(\([^)]*\))?\s*VALUES\s*(.*?);)"};
  // Quoted strings are consumed whole, so ('a(b)', 1) is one tuple although it has parentheses
  // inside the quotes.
  const RE2 reNtica{R"(\((?:[^()']|'[^']*')*\))"};
  const RE2 reSlovoVUvodzovkach{R"('(\w+)')"};
};
const Vyrazy& vyrazy() {
  static const Vyrazy v;
  return v;
}

// Tells a table constraint from a column by the first word of its piece, in either letter case.
bool jeObmedzenie(std::string_view slovo) {
  const std::string v = velkymi(slovo);
  return v == "PRIMARY" || v == "FOREIGN" || v == "UNIQUE" || v == "CHECK" || v == "CONSTRAINT";
}

// A marker waiting for its table; the line number serves the error messages.
struct Marker {
  std::string druh;
  std::string zvysok;
  int riadok = 0;
};

}  // namespace

std::string verziaSkriptu(std::string_view skript) {
  re2::StringPiece verzia;
  const re2::StringPiece text(skript.data(), skript.size());
  if (!RE2::PartialMatch(text, vyrazy().reVerzia, &verzia)) {
    return {};
  }
  return std::string(sv(verzia));
}

std::vector<std::string> rozdelStlpce(std::string_view text) {
  std::vector<std::string> kusy;
  // Only commas at depth 0 split: "a INTEGER, b TEXT CHECK (b IN ('x','y')), c REAL" gives three
  // pieces, since the comma between 'x' and 'y' lies at depth 2.
  int hlbka = 0;
  std::string kus;
  // Bytewise is the same as by code points here: "(", ")" and "," never occur inside a UTF-8
  // sequence.
  for (char c : text) {
    if (c == '(') {
      ++hlbka;
    } else if (c == ')') {
      --hlbka;
    } else if (c == ',' && hlbka == 0) {
      kusy.emplace_back(orez(kus));
      kus.clear();
      continue;
    }
    kus.push_back(c);
  }
  // "a,,b" gives "a", "" and "b", while "a," gives just "a".
  if (auto posledny = orez(kus); !posledny.empty()) kusy.emplace_back(posledny);
  return kusy;
}

Vysledok<Politika> ParsujPolitiku(std::string_view skript) {
  Politika p;
  std::vector<Marker> cakajuce;
  int cislo = 0;
  size_t zac = 0;
  // With <= the text after the last newline is read too; at the end of the script zac becomes size
  // + 1, which stops the loop.
  while (zac <= skript.size()) {
    size_t kon = skript.find('\n', zac);
    if (kon == std::string_view::npos) kon = skript.size();
    std::string_view riadok = orez(skript.substr(zac, kon - zac));
    ++cislo;
    zac = kon + 1;

    re2::StringPiece r(riadok.data(), riadok.size());
    re2::StringPiece druh, zvysok, tabulka;
    if (RE2::PartialMatch(r, vyrazy().reMarker, &druh, &zvysok)) {
      cakajuce.push_back(Marker{zaklad::MalePismena(sv(druh)), std::string(orez(sv(zvysok))), cislo});
      continue;
    }
    // Other lines leave the waiting markers in place, so blank lines and ordinary comments may
    // stand between a marker and its table.
    if (!RE2::PartialMatch(r, vyrazy().reZaciatokTabulky, &tabulka)) continue;
    const std::string t(sv(tabulka));
    for (const Marker& m : cakajuce) {
      if (m.druh == "blob") {
        if (!RE2::PartialMatch(m.zvysok, vyrazy().reSlovo)) {
          return zaklad::Zlyhanie(
              zaklad::Chybaf("schema.sql:{}: 'api: blob' čaká meno stĺpca", m.riadok));
        }
        p.Bloby.insert(t + "." + m.zvysok);
      } else if (m.druh == "write") {
        p.Zapisovatelne.insert(t);
      } else if (m.druh == "cascade" || m.druh == "nulluj") {
        std::string fk, rodic;
        if (!RE2::PartialMatch(m.zvysok, vyrazy().reVazba, &fk, &rodic)) {
          return zaklad::Zlyhanie(zaklad::Chybaf("schema.sql:{}: 'api: {}' čaká '<fk> -> <rodic>'",
                                                 m.riadok, m.druh));
        }
        auto& mapa = m.druh == "cascade" ? p.Kaskady : p.Nulovania;
        // Filed under the parent: "-- api: cascade rodic_id -> rodic" above CREATE TABLE dieta
        // adds {dieta, rodic_id} to Kaskady["rodic"].
        mapa[rodic].push_back(Vazba{t, fk});
      } else {
        return zaklad::Zlyhanie(
            zaklad::Chybaf("schema.sql:{}: neznámy marker 'api: {}'", m.riadok, m.druh));
      }
    }
    cakajuce.clear();
  }
  // Markers still waiting after the last line belong to no table; failing here keeps a misplaced
  // one from being dropped silently.
  if (!cakajuce.empty()) {
    return zaklad::Zlyhanie(zaklad::Chybaf("schema.sql:{}: marker 'api:' bez CREATE TABLE za ním",
                                           cakajuce.front().riadok));
  }
  return p;
}

namespace {
const Vysledok<Politika>& politikaProcesu() {
  static const Vysledok<Politika> p = ParsujPolitiku(SchemaSkript());
  return p;
}
}  // namespace

Vysledok<void> InicializujPolitiku() {
  const auto& p = politikaProcesu();
  if (!p) return zaklad::Zlyhanie(p.error());
  return {};
}

const Politika& PolitikaZapisu() {
  // Static, because the function returns a reference that must outlive the call.
  static const Politika prazdna;
  const auto& p = politikaProcesu();
  return p ? *p : prazdna;
}

Vysledok<Schema> ParsujSchemu(std::string_view skript) {
  Schema s;
  s.Verzia = verziaSkriptu(skript);
  if (s.Verzia.empty()) {
    return zaklad::Zlyhanie(zaklad::Chyba("schema.sql: chýba riadok '-- schema_version: N'"));
  }

  std::string text(skript);
  // Without this, commas, parentheses and semicolons inside comments would be taken for SQL by the
  // searches below.
  RE2::GlobalReplace(&text, vyrazy().reKomentar, "");

  for (const auto& z : vsetkyZhody(vyrazy().reTabulka, text)) {
    Tabulka t;
    for (const std::string& kus : rozdelStlpce(z[2])) {
      if (kus.empty()) continue;
      std::string_view w = kus;
      w = w.substr(0, w.find_first_of(zaklad::kMedzeryAscii));
      if (jeObmedzenie(w)) continue;
      const std::string meno(w);
      t.Stlpce[meno] = kus;
      t.Poradie.push_back(meno);
    }
    t.Create = std::string(z[0]);
    const std::string meno(z[1]);
    s.Tabulky[meno] = std::move(t);
    s.PoradieTabuliek.push_back(meno);
  }

  for (const auto& z : vsetkyZhody(vyrazy().reIndex, text)) s.Indexy[std::string(z[1])] = z[0];

  for (const auto& z : vsetkyZhody(vyrazy().reRegistracia, text)) {
    const std::string_view g = z[1], l = z[2];
    // An INSERT with several tuples becomes one single-row INSERT per tuple, so that an upgrade
    // can add just the rows a file lacks.
    for (const auto& n : vsetkyZhody(vyrazy().reNtica, z[3])) {
      std::vector<std::string_view> slova;
      for (const auto& q : vsetkyZhody(vyrazy().reSlovoVUvodzovkach, n[0])) slova.push_back(q[1]);
      if (slova.empty()) continue;
      GpkgRiadok r;
      r.Gpkg = g;
      // Position among the quoted words decides the meaning: ('body', 'geom', 'POINT', 5514, 0, 0)
      // gives Tabulka "body" and, for gpkg_geometry_columns, Typ "POINT".
      r.Tabulka = slova[0];
      if (g == "gpkg_geometry_columns" && slova.size() >= 3) r.Typ = slova[2];
      r.Insert = "INSERT INTO " + r.Gpkg + " " + std::string(l) + " VALUES " + std::string(n[0]);
      s.Gpkg.push_back(std::move(r));
    }
  }
  return s;
}

}  // namespace zvpsrv
