// The settings store: reading and writing pluginy.json, validating setting values, and the
// host's switch-on, switch-off and settings operations over it.
#include "pluginy/konfig.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "platforma/priecinky.h"
#include "pluginy/host.h"
#include "zaklad/citovanie.h"
#include "zaklad/subor.h"
#include "zvpsrv/geom.h"

namespace pluginy {

namespace fs = std::filesystem;
using zaklad::Chybaf;
using zaklad::json;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

std::string PredvolenaKonfigCesta() {
  const std::string koren = platforma::LokalneData();
  if (koren.empty()) return {};
  return (fs::path(koren) / "Zorvan" / "ZU_Rezero" / "pluginy.json").string();
}

namespace {

// Decodes the store; nullopt when the content is not an object of the two maps.
std::optional<Konfig> dekoduj(const json& j) {
  Konfig k;
  // A bare null is an empty store, and below a null map counts as a missing one.
  if (j.is_null()) return k;
  if (!j.is_object()) return std::nullopt;
  if (const json* z = zaklad::Kluc(j, "zapnute"); z != nullptr && !z->is_null()) {
    if (!z->is_object()) return std::nullopt;
    for (const auto& [id, v] : z->items()) {
      // One entry of the wrong type rejects the whole store: {"zapnute": {"acad": 1}} gives
      // nullopt, and nacitajKonfig then returns no switches and no settings at all.
      if (!v.is_boolean() && !v.is_null()) return std::nullopt;
      k.Zapnute[id] = v.is_boolean() && v.get<bool>();
    }
  }
  if (const json* n = zaklad::Kluc(j, "konfiguracia"); n != nullptr && !n->is_null()) {
    if (!n->is_object()) return std::nullopt;
    for (const auto& [id, v] : n->items()) {
      // A null entry is kept as null; NastavKonfiguraciu turns it into an object at the first
      // change.
      if (!v.is_object() && !v.is_null()) return std::nullopt;
      k.Konfiguracia[id] = v;
    }
  }
  return k;
}

// An indented value placed one level deep inside the top-level object.
std::string oUrovenHlbsie(const json& v) {
  std::string text = zaklad::KodujJsonOdsadene(v, 2);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // The text's first line follows its key and gets no extra indent; an entry at two spaces moves
    // to four, and the closing brace from column zero to two.
    out += c;
    // Line breaks occur only between tokens: strings hold theirs escaped.
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

Konfig nacitajKonfig(const std::string& cesta) {
  if (cesta.empty()) return {};
  auto text = zaklad::CitajSubor(cesta);
  if (!text) return {};
  auto j = zaklad::DekodujJson(*text);
  if (!j) return {};
  return dekoduj(*j).value_or(Konfig{});
}

std::string kodujKonfig(const Konfig& k) {
  json zapnute = json::object();
  for (const auto& [id, v] : k.Zapnute) zapnute[id] = v;
  json konfiguracia = json::object();
  for (const auto& [id, v] : k.Konfiguracia) konfiguracia[id] = v;
  // The outer object is joined by hand, which fixes the order of the two keys whatever order the
  // JSON type keeps.
  return "{\n  \"zapnute\": " + oUrovenHlbsie(zapnute) + ",\n  \"konfiguracia\": " +
         oUrovenHlbsie(konfiguracia) + "\n}";
}

Vysledok<void> ulozKonfig(const std::string& cesta, const Konfig& k) {
  // No path means no settings file, which counts as success, so ulozAlog logs nothing.
  if (cesta.empty()) return {};
  const std::string dir = fs::path(cesta).parent_path().string();
  // A bare file name has an empty parent path, and then there is no folder to create.
  if (!dir.empty()) {
    if (auto r = zaklad::VytvorPriecinky(dir, 0755); !r) return r;
  }
  return zaklad::ZapisAtomicky(cesta, kodujKonfig(k), 0644, ".tmp");
}

Vysledok<void> overKonfiguraciu(const json& zmeny, const protokol::Manifest& m) {
  if (!zmeny.is_object()) return Zlyhanie(zaklad::Chyba("čakám JSON objekt {kluc: hodnota}"));
  std::unordered_map<std::string, const protokol::Pole*> polia;
  // The map points into the manifest's fields, so it must not outlive m; of two fields with the
  // same key the later one counts.
  for (const auto& p : m.Konfiguracia) polia[p.Kluc] = &p;
  for (const auto& [kluc, v] : zmeny.items()) {
    auto it = polia.find(kluc);
    if (it == polia.end()) return Zlyhanie(Chybaf("neznámy kľúč konfigurácie {}", zaklad::Q(kluc)));
    const protokol::Pole& p = *it->second;
    if (p.Typ == "bool") {
      if (!v.is_boolean()) return Zlyhanie(Chybaf("{}: čakám true/false", kluc));
    } else if (p.Typ == "text") {
      if (!v.is_string()) return Zlyhanie(Chybaf("{}: čakám text", kluc));
    } else if (p.Typ == "cislo") {
      if (!v.is_number()) return Zlyhanie(Chybaf("{}: čakám číslo", kluc));
      const double x = v.get<double>();
      // Both limits are optional and inclusive: with Min 1 and Max 10, the values 1 and 10 pass
      // and 10.5 is refused.
      if ((p.Min && x < *p.Min) || (p.Max && x > *p.Max)) {
        return Zlyhanie(Chybaf("{}: mimo rozsahu", kluc));
      }
    } else if (p.Typ == "vyber") {
      if (!v.is_string()) return Zlyhanie(Chybaf("{}: čakám text", kluc));
      const auto& s = v.get_ref<const std::string&>();
      if (std::find(p.Moznosti.begin(), p.Moznosti.end(), s) == p.Moznosti.end()) {
        return Zlyhanie(Chybaf("{}: {} nie je medzi možnosťami", kluc, zaklad::Q(s)));
      }
    } else {
      return Zlyhanie(Chybaf("{}: neznámy typ poľa {} v manifeste", kluc, zaklad::Q(p.Typ)));
    }
  }
  return {};
}

// ---- the host's operations ----

void Host::ulozAlog(std::string_view dovetok) {
  // A failed save does not undo the change in konfig_; it stays in force in memory.
  if (auto r = ulozKonfig(m_.KonfigCesta, konfig_); !r) {
    Log().Pisf("pluginy.json sa nedá uložiť: {}{}", r.error(), dovetok);
  }
}

Vysledok<void> Host::Zapni(std::string_view id) {
  Plugin* p = Najdi(id);
  if (p == nullptr) return Zlyhanie(Chybaf("neznámy plugin {}", zaklad::Q(id)));
  if (!p->Chyba().empty()) {
    return Zlyhanie(Chybaf("plugin {} sa nedá zapnúť: {}", id, p->Chyba()));
  }
  bool spustit;
  {
    std::lock_guard<std::mutex> z(mu_);
    // The switch and the active kinds are handled under one hold of mu_, so a concurrent
    // SpustiZapnute either has its kind seen here or scans later.
    konfig_.Zapnute[std::string(id)] = true;
    ulozAlog(" (zapnutie platí len do konca behu)");
    spustit = p->Manifest.Druh == "sluzba" || aktivne_.contains(p->Manifest.Druh);
  }
  // Called after mu_ is released, because it takes the plug-in's own lock, and before the task is
  // queued, because spustiAlog starts nothing while the switch is off.
  p->nastavZapnuty(true);
  Log().Pisf("[{}] zapnutý", id);
  if (spustit) uloha([p] { p->spustiAlog(); });
  return {};
}

Vysledok<void> Host::Vypni(std::string_view id) {
  Plugin* p = Najdi(id);
  if (p == nullptr) return Zlyhanie(Chybaf("neznámy plugin {}", zaklad::Q(id)));
  {
    std::lock_guard<std::mutex> z(mu_);
    // The key is removed instead of set to false, since a missing key means off. Unlike Zapni,
    // this works for a plug-in with a manifest error too.
    konfig_.Zapnute.erase(std::string(id));
    ulozAlog("");
  }
  // The switch goes off before the process is stopped, so neither a pending restart nor the end of
  // the process brings it back.
  p->nastavZapnuty(false);
  p->zastavProces(true);
  Log().Pisf("[{}] vypnutý", id);
  return {};
}

Vysledok<void> Host::NastavKonfiguraciu(std::string_view id, const json& zmeny) {
  Plugin* p = Najdi(id);
  if (p == nullptr) return Zlyhanie(Chybaf("neznámy plugin {}", zaklad::Q(id)));
  if (!p->Chyba().empty()) return Zlyhanie(Chybaf("plugin {}: {}", id, p->Chyba()));
  // Everything is checked before anything is stored, so one bad value leaves all settings as they
  // were.
  if (auto r = overKonfiguraciu(zmeny, p->Manifest); !r) return r;
  {
    std::lock_guard<std::mutex> z(mu_);
    json& ulozene = konfig_.Konfiguracia[std::string(id)];
    json nove = ulozene.is_object() ? ulozene : json::object();
    // Merges over the stored values: {"a": 1, "b": 2} changed by {"b": 3} becomes {"a": 1, "b":
    // 3}. Null fits none of the field types, so a key can be replaced here but not removed.
    for (const auto& [k, v] : zmeny.items()) nove[k] = v;
    ulozene = std::move(nove);
    ulozAlog("");
  }
  Log().Pisf("[{}] konfigurácia {}", id, zvpsrv::textHodnoty(zmeny));
  // Sends the full effective settings, not just the change. They are read when the task runs,
  // outside the lock held above, because Konfiguracia belongs to the host's locked state.
  if (p->Bezi()) uloha([this, p] { p->posliNastav(Konfiguracia(p->Manifest.ID)); });
  return {};
}

void Host::SpustiZapnute(const std::string& druh) {
  {
    std::lock_guard<std::mutex> z(mu_);
    // Recorded before the scan, so a plug-in of this kind switched on from now on is started by
    // Zapni itself.
    aktivne_.insert(druh);
  }
  for (const auto& p : pluginy_) {
    // These tests only avoid needless tasks; spusti repeats the switch and process checks under
    // the plug-in's lock, so a doubled order starts one process.
    if (p->Chyba().empty() && p->Manifest.Druh == druh && p->Zapnuty() && !p->Bezi()) {
      uloha([pp = p.get()] { pp->spustiAlog(); });
    }
  }
}

}  // namespace pluginy
