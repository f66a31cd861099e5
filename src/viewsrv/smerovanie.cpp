// The routing of every request: path normalisation and the one route table.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "http/odpovede.h"
#include "viewsrv/rodina.h"
#include "viewsrv/server.h"
#include "zaklad/text.h"

namespace viewsrv {

namespace {

// True when p is the route's name itself or lies below it ("cad", "cad/...").
bool podCestou(std::string_view p, std::string_view meno) {
  return p == meno || (p.size() > meno.size() && p.starts_with(meno) && p[meno.size()] == '/');
}

// The rest of p after the route's name and one following "/".
std::string zvysok(std::string_view p, std::string_view meno) {
  p.remove_prefix(meno.size());
  if (p.starts_with('/')) p.remove_prefix(1);
  return std::string(p);
}

// ---- the tests of the rows ------------------------------------------------------------------

using Poz = const http::Poziadavka&;

bool jePluginy(std::string_view p, Poz) { return podCestou(p, "pluginy"); }
bool jeCad(std::string_view p, Poz) { return podCestou(p, "cad"); }
bool jeZvp(std::string_view p, Poz) { return podCestou(p, "zvp"); }
bool vzdy(std::string_view, Poz) { return true; }
bool jeSuhlas(std::string_view p, Poz) { return p == "nastavenia/telemetria"; }
bool jeExterne(std::string_view p, Poz) { return p == "externe"; }
bool jeVitanie(std::string_view p, Poz) { return p.starts_with("_vitaj/"); }
bool nieJeCitanie(std::string_view, Poz r) { return r.metoda != "GET" && r.metoda != "HEAD"; }
bool jeKoren(std::string_view p, Poz) { return p.empty() || p == "."; }
bool jeInfo(std::string_view p, Poz) { return p == "info" || p == "info.json"; }
bool konciBezVelkosti(std::string_view p, std::string_view pripona) {
  return p.size() >= pripona.size() &&
         zaklad::RovnakeBezVelkosti(p.substr(p.size() - pripona.size()), pripona);
}
bool jeKontajner(std::string_view p, Poz) {
  return konciBezVelkosti(p, ".zvc") || konciBezVelkosti(p, ".zvp");
}

// ---- what the families are given ------------------------------------------------------------

std::string poPluginy(std::string_view p) { return zvysok(p, "pluginy"); }
std::string poCad(std::string_view p) { return zvysok(p, "cad"); }
// The bare "zvp" is passed unchanged.
std::string poZvp(std::string_view p) { return std::string(p == "zvp" ? p : p.substr(4)); }

// ---- answers without a family ---------------------------------------------------------------

void bezPluginov(http::Odpoved& o) {
  http::JsonChyba(o, 404, "pluginy nie sú zapnuté (bez plugins/ vedľa exe)");
}
void bezCad(http::Odpoved& o) {
  http::JsonChyba(o, 404, "CAD most nie je zapnutý (bez plugins/ vedľa exe)");
}
void lenCitanie(http::Odpoved& o) { http::Zamietni(o, "podporované je len GET/HEAD", 405); }

void naIndex(std::string& p) { p = "index.html"; }

struct Trasa {
  std::string_view co;
  bool (*plati)(std::string_view p, Poz r);
  // The family the row hands to. An empty slot (or a row without one) answers `bezRodiny`, or,
  // without that, lets the walk go on to the next row.
  SlotRodiny rodina = nullptr;
  // What the family is given; null: p whole.
  std::string (*cesta)(std::string_view p) = nullptr;
  void (*bezRodiny)(http::Odpoved& o) = nullptr;
  // A row that only rewrites p and lets the walk go on.
  void (*uprav)(std::string& p) = nullptr;
};

// Tested in this order; the first row that holds and has someone to answer handles the request.
const Trasa kTrasy[] = {
    // what                      test          family              gets       without family
    {"plug-in API",              jePluginy,    &Rodiny::pluginy,   poPluginy, bezPluginov},
    {"CAD bridge",               jeCad,        &Rodiny::cad,       poCad,     bezCad},
    {"sidecar endpoints",        jeZvp,        &Rodiny::zvp,       poZvp},
    // The proxy itself decides (Berie) whether a switched-on service declares "/" + p.
    {"service proxy",            vzdy,         &Rodiny::sluzby},
    {"telemetry consent",        jeSuhlas,     &Rodiny::odkazy},
    {"external links",           jeExterne,    &Rodiny::odkazy},
    {"welcome endpoints",        jeVitanie,    &Rodiny::vitanie},
    {"only GET and HEAD below",  nieJeCitanie, nullptr,            nullptr,   lenCitanie},
    {"the root is index.html",   jeKoren,      nullptr,            nullptr,   nullptr, naIndex},
    {"information document",     jeInfo,       &Rodiny::info},
    {"container files",          jeKontajner,  &Rodiny::kontajnery},
    {"viewer files",             vzdy,         &Rodiny::viewer},
};

}  // namespace

std::string NormalizujCestu(std::string_view cesta) {
  // The usual path ("/a/b.js") has nothing to drop: it is itself without the leading "/".
  bool cista = true;
  for (std::size_t i = cesta.starts_with('/') ? 1 : 0; cista && i <= cesta.size();) {
    std::size_t j = std::min(cesta.find('/', i), cesta.size());
    std::string_view cast = cesta.substr(i, j - i);
    cista = !cast.empty() && cast != "." && cast != "..";
    i = j + 1;
  }
  if (cista) return std::string(cesta.starts_with('/') ? cesta.substr(1) : cesta);
  std::vector<std::string_view> casti;
  std::size_t i = 0;
  while (i <= cesta.size()) {
    std::size_t j = cesta.find('/', i);
    if (j == std::string_view::npos) j = cesta.size();
    std::string_view cast = cesta.substr(i, j - i);
    if (cast.empty() || cast == ".") {
      // repeated slash or a "." segment: nothing to keep
    } else if (cast == "..") {
      // Above the root there is nothing to go back to: ".." there is dropped.
      if (!casti.empty()) casti.pop_back();
    } else {
      casti.push_back(cast);
    }
    i = j + 1;
  }
  std::string p;
  for (auto c : casti) {
    if (!p.empty()) p += '/';
    p += c;
  }
  return p;
}

void Server::ServeHTTP(http::Odpoved& o, const http::Poziadavka& r) {
  std::string p = NormalizujCestu(r.cesta);
  for (const Trasa& t : kTrasy) {
    if (!t.plati(p, r)) continue;
    if (t.uprav != nullptr) {
      t.uprav(p);
      continue;
    }
    Rodina* rodina = t.rodina != nullptr ? (rodiny_.*t.rodina).get() : nullptr;
    if (rodina != nullptr) {
      if (!rodina->Berie(p)) continue;
      rodina->Obsluz(o, r, t.cesta != nullptr ? t.cesta(p) : p);
      return;
    }
    if (t.bezRodiny != nullptr) {
      t.bezRodiny(o);
      return;
    }
  }
  // Only without the viewer-file family (never in the program) does a path get this far.
  http::Zamietni(o, kNenajdene, 404);
}

}  // namespace viewsrv
