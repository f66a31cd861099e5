// The release list: sources, signature, parsing, and the verified download of one release.
#include "vydania/vydania.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>
#include <re2/re2.h>

#include "zaklad/citovanie.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace vydania {

namespace fs = std::filesystem;
using zaklad::Chyba;
using zaklad::Zlyhanie;

namespace {

// Shared by Nacitaj and NacitajZoZdrojov, so one empty source and a source list with no usable
// entry give the same message.
constexpr std::string_view kBezZdroja = "exe nemá nastavený zdroj vydaní";
// Size in bytes of the piece that Stiahni gathers, writes, hashes and reports as progress in one
// pass; it also sets how often the outer loop there looks for a cancellation.
constexpr std::size_t kKus = 262144;

bool jeBiely(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so it must not outlive it. Text made of white space
// alone comes back empty.
std::string_view orez(std::string_view s) {
  while (!s.empty() && jeBiely(s.front())) s.remove_prefix(1);
  while (!s.empty() && jeBiely(s.back())) s.remove_suffix(1);
  return s;
}

// The pattern leaves no room for a path separator, which is why Stiahni can join a matching name
// to a folder and stay directly inside it. The static is compiled on the first call and shared
// afterwards.
const RE2& vzorMena() {
  static const RE2 vzor("^Zorvan3D_[A-Za-z]+_\\d+\\.\\d+\\.\\d+\\.zvc$");
  return vzor;
}

// Standard Base64 in its padded form; line breaks inside the text are skipped.
std::optional<std::string> zBase64(std::string_view text) {
  // Four characters decode to three bytes, and the extra three cover the remainder that the
  // integer division drops. A 32-byte key is 44 characters long: 44 / 4 * 3 + 3 reserves 36 bytes,
  // and the resize below cuts them to the 32 decoded.
  std::string von(text.size() / 4 * 3 + 3, '\0');
  std::size_t dlzka = 0;
  // The null end pointer makes libsodium fail unless it consumed the whole text, so trailing
  // foreign characters are an error and not silently dropped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(von.data()), von.size(), text.data(),
                        text.size(), "\r\n", &dlzka, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  von.resize(dlzka);
  return von;
}

// sodium_init returns 1 when the library was already initialised, hence the test for zero or more.
// The static keeps the first outcome, so a failure is not retried later in the process.
bool inicializujSodium() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// A field without a value reads as an empty string, while an error from PoleText is passed on.
// Required fields are therefore enforced later, in Over.
Vysledok<std::string> text(const zaklad::json& o, std::string_view kluc) {
  auto v = zaklad::PoleText(o, kluc);
  if (!v) return Zlyhanie(v.error());
  return v->value_or("");
}

// A null entry yields a default record instead of an error; its empty name then fails the pattern
// in Over, which refuses the list.
Vysledok<Vydanie> citajVydanie(const zaklad::json& o) {
  Vydanie v;
  if (o.is_null()) return v;
  if (!o.is_object()) {
    return Zlyhanie(zaklad::Chybaf("json: cannot unmarshal {} into Go struct field Zoznam.vydania of type vydania.Vydanie",
                                   zaklad::TypJson(o)));
  }
  struct Pole {
    std::string_view kluc;
    std::string Vydanie::*pole;
  };
  // Each row ties a JSON key to the member it fills, and the first field that fails decides the
  // error. A new text field needs a row here and a line in VydanieJson, which writes the same
  // keys.
  static constexpr Pole kTexty[] = {
      {"edicia", &Vydanie::Edicia}, {"nazov", &Vydanie::Nazov}, {"subor", &Vydanie::Subor},
      {"popis", &Vydanie::Popis},   {"cislo", &Vydanie::Cislo}, {"meno", &Vydanie::Meno},
      {"url", &Vydanie::URL},       {"sha256", &Vydanie::SHA256},
  };
  for (const auto& p : kTexty) {
    auto t = text(o, p.kluc);
    if (!t) return Zlyhanie(t.error());
    v.*p.pole = std::move(*t);
  }
  auto velkost = zaklad::PoleCele(o, "velkost");
  if (!velkost) return Zlyhanie(velkost.error());
  // A missing size becomes 0, which Over refuses.
  v.Velkost = velkost->value_or(0);
  return v;
}

Vysledok<Zoznam> citajZoznam(std::string_view data) {
  auto j = zaklad::DekodujJson(data);
  if (!j) return Zlyhanie(j.error());
  Zoznam z;
  if (j->is_null()) return z;
  if (!j->is_object()) {
    return Zlyhanie(zaklad::Chybaf("json: cannot unmarshal {} into Go value of type vydania.Zoznam",
                                   zaklad::TypJson(*j)));
  }
  auto format = zaklad::PoleCele(*j, "format");
  if (!format) return Zlyhanie(format.error());
  z.Format = format->value_or(0);
  auto cas = text(*j, "cas");
  if (!cas) return Zlyhanie(cas.error());
  z.Cas = std::move(*cas);
  auto prirucka = text(*j, "prirucka");
  if (!prirucka) return Zlyhanie(prirucka.error());
  z.Prirucka = std::move(*prirucka);
  // A missing or null array leaves Vydania without a value, whereas an empty array gives an empty
  // vector. One bad entry fails the whole list.
  if (const zaklad::json* v = zaklad::Kluc(*j, "vydania"); v != nullptr && !v->is_null()) {
    if (!v->is_array()) {
      return Zlyhanie(zaklad::Chybaf(
          "json: cannot unmarshal {} into Go struct field Zoznam.vydania of type []vydania.Vydanie",
          zaklad::TypJson(*v)));
    }
    std::vector<Vydanie> vsetky;
    for (const auto& prvok : *v) {
      auto r = citajVydanie(prvok);
      if (!r) return Zlyhanie(r.error());
      vsetky.push_back(std::move(*r));
    }
    z.Vydania = std::move(vsetky);
  }
  return z;
}

// Closes the partial file and deletes it unless the download succeeded.
class CiastocnySubor {
 public:
  // Takes over the descriptor; from here on the destructor closes it and removes the path unless
  // Premenuj succeeded.
  CiastocnySubor(int fd, std::string cesta) : fd_(fd), cesta_(std::move(cesta)) {}
  ~CiastocnySubor() {
    if (fd_ >= 0) ::close(fd_);
    if (!ulozeny_) ::unlink(cesta_.c_str());
  }
  int Fd() const { return fd_; }
  const std::string& Cesta() const { return cesta_; }
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
  // interrupted call is repeated.
  Vysledok<void> Zapis(const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Zlyhanie(zaklad::ChybaCesty("write", cesta_, errno));
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }
  // The member is cleared before the close so that the destructor cannot close the same number
  // again, even when this close reports an error.
  Vysledok<void> Zatvor() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Zlyhanie(zaklad::ChybaCesty("close", cesta_, errno));
    return {};
  }
  Vysledok<void> Premenuj(const std::string& na) {
    if (::rename(cesta_.c_str(), na.c_str()) != 0) {
      return Zlyhanie(zaklad::ChybaOS("rename " + cesta_ + " " + na, errno));
    }
    ulozeny_ = true;
    return {};
  }

 private:
  int fd_;
  std::string cesta_;
  bool ulozeny_ = false;
};

}  // namespace

zaklad::ordered_json VydanieJson(const Vydanie& v) {
  zaklad::ordered_json o = zaklad::ordered_json::object();
  o["edicia"] = v.Edicia;
  o["nazov"] = v.Nazov;
  o["subor"] = v.Subor;
  o["popis"] = v.Popis;
  o["cislo"] = v.Cislo;
  o["meno"] = v.Meno;
  o["url"] = v.URL;
  o["velkost"] = v.Velkost;
  o["sha256"] = v.SHA256;
  return o;
}

bool PlatneMenoVydania(std::string_view meno) { return RE2::FullMatch(meno, vzorMena()); }

bool jeAdresa(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// Splits at semicolons, trims each piece and drops the empty ones, keeping the order: "a; ;b"
// gives "a" and "b".
std::vector<std::string> Zdroje(std::string_view text) {
  std::vector<std::string> zdroje;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = text.find(';', i);
    std::string_view kus = orez(text.substr(i, j == std::string_view::npos ? j : j - i));
    if (!kus.empty()) zdroje.emplace_back(kus);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return zdroje;
}

// A full address in the name wins over the source; otherwise the name is resolved against an HTTP
// source or joined to a folder.
std::string ciel(std::string_view zdroj, std::string_view meno) {
  if (jeAdresa(meno)) return std::string(meno);
  if (jeAdresa(zdroj)) {
    std::string_view zaklad = zdroj;
    if (zaklad.ends_with('/')) zaklad.remove_suffix(1);
    // Resolution replaces whatever follows the last slash of the base. Without the closing slash,
    // "c" against a path "a/b" would give "a/c" instead of "a/b/c".
    const std::string baza = std::string(zaklad) + "/";
    auto b = boost::urls::parse_uri(baza);
    auto r = boost::urls::parse_uri_reference(meno);
    if (b && r) {
      boost::urls::url von;
      if (boost::urls::resolve(*b, *r, von)) return std::string(von.buffer());
    }
    return std::string(zdroj) + "/" + std::string(meno);
  }
  std::string relativna(meno);
  for (char& c : relativna) {
    if (c == '/') c = fs::path::preferred_separator;
  }
  // The clean-up works on the text alone and does not consult the disk: "/srv/v" with "./x"
  // becomes "/srv/v/x".
  std::string cesta = (fs::path(zdroj) / relativna).lexically_normal().string();
  // A cleaned path carries no trailing separator (the root itself excepted).
  while (cesta.size() > 1 && cesta.back() == fs::path::preferred_separator) cesta.pop_back();
  return cesta;
}

// The signature is checked over the exact bytes received, before they are parsed, so the JSON
// reader sees nothing that failed the check. Reformatting the data beforehand would break the
// signature.
Vysledok<Zoznam> Over(std::string_view data, std::string_view podpis, std::string_view kluc) {
  if (!inicializujSodium()) return Zlyhanie(Chyba("libsodium sa nedá inicializovať"));
  auto k = zBase64(orez(kluc));
  // The length must be checked here, as must that of the signature below, because the verify call
  // takes bare pointers and reads a fixed number of bytes from each.
  if (!k || k->size() != crypto_sign_PUBLICKEYBYTES) {
    return Zlyhanie(Chyba("exe nemá platný verejný kľúč zoznamu vydaní"));
  }
  auto s = zBase64(orez(podpis));
  if (!s || s->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(s->data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                  reinterpret_cast<const unsigned char*>(k->data())) != 0) {
    return Zlyhanie(
        Chyba("zoznam vydaní nie je podpísaný naším kľúčom — odmietam ho (pozmenený alebo cudzí)"));
  }
  auto z = citajZoznam(data);
  if (!z) return Zlyhanie(zaklad::Obalf(z.error(), "zoznam vydaní: {}", z.error()));
  if (z->Vydania) {
    for (const auto& v : *z->Vydania) {
      // One invalid entry refuses the whole list. Stiahni relies on these values: the size is its
      // upper bound, and the 64 characters are compared with a SHA-256 digest in hex.
      if (!PlatneMenoVydania(v.Meno) || v.SHA256.size() != 64 || v.Velkost <= 0) {
        return Zlyhanie(zaklad::Chybaf("zoznam vydaní: neplatná položka {}", zaklad::Q(v.Meno)));
      }
    }
  }
  return z;
}

Vysledok<Zoznam> Nacitaj(const Kontext& k, const std::string& zdroj, std::string_view kluc) {
  if (zdroj.empty()) return Zlyhanie(Chyba(std::string(kBezZdroja)));
  // Both reads share one deadline; the token leaves its parent when it goes out of scope.
  const Kontext limit = Kontext::SCasovymLimitom(k, std::chrono::seconds(20));
  // precitaj stops at the limit without an error, so a longer list arrives cut and then fails the
  // signature check.
  auto data = precitaj(limit, ciel(zdroj, "vydania.json"), kLimitZoznamu);
  if (!data) {
    return Zlyhanie(
        zaklad::Obalf(data.error(), "zoznam vydaní sa nedá načítať ({}): {}", zdroj, data.error()));
  }
  auto podpis = precitaj(limit, ciel(zdroj, "vydania.json.sig"), kLimitPodpisu);
  if (!podpis) {
    return Zlyhanie(
        podpis.error().Obal("zoznam vydaní nie je podpísaný (chýba vydania.json.sig) — odmietam ho"));
  }
  return Over(*data, *podpis, kluc);
}

// Tries the sources in their given order and returns the first list that verifies, without
// comparing it with the others. The source is returned too, because Stiahni needs one to resolve a
// relative address.
Vysledok<ZoznamZoZdroja> NacitajZoZdrojov(const Kontext& k, std::string_view zdroje,
                                          std::string_view kluc) {
  const auto vsetky = Zdroje(zdroje);
  if (vsetky.empty()) return Zlyhanie(Chyba(std::string(kBezZdroja)));
  std::string texty;
  std::optional<Chyba> posledna;
  for (const auto& zdroj : vsetky) {
    auto z = Nacitaj(k, zdroj, kluc);
    if (z) return ZoznamZoZdroja{std::move(*z), zdroj};
    if (!texty.empty()) texty += "; ";
    texty += z.error().Text();
    posledna = z.error();
    // This asks the caller's context, not the 20-second one inside Nacitaj: a source that times
    // out leads to the next one, while a cancellation by the caller ends the search.
    if (k.Skoncil()) break;
  }
  // The joined text keeps the last failure as its cause, so a cancellation stays recognisable.
  return Zlyhanie(posledna->Obal(texty));
}

// Writes into a ".part" file beside the target, hashing and counting as it goes, and renames it
// once digest and size match. The final name thus never receives an unverified download from here.
Vysledok<std::string> Stiahni(const Kontext& k, const std::string& zdroj,
                              const std::string& priecinok, const Priebeh& priebeh,
                              const Vydanie& v) {
  if (!PlatneMenoVydania(v.Meno)) return Zlyhanie(zaklad::Chybaf("neplatné meno aplikácie {}", zaklad::Q(v.Meno)));
  if (!inicializujSodium()) return Zlyhanie(Chyba("libsodium sa nedá inicializovať"));
  if (auto ok = zaklad::VytvorPriecinky(priecinok, 0755); !ok) return Zlyhanie(ok.error());
  const std::string cielova = (fs::path(priecinok) / v.Meno).string();
  const std::string ciastocna = cielova + ".part";
  // Truncation discards what an earlier attempt left behind; a download starts from the first byte
  // and is not resumed.
  int fd = ::open(ciastocna.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Zlyhanie(zaklad::ChybaCesty("open", ciastocna, errno));
  CiastocnySubor subor(fd, ciastocna);

  auto o = otvor(k, ciel(zdroj, v.URL));
  if (!o) return Zlyhanie(zaklad::Obalf(o.error(), "{} sa nedá stiahnuť: {}", v.Meno, o.error()));
  // An unknown length (-1) or a zero one falls back to the signed size. The total serves the
  // progress callback alone; acceptance goes by v.Velkost.
  const std::int64_t celkom = o->dlzka >= 1 ? o->dlzka : v.Velkost;

  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::int64_t pocet = 0;
  std::unique_ptr<char[]> buf(new char[kKus]);
  for (;;) {
    if (auto koniec = k.Koniec()) return Zlyhanie(*koniec);
    // One chunk is gathered whole (or up to the end) before it is written and counted.
    std::size_t mam = 0;
    bool koniecPrudu = false;
    // Citaj may return less than asked, and zero means the end. For 600000 bytes the passes gather
    // 262144, 262144 and 75712.
    while (mam < kKus) {
      auto n = o->prud->Citaj(buf.get() + mam, kKus - mam);
      if (!n) {
        // A cancellation also surfaces as a read error, so the context is asked first and its own
        // error is returned.
        if (auto koniec = k.Koniec()) return Zlyhanie(*koniec);
        return Zlyhanie(n.error());
      }
      if (*n == 0) {
        koniecPrudu = true;
        break;
      }
      mam += *n;
    }
    // Nothing is gathered when the size is an exact multiple of the chunk: the end shows up in an
    // extra pass, which goes straight to the digest.
    if (mam > 0) {
      if (auto ok = subor.Zapis(buf.get(), mam); !ok) return Zlyhanie(ok.error());
      crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(buf.get()), mam);
      pocet += static_cast<std::int64_t>(mam);
      // Checked after each chunk, so an overlong body is broken off at most one chunk past the
      // signed size instead of being read to its end.
      if (pocet > v.Velkost) {
        return Zlyhanie(zaklad::Chybaf("{} je väčší, než hovorí zoznam ({} B) — odmietam ho", v.Meno,
                                       v.Velkost));
      }
      if (priebeh) priebeh(pocet, celkom);
    }
    if (!koniecPrudu) continue;

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    const std::string_view vypocitany(hex, crypto_hash_sha256_BYTES * 2);
    // A count above the signed size was refused earlier, so a mismatch in the count here means the
    // body ended too soon.
    if (!zaklad::RovnakeBezVelkosti(vypocitany, v.SHA256) || pocet != v.Velkost) {
      return Zlyhanie(zaklad::Chybaf(
          "{} nesedí s podpísaným zoznamom (sha256 {}\u2026) — súbor je poškodený alebo pozmenený, "
          "zmazaný",
          v.Meno, vypocitany.substr(0, 12)));
    }
    // Closing comes before the rename because a close can still report a failed write; in that
    // case the target name is left untouched.
    if (auto ok = subor.Zatvor(); !ok) return Zlyhanie(ok.error());
    if (auto ok = subor.Premenuj(cielova); !ok) return Zlyhanie(ok.error());
    return cielova;
  }
}

}  // namespace vydania
