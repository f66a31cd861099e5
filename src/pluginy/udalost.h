#pragma once
// One event of the host, delivered to its subscribers.
#include <string>

namespace pluginy {

struct Udalost {
  std::string Typ;      // "stav" (a state change) or "push" (an event pushed by the plug-in)
  std::string Plugin;   // the plug-in's identifier
  std::string Druh;     // its kind
  std::string Stav;     // "stav": the new state
  std::string Subor;    // "stav": the file now open in the CAD program
  std::string Udalost;  // "push": the event's name
  std::string Data;     // "push": its payload, raw JSON as the plug-in sent it
};

}  // namespace pluginy
