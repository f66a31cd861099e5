#pragma once
// The product record and the release sources, from the settings fixed at build time.
#include <string>

#include "viewsrv/server.h"

namespace zorvan3d {

// The release source list: the whole value of ZORVAN3D_ZDROJ when it is set and not empty,
// else the built-in list (the product website, then the network share).
std::string zdrojVydani(const char* zPremennej);

// Product links and settings: the settings file, the published links ("telemetria", "koord",
// "web_produktu"), the browser opener and the website's host.
viewsrv::Produkt produkt();

}  // namespace zorvan3d
