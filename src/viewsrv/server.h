#pragma once
// The viewer server: the program's one HTTP handler. It owns the projects found in the data
// folder, the loaded viewer application, the information document's base and the sidecar
// service, and routes every request to exactly one route family.
//
// Routing. ServeHTTP cleans the path and walks the one route table (smerovanie.cpp) row by row;
// the first row whose test holds hands the request to the family in its slot of Rodiny
// (rodina.h). A family is a small object in a file of its own that sees only the state it
// needs, given to its constructor: the sidecar endpoints (zvp.h), the information document
// (info.h), the container files (kontajnery.h) and the viewer files (servir.h).
//
// Plugging a family in (the plug-in API, the CAD bridge, the service proxy, consent and links,
// the welcome endpoints): write it as a class derived from Rodina in its own file, its
// constructor taking references to what it reads; create it where its module is attached
// (NastavPluginy for the plug-in API, the CAD bridge and the service proxy, NastavVitanie for the
// welcome endpoints, NastavProdukt for consent and links) and put it into its slot with Zapoj.
// Its row is already in the table: while the slot is empty the plug-in and CAD rows answer
// their 404 refusal and the other rows are passed over.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"
#include "viewsrv/nacitany_viewer.h"
#include "viewsrv/pohlad_pluginov.h"
#include "viewsrv/rodina.h"
#include "viewsrv/vitaj.h"
#include "zaklad/chyba.h"

namespace zvpsrv {
class Sluzba;
}
namespace zvcread {
class Zdroj;
}
namespace pluginy {
class Host;
}

namespace viewsrv {

using zaklad::Chyba;
using zaklad::Vysledok;

// One job: the containers that carry the same project identifier.
struct Projekt {
  std::string UUID;
  std::vector<std::string> Casti;  // file names without folder, in byte order of their paths
};

// Product links and settings, built by start-up and never changed.
struct Produkt {
  std::string Nastavenia;                                 // settings file path, "" when none
  std::map<std::string, std::string> Info;                // published in the information document
  std::function<Vysledok<void>(const std::string&)> Otvor;  // opens an address in the browser
  std::vector<std::string> Hostitelia;                    // hosts whose HTTPS pages may be opened
};

// Further folders searched for application containers after the executable folder. Set once by
// start-up before any Server exists, read-only afterwards.
extern std::vector<std::string> DalsieAdresare;

// The host name (without port or IPv6 brackets) of an absolute address; "" when the address
// does not parse or has no host.
std::string MenoHostitela(std::string_view adresa);

// The routing form of a request path: "/" prefixed, cleaned (repeated slashes collapsed, "."
// and ".." resolved, a trailing slash dropped), then the leading "/" removed. "" for the root.
std::string NormalizujCestu(std::string_view cesta);

// The start path and query over a project list (Server::StartURL) and the window title over a
// viewer's product and version texts and a project list (Server::Titulok).
std::string startURL(const std::vector<Projekt>& projekty);
std::string titulok(std::string_view produkt, std::string_view verzia,
                    const std::vector<Projekt>& projekty);

class Server : public http::Obsluha {
 public:
  // Creates the sidecar service over the data folder (writing allowed) and scans the projects.
  static std::unique_ptr<Server> New(const std::string& dataDir);

  // Where Otvor found the viewer.
  enum class Otvorenie {
    BezVieweru,  // none: the server comes with a descriptive error and enters welcome mode
    Aplikacia,   // an application container was loaded
    ZoZakazky,   // the viewer was taken from a job container
  };
  // Opens the server over the data folder and loads a viewer. On a hard failure no server is
  // returned, only the error.
  struct VysledokOtvorenia {
    std::unique_ptr<Server> server;
    Otvorenie vysledok = Otvorenie::BezVieweru;
    std::optional<Chyba> chyba;
  };
  static VysledokOtvorenia Otvor(const std::string& exeDir, const std::string& dataDir,
                                 const std::string& pustenaZakazka);

  ~Server() override;

  // --- start-up setters (before serving, no lock) ---
  void NastavVerziuExe(std::string v) { verziaExe_ = std::move(v); }
  void NastavProdukt(Produkt p) { prod_ = std::move(p); }
  void NastavPortNestaly(bool b) { portNestaly_ = b; }
  // Welcome mode (nullopt: none); an empty Kluc becomes the built-in release-list key. Also
  // gives the server a fresh, idle download state.
  void NastavVitanie(std::optional<Vitanie> v);
  void PovolZapisZvp(bool povol);
  // Stores the bytes as the information document's base when they are one valid JSON text.
  void NacitajInfo(const std::string& bajty);
  // Puts a route family into its slot (replacing what was there); null empties the slot. Like
  // the other setters, only before serving starts.
  void Zapoj(SlotRodiny slot, std::unique_ptr<Rodina> rodina);
  // Attaches the plug-in host (it must outlive serving) with the families that work over it,
  // and tells the host the sidecar its plug-ins work with; null detaches them all.
  void NastavPluginy(pluginy::Host* h);
  pluginy::Host* Pluginy() const { return pluginy_; }
  // The sidecar the plug-ins work with: of the sidecars in the data folder the first whose
  // project is the shown one, else the only one; "" when there is none (or no project).
  std::string zdrojZvp() const;

  std::string StartURL() const;
  // The descriptive error of a run without any viewer (the server then enters welcome mode).
  Chyba chybaBezVieweru(const std::string& exeDir) const;
  std::string Titulok() const;
  const std::vector<Projekt>& Projekty() const { return projekty_; }
  bool VyberZakazku(const std::string& cesta);
  bool maAplikaciu() const { return viewer_.Nacitany(); }
  const std::string& DataDir() const { return dataDir_; }

  // The route table: the one way into the families.
  void ServeHTTP(http::Odpoved& o, const http::Poziadavka& p) override;

  // --- projects of the data folder ---
  void skenujProjekty();
  bool jeViewer(const std::string& meno) const;

  // --- the viewer application ---
  // Loads an application container from a random-access source of the given size; `meno` is
  // the file name used in messages. Every payload is read and verified before the viewer is
  // installed, so a failure changes nothing.
  Vysledok<void> NacitajViewer(std::shared_ptr<const zvcread::Zdroj> zdroj, std::int64_t velkost,
                               const std::string& meno);
  // Loads the viewer carried under "_viewer/" by the first job; false when it carries none.
  Vysledok<bool> NacitajViewerZoZakazky();
  // Installs a set of viewer files (path -> bytes) with its version and product texts.
  Vysledok<void> prijmiViewer(std::map<std::string, std::string> subory, const std::string& meno);
  // Loads an application container from a path while serving (after a download or an upload).
  Vysledok<void> nacitajAplikaciu(const std::string& cesta);
  // The file name of the application container in use ("" when none or taken from a job).
  std::string MenoAplikacie() const { return viewer_.Aplikacia(); }

 private:
  explicit Server(std::string dataDir);

  NacitanyViewer viewer_;  // the only state that changes while serving

  std::string dataDir_;
  std::vector<Projekt> projekty_;
  std::optional<std::string> infoJSON_;
  std::unique_ptr<zvpsrv::Sluzba> zvp_;
  bool portNestaly_ = false;
  std::string verziaExe_;
  std::optional<Produkt> prod_;
  pluginy::Host* pluginy_ = nullptr;
  // What the information document reads of the host, the service proxy and the CAD bridge.
  PohladPluginov pohladPluginov_;
  // Run by the sidecar endpoints after a sidecar was created (tells the plug-in host).
  std::function<void()> poVytvoreniZvp_;

  Rodiny rodiny_;
  // Last: a running download is stopped before the rest of the server goes.
  std::unique_ptr<Uvitanie> vitanie_;
};

}  // namespace viewsrv
