#pragma once
// The information document (/info, /info.json): the base "info.json" beside the executable
// merged with what only the running program knows, computed anew for every request.
#include <optional>
#include <string>

#include "viewsrv/pohlad_pluginov.h"
#include "viewsrv/rodina.h"
#include "viewsrv/server.h"

namespace viewsrv {

class DokumentInfo : public Rodina {
 public:
  // The server's fields the document is made of; all are fixed before serving starts.
  DokumentInfo(const std::optional<std::string>& baza, const bool& portNestaly,
               const std::string& verziaExe, const std::optional<Produkt>& prod,
               const PohladPluginov& pluginy)
      : zaklad_(baza), portNestaly_(portNestaly), verziaExe_(verziaExe), prod_(prod),
        pluginy_(pluginy) {}
  void Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) override;

 private:
  const std::optional<std::string>& zaklad_;
  const bool& portNestaly_;
  const std::string& verziaExe_;
  const std::optional<Produkt>& prod_;
  const PohladPluginov& pluginy_;
};

}  // namespace viewsrv
