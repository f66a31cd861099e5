/*
 * Turns build-time settings into the release source list, which the passed value can replace as a
 * whole, and into the product record, whose links are built from trimmed base addresses.
 */
#include "zorvan3d/produkt.h"

#include <boost/url/parse.hpp>

#include "platforma/nastavenia.h"
#include "zaklad/text.h"
#include "zaklad/zostava.h"
#include "zorvan3d/okno.h"

namespace zorvan3d {

namespace {

std::string bezLomiek(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string zdrojVydani(const char* zPremennej) {
  if (zPremennej != nullptr && *zPremennej != '\0') return zPremennej;
  if (!zaklad::zostava::ZdrojVydani.empty()) return std::string(zaklad::zostava::ZdrojVydani);
  return std::string(zaklad::zostava::WebProduktu) + ";" +
         std::string(zaklad::zostava::ZdielanyPriecinok);
}

viewsrv::Produkt produkt() {
  viewsrv::Produkt p;
  p.Nastavenia = platforma::cestaNastaveni();
  // Trailing slashes are cut before the path is appended, since a base ending in "/" would
  // otherwise give "//telemetria".
  const std::string api = bezLomiek(zaklad::zostava::ApiProduktu);
  p.Info["telemetria"] = api + "/telemetria";
  p.Info["koord"] = api;
  p.Info["web_produktu"] = bezLomiek(zaklad::zostava::WebProduktu);
  p.Otvor = otvorPrehliadac;
  // An empty host name is left out, so the list gets no blank entry.
  if (auto host = viewsrv::MenoHostitela(zaklad::zostava::WebProduktu); !host.empty()) {
    p.Hostitelia.push_back(std::move(host));
  }
  return p;
}

}  // namespace zorvan3d
