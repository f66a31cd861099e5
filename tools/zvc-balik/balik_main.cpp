// zvc-balik: packs files and folders into a .zvc container, or lists and verifies one.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zaklad/citovanie.h"
#include "zvc-balik/balenie.h"
#include "zvcread/reader.h"

namespace {

// Command line of the container packer. main turns the arguments into packing options, an output
// path and a list of inputs, or into the path of a container to inspect. For packing, the inputs
// are first expanded into single files and then written out in one call; for listing, vypis opens
// the container, prints its header and catalog and tries to read each payload. The exit status is
// 2 for a wrong command line, 1 when the work itself fails and 0 otherwise.
constexpr const char* kPouzitie =
    "použitie:\n"
    "  zvc-balik [voľby] -o VÝSTUP.zvc CESTA...\n"
    "      priečinok sa zabalí celý (cesty relatívne k nemu), súbor pod svojím menom\n"
    "    --projekt UUID        UUID projektu (predvolené: nové náhodné)\n"
    "    --autor UUID          UUID autora (predvolené: samé nuly)\n"
    "    --meta kluc=hodnota   záznam tabuľky meta, dá sa opakovať\n"
    "    --predpona PREDPONA   predpona cesty každého súboru (napr. \"_viewer/\")\n"
    "    --kompresia auto|zstd|none   (predvolené auto)\n"
    "  zvc-balik --list SÚBOR.zvc\n"
    "      vypíše hlavičku a katalóg a overí každý payload\n";

int zlePouzitie(const std::string& sprava) {
  std::fprintf(stderr, "zvc-balik: %s\n%s", sprava.c_str(), kPouzitie);
  return 2;
}

// Keeps going after a bad payload so that one run reports each of them; the count kept in zle then
// turns the exit status into 1.
int vypis(const std::string& cesta) {
  auto c = zvcread::Open(cesta);
  if (!c) {
    std::fprintf(stderr, "zvc-balik: %s\n", c.error().Text().c_str());
    return 1;
  }
  const auto& h = c->Header;
  // The catalog sits between the payload area and the footer, so its size is the file size less
  // the footer and the catalog's offset.
  fmt::print("súbor: {}\nveľkosť: {} B\nverzia: {}.{}\nprojekt: {}\nautor: {}\nvytvorené: {}\n"
             "katalóg: ofset {}, {} B\n",
             cesta, c->FileSize, h.Major, h.Minor, zaklad::Q(h.ProjektUUID), zaklad::Q(h.AutorUUID),
             h.CreatedTS, c->SqliteOff, c->FileSize - zvc::VelkostPaty - c->SqliteOff);
  fmt::print("meta: {} záznamov\n", c->Meta.size());
  for (const auto& [k, v] : c->Meta) fmt::print("  {} = {}\n", zaklad::Q(k), zaklad::Q(v));
  fmt::print("payloady: {}\n", c->Rows.size());
  fmt::print("  {:>5} {:<10} {:>12} {:>12} {:>10}  {}\n", "id", "kompresia", "dĺžka", "dĺžka_raw",
             "stav", "cesta");
  int zle = 0;
  for (const auto& r : c->Rows) {
    // Reading the payload is the check itself: the content is not used, only whether GetFile
    // succeeded.
    auto obsah = c->GetFile(r);
    // The decoded length is optional in a row; a dash keeps the column filled when it is absent.
    std::string raw = r.DlzkaRaw ? std::to_string(*r.DlzkaRaw) : "-";
    fmt::print("  {:>5} {:<10} {:>12} {:>12} {:>10}  {} ({})\n", r.ID, zaklad::Q(r.Compression), r.Dlzka,
               raw, obsah ? "ok" : "CHYBA", zaklad::Q(r.Cesta), r.MimeTyp);
    if (!obsah) {
      ++zle;
      fmt::print("        {}\n", obsah.error().Text());
    }
  }
  if (zle > 0) {
    std::fprintf(stderr, "zvc-balik: %d poškodených payloadov\n", zle);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zvcbalik::Moznosti m;
  std::string vystup, zoznam;
  std::vector<std::string> cesty;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--") {
      // Everything after "--" is a path, even when it starts with a dash; the + 1 skips the "--"
      // itself.
      cesty.insert(cesty.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // An empty argument and a lone "-" also count as paths.
    if (a.size() < 2 || a[0] != '-') {
      cesty.push_back(a);
      continue;
    }
    // "--volba hodnota", "--volba=hodnota" and the one-dash forms are all accepted.
    std::string meno = a.substr(a.starts_with("--") ? 2 : 1);
    std::optional<std::string> hodnota;
    // Only the first "=" splits, so "--meta=a=b=c" gives the option "meta" with "a=b=c", which is
    // later split again into key "a" and value "b=c".
    if (auto eq = meno.find('='); eq != std::string::npos) {
      hodnota = meno.substr(eq + 1);
      meno.resize(eq);
    }
    // Tested before a value is demanded, so that "-h" works as the last argument.
    if (meno == "h" || meno == "help") {
      std::fputs(kPouzitie, stdout);
      return 0;
    }
    // The next argument is taken whatever it looks like, and ++i keeps the loop from reading it
    // again.
    if (!hodnota) {
      if (i + 1 >= args.size()) return zlePouzitie("voľba -" + meno + " potrebuje hodnotu");
      hodnota = args[++i];
    }
    if (meno == "o") {
      vystup = *hodnota;
    } else if (meno == "list") {
      zoznam = *hodnota;
    } else if (meno == "projekt") {
      m.projekt = *hodnota;
    } else if (meno == "autor") {
      m.autor = *hodnota;
    } else if (meno == "predpona") {
      m.predpona = *hodnota;
    } else if (meno == "meta") {
      auto eq = hodnota->find('=');
      if (eq == std::string::npos) return zlePouzitie("--meta čaká kluc=hodnota, dostal " + zaklad::Q(*hodnota));
      m.meta.emplace_back(hodnota->substr(0, eq), hodnota->substr(eq + 1));
    } else if (meno == "kompresia") {
      auto k = zvcbalik::KompresiaZTextu(*hodnota);
      if (!k) return zlePouzitie("neznáma kompresia " + zaklad::Q(*hodnota));
      m.kompresia = *k;
    } else {
      return zlePouzitie("neznáma voľba " + zaklad::Q(a));
    }
  }

  // An empty --list value counts as not given.
  if (!zoznam.empty()) {
    if (!vystup.empty() || !cesty.empty()) return zlePouzitie("--list sa nekombinuje s balením");
    return vypis(zoznam);
  }
  if (vystup.empty()) return zlePouzitie("chýba -o VÝSTUP.zvc");
  if (cesty.empty()) return zlePouzitie("chýba čo zabaliť");
  // Empty means that the default applies, so only a given UUID is checked, before any input is
  // touched.
  for (const std::string* u : {&m.projekt, &m.autor}) {
    if (!u->empty() && !zvcbalik::JeUUID(*u)) return zlePouzitie("neplatné UUID " + zaklad::Q(*u));
  }

  // The output path is passed along so that an earlier container inside a packed folder is not
  // collected as input.
  auto vstupy = zvcbalik::Zozbieraj(cesty, vystup);
  if (!vstupy) {
    std::fprintf(stderr, "zvc-balik: %s\n", vstupy.error().Text().c_str());
    return 1;
  }
  if (auto r = zvcbalik::Zabal(vystup, m, *vstupy); !r) {
    std::fprintf(stderr, "zvc-balik: %s\n", r.error().Text().c_str());
    return 1;
  }
  return 0;
}
