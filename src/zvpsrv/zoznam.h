#pragma once
// Listing the sidecars of the data folder, the entity tag of a sidecar file, and the JSON forms
// of the listing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "zaklad/cas.h"
#include "zaklad/json.h"

namespace zvpsrv {

// One sidecar of the list.
struct Info {
  std::string Name;                        // file name as found in the data folder
  std::string Nazov;                       // zv_meta nazov, else the name without extension
  std::optional<std::string> ZvpUUID;      // zv_meta zvp_uuid; absent without the row
  std::optional<std::string> ProjektUUID;  // zv_meta projekt_uuid; absent without the row
  bool Writable = false;                   // the service's PovolZapis
};

// {"name":…,"nazov":…,"zvp_uuid":…|null,"projekt_uuid":…|null,"writable":…} in this order.
zaklad::ordered_json NaJson(const Info& i);

// The strong entity tag "<change counter>-<size>-<mtime ns>" of a sidecar file. The change
// counter is the SQLite header's (4 bytes big-endian at offset 24), 0 when unreadable.
std::string Etag(const std::string& cesta, std::uint64_t velkost, const zaklad::CasSuboru& zmenene);

// The SQLite URI file name of a path: "file:" + the path with backslashes turned into slashes
// and URI-special characters percent-encoded, followed by `dotaz` ("?mode=ro", or "").
std::string uriSuboru(const std::string& cesta, std::string_view dotaz);

}  // namespace zvpsrv
