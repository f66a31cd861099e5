#include "zorvan3d/okno.h"

#include <memory>
#include <mutex>

#include "platforma/hlaska.h"
#include "platforma/okno.h"
#include "platforma/prehliadac.h"

namespace zorvan3d {

namespace {

std::mutex muTitulku;
std::function<void(const std::string&)> aktualizatorTitulku;  // empty while there is no window

void nastavAktualizator(std::function<void(const std::string&)> f) {
  std::lock_guard zamok(muTitulku);
  aktualizatorTitulku = std::move(f);
}

}  // namespace

bool otvorOkno(const std::string& url, const std::string& titulok,
               std::function<bool(const std::string&)> povolenyWeb) {
  platforma::MoznostiOkna m;
  m.titulok = titulok;
  m.povolenyWeb = std::move(povolenyWeb);
  auto vytvorene = platforma::Okno::Vytvor(m);
  if (!vytvorene) return false;
  // Shared with the queued title changes, which may still be waiting when the window closes.
  std::shared_ptr<platforma::Okno> okno = std::move(*vytvorene);
  nastavAktualizator([okno](const std::string& t) {
    okno->Posli([okno, t] { okno->NastavTitulok(t); });
  });
  okno->Naviguj(url);
  okno->Spusti();
  // The window is gone: later title changes have nowhere to go.
  nastavAktualizator(nullptr);
  okno->Znic();
  return true;
}

zaklad::Vysledok<void> otvorPrehliadac(const std::string& url) { return platforma::OtvorURL(url); }

void hlaskaChyby(std::string_view text) { platforma::HlaskaChyby(text); }

void NastavTitulokOkna(const std::string& titulok) {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard zamok(muTitulku);
    f = aktualizatorTitulku;
  }
  if (f) f(titulok);
}

}  // namespace zorvan3d
