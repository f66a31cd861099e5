/*
 * Encodes and decodes the protocol's records as JSON. Encoding appends keys to a text in call
 * order through Objekt, so the output order is fixed by the code. Decoding parses the text with
 * objekt, then reads typed members with the citaj overloads, and the first failure ends it.
 * Payloads that must keep their spelling bypass the parsed tree: a small scanner (koniecTextu,
 * koniecHodnoty, clenovia) cuts them out of the source text. That scanner does not validate, so
 * the decoders and Kompaktne have the text checked before they use it.
 */
#include "protokol/protokol.h"

#include <algorithm>
#include <utility>

#include "zaklad/text.h"

namespace protokol {

using zaklad::json;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

namespace {

// Builds one JSON object key by key, in the order of the calls. Values are JSON texts already
// (encoded by the program's encoder, or raw JSON passed on).
class Objekt {
 public:
  // The value is appended unchecked, so it must be one complete JSON text; an empty one would
  // leave a key without a value.
  Objekt& Surove(std::string_view kluc, std::string_view hodnota) {
    // A size of 1 is the opening brace alone, so the first member gets no comma.
    if (text_.size() > 1) text_ += ',';
    text_ += zaklad::KodujJson(json(kluc));
    text_ += ':';
    text_ += hodnota;
    return *this;
  }
  template <class T>
  Objekt& Hodnota(std::string_view kluc, const T& v) {
    return Surove(kluc, zaklad::KodujJson(json(v)));
  }
  // Callable only on an rvalue, hence the std::move(o) at the callers: the text is moved out and
  // the builder is spent.
  std::string Hotovo() && {
    text_ += '}';
    return std::move(text_);
  }

 private:
  std::string text_ = "{";
};

// For records with their own Koduj; an empty vector gives [].
template <class T>
std::string zoznam(const std::vector<T>& polozky) {
  std::string s = "[";
  for (std::size_t i = 0; i < polozky.size(); ++i) {
    if (i > 0) s += ',';
    s += polozky[i].Koduj();
  }
  s += ']';
  return s;
}

bool medzera(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON string that starts at `i` (the position after its closing quote).
std::size_t koniecTextu(std::string_view t, std::size_t i) {
  // The first ++i steps over the opening quote. For "a\"b" starting at 0 the quote at 3 is skipped
  // as escaped and the result is 6. A string that never closes ends at the end of the text.
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// The end of the JSON value that starts at `i`; the text is known to be valid JSON.
std::size_t koniecHodnoty(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return koniecTextu(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // One counter serves both kinds of bracket, which is enough because valid JSON nests them
    // properly. In {"a":[1]} it goes 1, 2, 1, 0 and the end is just after the last brace.
    int hlbka = 0;
    while (i < t.size()) {
      char c = t[i];
      // Strings are jumped over whole, so a bracket inside one does not change the depth.
      if (c == '"') {
        i = koniecTextu(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++hlbka;
      if (c == '}' || c == ']') {
        if (--hlbka == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < t.size() && !medzera(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i;
}

// The key is a decoded copy, but the value is a view into the scanned text, which must outlive the
// Clen.
struct Clen {
  std::string kluc;
  std::string_view hodnota;
};

// The members of the top-level object of a valid JSON text, each with its value's text as it
// stands in `t`.
std::vector<Clen> clenovia(std::string_view t) {
  std::vector<Clen> out;
  std::size_t i = 0;
  auto preskoc = [&] {
    while (i < t.size() && medzera(t[i])) ++i;
  };
  preskoc();
  // Anything but an object, such as the null that objekt accepts, has no members.
  if (i >= t.size() || t[i] != '{') return out;
  ++i;
  while (true) {
    preskoc();
    if (i >= t.size() || t[i] != '"') return out;
    std::size_t k = koniecTextu(t, i);
    std::string_view surovyKluc = t.substr(i, k - i);
    Clen c;
    if (surovyKluc.find('\\') == std::string_view::npos) {
      c.kluc = std::string(surovyKluc.substr(1, surovyKluc.size() - 2));
    } else if (auto d = zaklad::DekodujJson(surovyKluc); d && d->is_string()) {
      c.kluc = d->get<std::string>();
    }
    i = k;
    preskoc();
    if (i >= t.size() || t[i] != ':') return out;
    ++i;
    preskoc();
    // The value's text is taken without the white space around it: { "args" : [1, 2] } gives [1,
    // 2], inner space included.
    std::size_t z = i;
    i = koniecHodnoty(t, i);
    c.hodnota = t.substr(z, i - z);
    out.push_back(std::move(c));
    preskoc();
    if (i >= t.size() || t[i] != ',') return out;
    ++i;
  }
}

// The raw text of the member `meno`, found as zaklad::Kluc finds members (exact match, the last
// of equal keys as the decoder keeps it; else the first that matches regardless of case).
std::string surove(const std::vector<Clen>& cl, std::string_view meno) {
  // Searching from the back makes the last duplicate win: {"op":1,"op":2} gives 2, the same value
  // the decoded tree holds.
  for (auto it = cl.rbegin(); it != cl.rend(); ++it) {
    if (it->kluc == meno) return std::string(it->hodnota);
  }
  for (const auto& c : cl) {
    if (zaklad::RovnakeBezVelkosti(c.kluc, meno)) return std::string(c.hodnota);
  }
  // Empty means the member is absent; a member that is present has at least one byte of text, even
  // if that is null.
  return {};
}

zaklad::Chyba nieObjekt(const json& j, std::string_view typ) {
  return zaklad::Chybaf("json: cannot unmarshal {} into value of type protokol.{}",
                        zaklad::TypJson(j), typ);
}

// Typed member reads: absent or null leaves the target as it is.
Vysledok<void> citaj(const json& o, std::string_view meno, std::string& ciel) {
  // The result has two layers: a failed v is a value of the wrong type, an empty *v is a member
  // that is absent or null.
  auto v = zaklad::PoleText(o, meno);
  if (!v) return Zlyhanie(v.error());
  if (*v) ciel = std::move(**v);
  return {};
}
Vysledok<void> citaj(const json& o, std::string_view meno, int& ciel) {
  auto v = zaklad::PoleCele(o, meno);
  if (!v) return Zlyhanie(v.error());
  if (*v) {
    // Checked before the cast, which would otherwise change the number silently: 3000000000 is
    // refused.
    if (**v < INT32_MIN || **v > INT32_MAX) {
      return Zlyhanie(zaklad::Chybaf("json: cannot unmarshal number into field {} of type int",
                                     meno));
    }
    ciel = static_cast<int>(**v);
  }
  return {};
}
Vysledok<void> citaj(const json& o, std::string_view meno, bool& ciel) {
  auto v = zaklad::PoleBool(o, meno);
  if (!v) return Zlyhanie(v.error());
  if (*v) ciel = **v;
  return {};
}
Vysledok<void> citaj(const json& o, std::string_view meno, double& ciel) {
  auto v = zaklad::PoleCislo(o, meno);
  if (!v) return Zlyhanie(v.error());
  if (*v) ciel = **v;
  return {};
}
Vysledok<void> citaj(const json& o, std::string_view meno, std::optional<double>& ciel) {
  auto v = zaklad::PoleCislo(o, meno);
  if (!v) return Zlyhanie(v.error());
  if (*v) ciel = **v;
  return {};
}
Vysledok<void> citaj(const json& o, std::string_view meno, std::vector<std::string>& ciel) {
  const json* v = zaklad::Kluc(o, meno);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) {
    return Zlyhanie(zaklad::Chybaf("json: cannot unmarshal {} into field {} of type []string",
                                   zaklad::TypJson(*v), meno));
  }
  // A present array replaces what the target held. A bad element further on leaves it half filled,
  // which does no harm as the decoders drop the whole record on failure.
  ciel.clear();
  for (const auto& p : *v) {
    if (!p.is_string()) {
      return Zlyhanie(zaklad::Chybaf("json: cannot unmarshal {} into field {} of type string",
                                     zaklad::TypJson(p), meno));
    }
    ciel.push_back(p.get<std::string>());
  }
  return {};
}
template <class T>
Vysledok<void> citaj(const json& o, std::string_view meno, std::vector<T>& ciel) {
  // For vectors of records, each element read by T::Zo. The vector of strings has its own
  // overload, which wins over this template.
  const json* v = zaklad::Kluc(o, meno);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) {
    return Zlyhanie(zaklad::Chybaf("json: cannot unmarshal {} into field {} of type array",
                                   zaklad::TypJson(*v), meno));
  }
  ciel.clear();
  for (const auto& p : *v) {
    auto r = T::Zo(p);
    if (!r) return Zlyhanie(r.error());
    ciel.push_back(std::move(*r));
  }
  return {};
}

// Runs the reads in order and stops at the first failure.
template <class... F>
Vysledok<void> vsetky(F&&... kroky) {
  // The comma fold runs the steps from left to right, and once r holds an error the rest are not
  // called. The order of the arguments therefore decides which error is reported.
  Vysledok<void> r;
  ((r ? (void)(r = kroky()) : (void)0), ...);
  return r;
}

// Wraps a read in a lambda so that vsetky can decide whether to run it. The type of ciel picks the
// citaj overload. Captures are by reference, so the lambda must be called while the locals live.
#define ZV_CITAJ(o, meno, ciel) [&] { return citaj(o, meno, ciel); }

// Shared start of the Dekoduj methods; typ only names the record in the error text.
Vysledok<json> objekt(std::string_view text, std::string_view typ) {
  auto j = zaklad::DekodujJson(text);
  if (!j) return Zlyhanie(j.error());
  if (j->is_null()) return json::object();  // null decodes into a zero record
  if (!j->is_object()) return Zlyhanie(nieObjekt(*j, typ));
  return j;
}

}  // namespace

// ---- Chyba ----

std::string Chyba::Koduj() const {
  // The code and the message are written even when empty; only hresult is optional.
  Objekt o;
  o.Hodnota("kod", Kod).Hodnota("sprava", Sprava);
  if (!HResult.empty()) o.Hodnota("hresult", HResult);
  return std::move(o).Hotovo();
}

Vysledok<Chyba> Chyba::Zo(const json& j) {
  Chyba c;
  // A null becomes a record with its defaults, as objekt does for whole texts.
  if (j.is_null()) return c;
  if (!j.is_object()) return Zlyhanie(nieObjekt(j, "Chyba"));
  auto r = vsetky(ZV_CITAJ(j, "kod", c.Kod), ZV_CITAJ(j, "sprava", c.Sprava),
                  ZV_CITAJ(j, "hresult", c.HResult));
  if (!r) return Zlyhanie(r.error());
  return c;
}

zaklad::Chyba AkoChyba(Chyba c) {
  // The text is taken from c before c is moved into the error as its mark.
  zaklad::Chyba e(c.Error());
  e.Oznac(std::move(c));
  return e;
}

// ---- Ziadost ----

Vysledok<std::string> Ziadost::Riadok() const {
  Objekt o;
  o.Hodnota("id", ID).Hodnota("op", Op);
  // The arguments are compacted because the request is one line: a line feed between their tokens
  // would cut it in two. With ID 7, Op ping and Args { "a": 1 } the line is
  // {"id":7,"op":"ping","args":{"a":1}} and a line feed.
  if (!Args.empty()) {
    auto a = Kompaktne(Args);
    if (!a) return Zlyhanie(zaklad::Obalf(a.error(), "args: {}", a.error()));
    o.Surove("args", *a);
  }
  std::string r = std::move(o).Hotovo();
  r += '\n';
  return r;
}

Vysledok<Ziadost> Ziadost::Dekoduj(std::string_view text) {
  auto j = objekt(text, "Ziadost");
  if (!j) return Zlyhanie(j.error());
  Ziadost z;
  // Read directly, not through citaj, so the 32-bit range check for int fields does not apply to
  // the identifier.
  auto id = zaklad::PoleCele(*j, "id");
  if (!id) return Zlyhanie(id.error());
  if (*id) z.ID = **id;
  if (auto r = citaj(*j, "op", z.Op); !r) return Zlyhanie(r.error());
  // Cut from the source text, not from the parsed tree, so key order and number spelling survive.
  // Without the member Args is empty, and Riadok then leaves it out.
  z.Args = surove(clenovia(text), "args");
  return z;
}

// ---- Sprava ----

std::string Sprava::Koduj() const {
  // ID and OK are optionals, so a set false or 0 is still written. Vysledok and Data go out byte
  // for byte and must already be valid JSON.
  Objekt o;
  if (ID) o.Hodnota("id", *ID);
  if (OK) o.Hodnota("ok", *OK);
  if (!Vysledok.empty()) o.Surove("vysledok", Vysledok);
  if (Chyba) o.Surove("chyba", Chyba->Koduj());
  if (!Udalost.empty()) o.Hodnota("udalost", Udalost);
  if (!Data.empty()) o.Surove("data", Data);
  return std::move(o).Hotovo();
}

// The full name is needed because the member Vysledok hides the alias inside this class.
zaklad::Vysledok<Sprava> Sprava::Dekoduj(std::string_view text) {
  auto j = objekt(text, "Sprava");
  if (!j) return Zlyhanie(j.error());
  Sprava s;
  auto id = zaklad::PoleCele(*j, "id");
  if (!id) return Zlyhanie(id.error());
  // Copies the optional itself, so a message without an id stays distinguishable from one with id
  // 0.
  s.ID = *id;
  auto ok = zaklad::PoleBool(*j, "ok");
  if (!ok) return Zlyhanie(ok.error());
  s.OK = *ok;
  if (const json* c = zaklad::Kluc(*j, "chyba"); c != nullptr && !c->is_null()) {
    // The member Chyba hides the type of the same name here, hence the qualified name.
    auto ch = ::protokol::Chyba::Zo(*c);
    if (!ch) return Zlyhanie(ch.error());
    s.Chyba = std::move(*ch);
  }
  if (auto r = citaj(*j, "udalost", s.Udalost); !r) return Zlyhanie(r.error());
  const json* v = zaklad::Kluc(*j, "vysledok");
  const json* d = zaklad::Kluc(*j, "data");
  // The text is scanned a second time only if one of the raw members exists. An explicit null is
  // kept as the text null, whereas a null chyba above counts as absent.
  if (v != nullptr || d != nullptr) {
    auto cl = clenovia(text);
    if (v != nullptr) s.Vysledok = surove(cl, "vysledok");
    if (d != nullptr) s.Data = surove(cl, "data");
  }
  return s;
}

// ---- Identify, Ping ----

std::string Identify::Koduj() const {
  // An empty cad or sluzba and a port of 0 are left out; verzia and protokol are not.
  Objekt o;
  if (!CAD.empty()) o.Hodnota("cad", CAD);
  if (!Sluzba.empty()) o.Hodnota("sluzba", Sluzba);
  o.Hodnota("verzia", Verzia).Hodnota("protokol", Protokol);
  if (Port != 0) o.Hodnota("port", Port);
  return std::move(o).Hotovo();
}

Vysledok<Identify> Identify::Dekoduj(std::string_view text) {
  auto j = objekt(text, "Identify");
  if (!j) return Zlyhanie(j.error());
  Identify i;
  // Members missing from the text keep the defaults of the record.
  auto r = vsetky(ZV_CITAJ(*j, "cad", i.CAD), ZV_CITAJ(*j, "sluzba", i.Sluzba),
                  ZV_CITAJ(*j, "verzia", i.Verzia), ZV_CITAJ(*j, "protokol", i.Protokol),
                  ZV_CITAJ(*j, "port", i.Port));
  if (!r) return Zlyhanie(r.error());
  return i;
}

std::string Ping::Koduj() const {
  Objekt o;
  o.Hodnota("cad", CAD);
  if (!Subor.empty()) o.Hodnota("subor", Subor);
  // Only true is written; false is expressed by leaving the key out.
  if (OK) o.Hodnota("ok", OK);
  return std::move(o).Hotovo();
}

Vysledok<Ping> Ping::Dekoduj(std::string_view text) {
  auto j = objekt(text, "Ping");
  if (!j) return Zlyhanie(j.error());
  Ping p;
  auto r = vsetky(ZV_CITAJ(*j, "cad", p.CAD), ZV_CITAJ(*j, "subor", p.Subor),
                  ZV_CITAJ(*j, "ok", p.OK));
  if (!r) return Zlyhanie(r.error());
  return p;
}

// ---- Pole, Vrstva ----

std::string Pole::Koduj() const {
  Objekt o;
  o.Hodnota("kluc", Kluc).Hodnota("typ", Typ).Hodnota("nazov", Nazov);
  if (Default) o.Surove("default", zaklad::KodujJson(*Default));
  // The bounds are optionals, so a minimum of 0 is written and differs from no minimum.
  if (Min) o.Hodnota("min", *Min);
  if (Max) o.Hodnota("max", *Max);
  if (!Moznosti.empty()) o.Hodnota("moznosti", Moznosti);
  return std::move(o).Hotovo();
}

Vysledok<Pole> Pole::Zo(const json& j) {
  Pole p;
  if (j.is_null()) return p;
  if (!j.is_object()) return Zlyhanie(nieObjekt(j, "Pole"));
  auto r = vsetky(ZV_CITAJ(j, "kluc", p.Kluc), ZV_CITAJ(j, "typ", p.Typ),
                  ZV_CITAJ(j, "nazov", p.Nazov), ZV_CITAJ(j, "min", p.Min),
                  ZV_CITAJ(j, "max", p.Max), ZV_CITAJ(j, "moznosti", p.Moznosti));
  if (!r) return Zlyhanie(r.error());
  // The default may be of any JSON type, so it is copied without a type check; null counts as no
  // default.
  if (const json* d = zaklad::Kluc(j, "default"); d != nullptr && !d->is_null()) p.Default = *d;
  return p;
}

std::string Vrstva::Koduj() const {
  Objekt o;
  o.Hodnota("id", ID).Hodnota("nazov", Nazov);
  if (Zivy) o.Hodnota("zivy", Zivy);
  // Here 0 itself is the value left out, unlike the bounds of a Pole.
  if (MinMPx != 0) o.Hodnota("min_m_px", MinMPx);
  if (MaxMPx != 0) o.Hodnota("max_m_px", MaxMPx);
  return std::move(o).Hotovo();
}

Vysledok<Vrstva> Vrstva::Zo(const json& j) {
  Vrstva v;
  if (j.is_null()) return v;
  if (!j.is_object()) return Zlyhanie(nieObjekt(j, "Vrstva"));
  auto r = vsetky(ZV_CITAJ(j, "id", v.ID), ZV_CITAJ(j, "nazov", v.Nazov),
                  ZV_CITAJ(j, "zivy", v.Zivy), ZV_CITAJ(j, "min_m_px", v.MinMPx),
                  ZV_CITAJ(j, "max_m_px", v.MaxMPx));
  if (!r) return Zlyhanie(r.error());
  return v;
}

// ---- Manifest ----

bool Manifest::Vie(std::string_view op) const {
  // An operation is known if either list names it; the comparison is exact, including case.
  return std::find(Jadro.begin(), Jadro.end(), op) != Jadro.end() ||
         std::find(Schopnosti.begin(), Schopnosti.end(), op) != Schopnosti.end();
}

std::string Manifest::Koduj() const {
  Objekt o;
  o.Hodnota("protokol", Protokol).Hodnota("druh", Druh).Hodnota("id", ID);
  if (!Nazov.empty()) o.Hodnota("nazov", Nazov);
  // Nested records are encoded by their own Koduj, then passed on as ready text; Hodnota would
  // need them convertible to json.
  if (!Konfiguracia.empty()) o.Surove("konfiguracia", zoznam(Konfiguracia));
  if (!CAD.empty()) o.Hodnota("cad", CAD);
  if (!Verzie.empty()) o.Hodnota("verzie", Verzie);
  if (!Jadro.empty()) o.Hodnota("jadro", Jadro);
  if (!Schopnosti.empty()) o.Hodnota("schopnosti", Schopnosti);
  if (!Cesty.empty()) o.Hodnota("cesty", Cesty);
  if (!Vrstvy.empty()) o.Surove("vrstvy", zoznam(Vrstvy));
  return std::move(o).Hotovo();
}

Vysledok<Manifest> Manifest::Dekoduj(std::string_view text) {
  auto j = objekt(text, "Manifest");
  if (!j) return Zlyhanie(j.error());
  Manifest m;
  auto r = vsetky(
      ZV_CITAJ(*j, "protokol", m.Protokol), ZV_CITAJ(*j, "druh", m.Druh),
      ZV_CITAJ(*j, "id", m.ID), ZV_CITAJ(*j, "nazov", m.Nazov),
      ZV_CITAJ(*j, "konfiguracia", m.Konfiguracia), ZV_CITAJ(*j, "cad", m.CAD),
      ZV_CITAJ(*j, "verzie", m.Verzie), ZV_CITAJ(*j, "jadro", m.Jadro),
      ZV_CITAJ(*j, "schopnosti", m.Schopnosti), ZV_CITAJ(*j, "cesty", m.Cesty),
      ZV_CITAJ(*j, "vrstvy", m.Vrstvy));
  if (!r) return Zlyhanie(r.error());
  return m;
}

const std::map<std::string, int, std::less<>>& Protokoly() {
  // Built once on the first call and alive until the program ends, so the returned reference stays
  // valid. std::less<> allows lookup by string_view without building a string.
  static const std::map<std::string, int, std::less<>> t{{"cad", 1}, {"sluzba", 1}};
  return t;
}

std::string SurovyClen(std::string_view text, std::string_view meno) {
  // Returns a copy, so the result may outlive text. The text is not validated here and must be
  // valid JSON.
  return surove(clenovia(text), meno);
}

Vysledok<std::string> Kompaktne(std::string_view text) {
  if (!zaklad::JePlatnyJson(text)) {
    // The decoder runs only to supply a detailed error; the general message covers text it accepts
    // although the check refused it.
    auto j = zaklad::DekodujJson(text);
    return Zlyhanie(j ? zaklad::Chyba("invalid JSON") : j.error());
  }
  std::string out;
  // Compacting only removes bytes, so this reservation is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // Strings are copied whole, which keeps the white space in them: { "a b" : 1 } becomes {"a
    // b":1}.
    if (c == '"') {
      std::size_t k = koniecTextu(text, i);
      out.append(text.substr(i, k - i));
      i = k;
    } else {
      if (!medzera(c)) out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace protokol
