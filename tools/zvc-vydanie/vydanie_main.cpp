// zvc-vydanie: publishing releases. Makes the signing key pair, adds application containers to
// "vydania.json", signs it into "vydania.json.sig" and verifies a list as the program does.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "vydania/vydania.h"
#include "zaklad/json.h"
#include "zaklad/subor.h"

namespace {

namespace fs = std::filesystem;
using zaklad::Chyba;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

// Command line for release lists, split into four commands that main picks by the first argument.
// One makes an Ed25519 key pair, one measures an application container and writes its entry into
// the JSON list, one signs the list's exact bytes into a file beside it, and one verifies the two
// together. The order matters: any rewrite of the list makes the earlier signature stale, so
// signing comes last. The commands share no state but the files they read and write; rozober
// parses the options for each, and failures end with status 2 for usage and 1 for the rest.
constexpr const char* kPouzitie = R"(použitie:
  zvc-vydanie kluce -o TAJNY_KLUC
      Vytvorí pár kľúčov Ed25519. Tajný kľúč zapíše do súboru (práva 0600; existujúci
      neprepíše), verejný vypíše v tvare pre nastavenie zostavy ZV_KLUC_VYDANI.
  zvc-vydanie pridaj [--edicia E] [--nazov N] [--popis P] [--cislo C] [--url U] [--subor S]
                     VYDANIA_JSON APLIKACIA.zvc
      Pridá položku aplikácie do zoznamu (alebo nahradí položku tej istej edície); meno,
      veľkosť a sha256 vypočíta zo súboru. Edícia a číslo sú predvolene z mena súboru
      Zorvan3D_<Edícia>_<číslo>.zvc, url je meno súboru (vedľa zoznamu). Zoznam, ktorý
      neexistuje, založí. Po zmene treba zoznam znova podpísať.
  zvc-vydanie podpis -k TAJNY_KLUC VYDANIA_JSON
      Podpíše zoznam do VYDANIA_JSON.sig.
  zvc-vydanie over -p VEREJNY_KLUC VYDANIA_JSON [PODPIS]
      Overí zoznam a jeho podpis (predvolene VYDANIA_JSON.sig) ako program.
)";

int chybaPouzitia(const std::string& text) {
  std::fprintf(stderr, "%s\n%s", text.c_str(), kPouzitie);
  return 2;
}
int zlyhanie(const Chyba& c) {
  std::fprintf(stderr, "zvc-vydanie: %s\n", c.Text().c_str());
  return 1;
}

// The length macro counts the terminating NUL that libsodium writes, so the last character is cut
// off again: 32 bytes need a buffer of 45 and leave 44 characters.
std::string base64(const unsigned char* b, std::size_t n) {
  std::string s(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(s.data(), s.size(), b, n, sodium_base64_VARIANT_ORIGINAL);
  s.resize(s.size() - 1);
  return s;
}

// Options "--name value" (or "-n value") before the positional arguments.
struct Argumenty {
  // Keyed by the name that rozober's table maps the option to, without dashes; an option given
  // twice keeps its last value.
  std::map<std::string, std::string> volby;
  std::vector<std::string> ostatne;
};
// zname maps each accepted spelling to its key, so a command refuses the options of the others.
// Options and positional arguments may be mixed, a lone "-" is positional, and the value is always
// the following argument: "--url=x" is looked up whole and refused as unknown.
Vysledok<Argumenty> rozober(const std::vector<std::string>& a, const std::map<std::string, std::string>& zname) {
  Argumenty r;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() > 1 && a[i][0] == '-') {
      auto it = zname.find(a[i]);
      if (it == zname.end()) return Zlyhanie(Chyba("neznáma voľba " + a[i]));
      if (i + 1 >= a.size()) return Zlyhanie(Chyba("voľba " + a[i] + " chce hodnotu"));
      r.volby[it->second] = a[++i];
    } else {
      r.ostatne.push_back(a[i]);
    }
  }
  return r;
}

// The seed of the key pair, as the private key file holds it (Base64 and a line break).
Vysledok<std::string> citajSemienko(const std::string& cesta) {
  auto t = zaklad::CitajSubor(cesta);
  if (!t) return Zlyhanie(t.error());
  // Trailing line breaks and spaces have to go first, because the decoder below is given no set of
  // characters to ignore and would reject them.
  std::string s = *t;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  std::string seed(crypto_sign_SEEDBYTES, '\0');
  std::size_t n = 0;
  // With no end pointer passed, the decoder fails unless it consumes the whole text, and also when
  // the result exceeds the buffer. A shorter key would decode without error and leave zeros at the
  // end of seed, hence the separate check of n.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(seed.data()), seed.size(), s.data(), s.size(),
                        nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      n != crypto_sign_SEEDBYTES) {
    return Zlyhanie(Chyba(cesta + " nie je tajný kľúč zvc-vydanie"));
  }
  return seed;
}

// Only the seed is stored, since the whole pair can be derived from it again, as podpis does. The
// public key goes to stdout only after the file has been written and closed, so a printed key
// always has its private half on disk.
int kluce(const std::vector<std::string>& a) {
  auto r = rozober(a, {{"-o", "o"}});
  if (!r) return chybaPouzitia(r.error().Text());
  if (!r->volby.contains("o") || !r->ostatne.empty()) return chybaPouzitia("kluce chce -o TAJNY_KLUC");
  const std::string& cesta = r->volby["o"];
  unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  randombytes_buf(seed, sizeof seed);
  crypto_sign_seed_keypair(pk, sk, seed);
  // O_EXCL makes the open fail when the path exists, so an older private key is never overwritten.
  int fd = ::open(cesta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return zlyhanie(zaklad::ChybaCesty("open", cesta, errno));
  const std::string obsah = base64(seed, sizeof seed) + "\n";
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(sk, sizeof sk);
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600 before the
  // key is written. A short write counts as a failure.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, obsah.data(), obsah.size()) == static_cast<ssize_t>(obsah.size());
  // close stands first in the expression so that it runs even when the write has failed, and its
  // own error counts too.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    // Saved before unlink, which may change errno.
    int kod = errno;
    ::unlink(cesta.c_str());
    return zlyhanie(zaklad::ChybaCesty("write", cesta, kod));
  }
  std::printf("%s\n", base64(pk, sizeof pk).c_str());
  return 0;
}

// Size and SHA-256 of a file, read in pieces.
Vysledok<std::pair<std::int64_t, std::string>> odtlacok(const std::string& cesta) {
  // Size and hash come from the same pass over one descriptor, so both describe the same bytes.
  // Reading in 256 KiB pieces keeps memory use constant for large containers.
  int fd = ::open(cesta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Zlyhanie(zaklad::ChybaCesty("open", cesta, errno));
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  std::vector<unsigned char> buf(262144);
  std::int64_t spolu = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int kod = errno;
      ::close(fd);
      return Zlyhanie(zaklad::ChybaCesty("read", cesta, kod));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&h, buf.data(), static_cast<std::size_t>(n));
    spolu += n;
  }
  ::close(fd);
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&h, d);
  // Two digits per byte and the terminating NUL: 65 characters for the 32-byte hash.
  char hex[sizeof d * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return std::pair{spolu, std::string(hex)};
}

int pridaj(const std::vector<std::string>& a) {
  auto r = rozober(a, {{"--edicia", "edicia"}, {"--nazov", "nazov"}, {"--popis", "popis"},
                       {"--cislo", "cislo"}, {"--url", "url"}, {"--subor", "subor"}});
  if (!r) return chybaPouzitia(r.error().Text());
  if (r->ostatne.size() != 2) return chybaPouzitia("pridaj chce VYDANIA_JSON a APLIKACIA.zvc");
  const std::string& zoznamCesta = r->ostatne[0];
  const std::string& aplikacia = r->ostatne[1];
  const std::string meno = fs::path(aplikacia).filename().string();
  // The slicing of the name further down relies on this check, which also comes before the costly
  // hashing.
  if (!vydania::PlatneMenoVydania(meno)) {
    return zlyhanie(Chyba("meno " + meno + " nemá tvar Zorvan3D_<Edícia>_<číslo>.zvc (napr. Zorvan3D_pro_26.42.1.zvc)"));
  }
  auto o = odtlacok(aplikacia);
  if (!o) return zlyhanie(o.error());

  // The starting point when no list exists yet. An existing list replaces it whole, so its other
  // top-level fields survive the rewrite.
  zaklad::json zoznam = zaklad::json{{"format", 1}, {"vydania", zaklad::json::array()}};
  if (fs::exists(zoznamCesta)) {
    auto t = zaklad::CitajSubor(zoznamCesta);
    if (!t) return zlyhanie(t.error());
    auto j = zaklad::DekodujJson(*t);
    if (!j || !j->is_object()) return zlyhanie(Chyba(zoznamCesta + " nie je JSON objekt zoznamu vydaní"));
    zoznam = *j;
    // A missing or mistyped "vydania" becomes an empty array, which the loop and push_back below
    // need.
    if (!zoznam.contains("vydania") || !zoznam["vydania"].is_array()) zoznam["vydania"] = zaklad::json::array();
  }
  // Zorvan3D_<edition>_<number>.zvc
  const std::string jadro = meno.substr(9, meno.size() - 9 - 4);
  const std::size_t podciarnik = jadro.find('_');
  // A given option wins even when its value is empty; the default is used only when the option is
  // absent.
  const auto volba = [&](const std::string& k, std::string predvolena) {
    auto it = r->volby.find(k);
    return it == r->volby.end() ? predvolena : it->second;
  };
  // The edition is the key that entries are matched by, and it also feeds the default display
  // name. Overriding it does not change "meno", which stays the real file name.
  const std::string edicia = volba("edicia", jadro.substr(0, podciarnik));
  zaklad::json polozka{{"edicia", edicia},
                       {"nazov", volba("nazov", "Zorvan3D " + edicia)},
                       {"subor", volba("subor", "")},
                       {"popis", volba("popis", "")},
                       {"cislo", volba("cislo", jadro.substr(podciarnik + 1))},
                       {"meno", meno},
                       {"url", volba("url", meno)},
                       {"velkost", o->first},
                       {"sha256", o->second}};
  bool nahradene = false;
  // Replacing in place keeps the entry's position in the list; a new edition goes to the end.
  for (auto& v : zoznam["vydania"]) {
    if (v.is_object() && v.value("edicia", "") == edicia) {
      v = polozka;
      nahradene = true;
    }
  }
  if (!nahradene) zoznam["vydania"].push_back(polozka);
  // Cut to whole seconds because %S would otherwise print a fraction as well; the time is UTC, as
  // the Z says.
  zoznam["cas"] = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  if (auto ok = zaklad::ZapisAtomicky(zoznamCesta, zaklad::KodujJsonOdsadene(zoznam, 2) + "\n"); !ok) {
    return zlyhanie(ok.error());
  }
  std::fprintf(stderr, "%s: %s %s (%lld B) — zoznam treba znova podpísať\n", zoznamCesta.c_str(),
               nahradene ? "nahradená" : "pridaná", meno.c_str(), static_cast<long long>(o->first));
  return 0;
}

int podpis(const std::vector<std::string>& a) {
  auto r = rozober(a, {{"-k", "k"}});
  if (!r) return chybaPouzitia(r.error().Text());
  if (!r->volby.contains("k") || r->ostatne.size() != 1) return chybaPouzitia("podpis chce -k TAJNY_KLUC a VYDANIA_JSON");
  auto seed = citajSemienko(r->volby["k"]);
  if (!seed) return zlyhanie(seed.error());
  // Read once and kept: the same bytes are signed and then verified. The signature covers the text
  // as it stands, so even a change of whitespace in the list needs a new one.
  auto data = zaklad::CitajSubor(r->ostatne[0]);
  if (!data) return zlyhanie(data.error());
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], s[crypto_sign_BYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed->data()));
  // The seed has done its work once the pair is derived, and sk likewise after signing, so each is
  // wiped right after its last use.
  sodium_memzero(seed->data(), seed->size());
  crypto_sign_detached(s, nullptr, reinterpret_cast<const unsigned char*>(data->data()), data->size(), sk);
  sodium_memzero(sk, sizeof sk);
  if (auto ok = zaklad::ZapisAtomicky(r->ostatne[0] + ".sig", base64(s, sizeof s) + "\n"); !ok) {
    return zlyhanie(ok.error());
  }
  // The signature is checked at once against the key's public half, as the program will.
  auto over = vydania::Over(*data, base64(s, sizeof s), base64(pk, sizeof pk));
  if (!over) return zlyhanie(over.error());
  std::printf("%s.sig (verejný kľúč %s)\n", r->ostatne[0].c_str(), base64(pk, sizeof pk).c_str());
  return 0;
}

// Takes the public key as text, in the form that kluce prints, and hands the list and the
// signature to the check exactly as read from disk.
int over(const std::vector<std::string>& a) {
  auto r = rozober(a, {{"-p", "p"}});
  if (!r) return chybaPouzitia(r.error().Text());
  if (!r->volby.contains("p") || r->ostatne.empty() || r->ostatne.size() > 2) {
    return chybaPouzitia("over chce -p VEREJNY_KLUC a VYDANIA_JSON [PODPIS]");
  }
  auto data = zaklad::CitajSubor(r->ostatne[0]);
  if (!data) return zlyhanie(data.error());
  const std::string sig = r->ostatne.size() > 1 ? r->ostatne[1] : r->ostatne[0] + ".sig";
  auto podpis = zaklad::CitajSubor(sig);
  if (!podpis) return zlyhanie(podpis.error());
  auto z = vydania::Over(*data, *podpis, r->volby["p"]);
  if (!z) return zlyhanie(z.error());
  // The array of releases is optional in the decoded list; an absent one is reported as 0 and the
  // loop below runs over an empty vector.
  std::printf("zoznam je platný: %zu vydaní\n", z->Vydania ? z->Vydania->size() : 0);
  for (const auto& v : z->Vydania.value_or(std::vector<vydania::Vydanie>{})) {
    std::printf("  %s %s %s %lld B\n", v.Edicia.c_str(), v.Cislo.c_str(), v.Meno.c_str(), static_cast<long long>(v.Velkost));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the other libsodium calls. Only a negative result is a failure; 1 means
  // that the library was already initialised.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "zvc-vydanie: libsodium sa nedá inicializovať\n");
    return 1;
  }
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return chybaPouzitia("chýba príkaz");
  const std::string prikaz = a.front();
  // The command's name is removed so that each command sees only its own arguments.
  a.erase(a.begin());
  if (prikaz == "-h" || prikaz == "--help") {
    std::fputs(kPouzitie, stdout);
    return 0;
  }
  if (prikaz == "kluce") return kluce(a);
  if (prikaz == "pridaj") return pridaj(a);
  if (prikaz == "podpis") return podpis(a);
  if (prikaz == "over") return over(a);
  return chybaPouzitia("neznámy príkaz " + prikaz);
}
