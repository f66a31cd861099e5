#pragma once
// Welcome mode: without a viewer the root shows the welcome page, from which the user downloads
// an edition of the signed release list or hands over an application file; once one is stored
// and loaded, the server serves it as if it had been found at start.
//
// The welcome endpoints see the server only through PohladNaServer, so they can sit in front of
// any router.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "viewsrv/rodina.h"
#include "vydania/vydania.h"
#include "zaklad/chyba.h"
#include "zaklad/kontext.h"

namespace viewsrv {

using zaklad::Chyba;
using zaklad::Vysledok;

// Welcome settings, built by start-up when no viewer was loaded and never changed.
struct Vitanie {
  std::string Zdroj;                 // release sources joined by ";"
  std::string Kluc;                  // the release list's public key (Base64)
  std::vector<std::string> Adresare;  // where applications are stored, in order of preference
  std::string VerziaExe;             // the program's own version
  std::function<void(const std::string&)> PriAplikacii;  // the new window title, after a load
};

// What the welcome endpoints need from the server.
struct PohladNaServer {
  std::function<bool()> maAplikaciu;
  std::function<Vysledok<void>(const std::string&)> nacitajAplikaciu;
  std::function<std::string()> startURL;
};

// The embedded welcome page, as built in.
std::string_view StrankaVitania();

// The welcome settings, the download state and the "_vitaj/" endpoints.
class Uvitanie {
 public:
  Uvitanie(Vitanie v, PohladNaServer server);
  // Cancels a running download and waits for its task.
  ~Uvitanie();
  Uvitanie(const Uvitanie&) = delete;
  Uvitanie& operator=(const Uvitanie&) = delete;

  const Vitanie& Nastavenia() const { return vitanie_; }

  // Every path below "_vitaj/" (`cesta` whole, as routed).
  void servirujVitaj(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta);
  // The welcome page at the root.
  void servirujStranku(http::Odpoved& o) const;

  // Stores an uploaded application in the first folder that takes it and loads it; the start
  // address.
  Vysledok<std::string> prijmiSubor(const http::Poziadavka& p);
  // The background download: folder after folder until one takes the file or a digest or size
  // refusal stops it.
  void stiahniAplikaciu(const zaklad::Kontext& k, const std::string& zdroj,
                        const vydania::Vydanie& v);

 private:
  struct stavVitania {
    std::mutex mu;
    bool bezi = false;
    std::int64_t stiahnute = 0;
    std::int64_t celkom = 0;
    std::string chyba;
    std::function<void()> zrus;
  };

  void stiahni(http::Odpoved& o, const http::Poziadavka& p);
  void koniecStahovania(std::string chyba);

  Vitanie vitanie_;
  PohladNaServer server_;
  std::string stranka_;
  stavVitania stav_;
  std::thread uloha_;  // the current or last download
};

// "_vitaj/": without welcome settings (a viewer was there at start) every path is a plain 404.
void servirujVitaj(Uvitanie* u, http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta);

// The route family of "_vitaj/": sees only the server's welcome state (absent outside welcome
// mode).
class EndpointyVitania : public Rodina {
 public:
  explicit EndpointyVitania(const std::unique_ptr<Uvitanie>& u) : u_(u) {}
  void Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string& cesta) override {
    servirujVitaj(u_.get(), o, r, cesta);
  }

 private:
  const std::unique_ptr<Uvitanie>& u_;
};

}  // namespace viewsrv
