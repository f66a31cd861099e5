#pragma once
// The guard of requests that change state. Any web page the user has open may send requests to
// this local server; with DNS rebinding a foreign page even reaches it under a name of its own,
// and then its Origin equals its Host. So such requests are accepted only when they address the
// server by a name that cannot be rebound, and come from the server's own pages.
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/server.h"

namespace http {

// The IPv4 address of a dotted literal ("127.0.0.1"), in host byte order; none for any other text.
std::optional<std::uint32_t> AdresaIPv4(std::string_view s);

// True when the Host (with or without a port) is an IP literal (IPv6 in brackets), "localhost"
// or this machine's own host name with or without ".local" (letter case ignored).
bool JeMiestnyHost(std::string_view host);

// True when the request's Host passes JeMiestnyHost and its Origin is absent or is "http://" or
// "https://" followed by that Host (letter case ignored).
bool ZoStranokProgramu(const Poziadavka& p);

}  // namespace http
