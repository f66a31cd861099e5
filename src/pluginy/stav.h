#pragma once
// Snapshots of plug-ins and the records of the host's HTTP API, with their JSON forms. The
// encoders write the keys in the order the records declare them and leave out the fields
// marked "left out when empty".
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pluginy/udalost.h"
#include "protokol/protokol.h"
#include "zaklad/json.h"

namespace pluginy {

// One plug-in as the API, the information document, the CAD bridge and the service proxy see
// it (Plugin::Snimka).
struct Stav {
  std::string ID;                   // "id"
  std::string Druh;                 // "druh"; empty when --info or its decoding failed
  std::string Nazov;                // "nazov": the manifest's name, else the identifier
  bool Zapnuty = false;             // "zapnuty"
  std::string Stav;                 // "stav": nedostupny | bezi | bezi_bez_cadu | pripojeny
  std::string Subor;                // "subor", left out when empty: file open in the CAD program
  int Port = 0;                     // "port", left out when 0: the service's port
  std::string Od;                   // "od", left out when empty: last identify, UTC, ...Z
  int Restarty = 0;                 // "restarty", left out when 0
  std::string Chyba;                // "chyba", left out when empty: manifest or start error
  protokol::Manifest Manifest;      // "manifest"
  zaklad::json Konfiguracia = zaklad::json::object();  // "konfiguracia": effective settings
};

// The short record of the information document.
struct InfoPlugin {
  std::string ID;       // "id"
  std::string Druh;     // "druh"
  std::string Nazov;    // "nazov"
  std::string Stav;     // "stav"
  bool Zapnuty = false; // "zapnuty"
};

// The reply of GET /pluginy.
struct Zoznam {
  std::map<std::string, int> Protokol;  // "protokol": kind -> protocol version
  std::vector<pluginy::Stav> Pluginy;   // "pluginy": every plug-in in list order
};

// The reply of the POST actions (zapni, vypni, konfiguracia).
struct OdpovedAkcie {
  bool OK = false;                              // "ok", always written
  std::optional<pluginy::Stav> Plugin;          // "plugin", on success
  std::optional<protokol::Chyba> Chyba;         // "chyba", on failure
};

zaklad::ordered_json Json(const Stav& s);
zaklad::ordered_json Json(const InfoPlugin& i);
zaklad::ordered_json Json(const Zoznam& z);
zaklad::ordered_json Json(const OdpovedAkcie& a);
// {"typ","plugin","druh","stav","subor","udalost","data"}, the last four left out when empty.
// `data` is parsed into the value; KodujUdalost keeps it as the plug-in wrote it.
zaklad::ordered_json Json(const Udalost& u);
// The event as compact JSON text with its raw `data` spliced in as the plug-in wrote it (only
// white space outside its strings removed, so no line break or carriage return can reach an
// event stream); what an event stream sends.
std::string KodujUdalost(const Udalost& u);

// A JSON text the program encoded itself, as an ordered value (key order kept); null when the
// text is no JSON.
zaklad::ordered_json ZTextu(std::string_view text);

}  // namespace pluginy
