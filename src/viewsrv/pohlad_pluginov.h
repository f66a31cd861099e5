#pragma once
// The narrow view of the plug-in host and its companions that the information document reads.
#include <functional>
#include <optional>

#include "zaklad/json.h"

namespace pluginy {
class Host;
}
namespace sluzby {
class Proxy;
}

namespace viewsrv {

// What the document reads of the plug-in host and its companions. Empty without a host; filled
// when a host is attached to the server, before serving starts.
struct PohladPluginov {
  pluginy::Host* host = nullptr;           // "pluginy", and the base address of "wms"
  const sluzby::Proxy* sluzby = nullptr;   // "sluzby" and "wms"
  // The CAD bridge's {"protokol": 1, "adaptery": [...]} while at least one adapter is switched
  // on, else nullopt ("cad" is then left out); empty without a bridge.
  std::function<std::optional<zaklad::ordered_json>()> cad;
};

}  // namespace viewsrv
