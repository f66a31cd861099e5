#include "platforma/nastavenia.h"

#include <filesystem>
#include <mutex>

#include "platforma/priecinky.h"
#include "zaklad/subor.h"

namespace platforma {

namespace {

// Serialises every read-modify-write of a settings file in the process, so that two writers
// (the port choice and a consent answer, or two consent answers) never lose each other's keys.
std::mutex muNastaveni;

}  // namespace

std::string adresarNastaveni() {
  std::string koren = LokalneData();
  if (koren.empty()) return {};
  std::string dir = koren + "/Zorvan/ZU_Rezero";
  if (!zaklad::VytvorPriecinky(dir, 0755)) return {};
  return dir;
}

std::string cestaNastaveni() {
  std::string dir = adresarNastaveni();
  if (dir.empty()) return {};
  return dir + "/nastavenia.json";
}

zaklad::json CitajNastavenia(const std::string& cesta) {
  if (cesta.empty()) return zaklad::json::object();
  auto text = zaklad::CitajSubor(cesta);
  if (!text) return zaklad::json::object();
  auto j = zaklad::DekodujJson(*text);
  if (!j || !j->is_object()) return zaklad::json::object();
  return std::move(*j);
}

zaklad::Vysledok<void> ZapisNastavenie(const std::string& cesta, std::string_view kluc,
                                       const zaklad::json& hodnota) {
  if (cesta.empty()) return zaklad::Zlyhanie(zaklad::Chyba("bez cesty k nastaveniam"));
  std::lock_guard zamok(muNastaveni);
  zaklad::json obj = CitajNastavenia(cesta);
  obj[std::string(kluc)] = hodnota;
  std::string text = zaklad::KodujJsonOdsadene(obj, 2);
  std::string dir = std::filesystem::path(cesta).parent_path().string();
  if (!dir.empty()) {
    if (auto v = zaklad::VytvorPriecinky(dir, 0755); !v) return v;
  }
  return zaklad::ZapisAtomicky(cesta, text, 0644, ".tmp");
}

}  // namespace platforma
