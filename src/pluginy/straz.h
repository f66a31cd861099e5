#pragma once
// The guard in front of the host's HTTP API, the CAD bridge and the service proxy: they answer
// only this machine, only requests addressed to it by a name that cannot be rebound, and only
// pages of this program's own origin.
#include <string_view>

#include "http/server.h"

namespace pluginy {

// True when the host part of an "ip:port" (or bare, or bracketed) address is a loopback
// address: 127.0.0.0/8, also as an IPv4-mapped IPv6 address, or ::1.
bool ZLoopbacku(std::string_view adresa);

// True when the request may go on; otherwise a 403 JSON refusal has been written. In order:
//   a peer off this machine     -> {"error": meno + " odpovedá len na tomto počítači (loopback)"}
//   a Host that can be rebound  -> {"error": meno + ": cudzí host " + Host}
//     (not an IP literal, "localhost" or this machine's host name; see http::JeMiestnyHost)
//   an Origin present and not "http://" or "https://" followed by the Host (exact)
//                               -> {"error": meno + ": cudzí origin " + Origin}
// `meno` names the endpoint: "pluginy", "CAD most", "služba pluginu".
bool Straz(http::Odpoved& o, const http::Poziadavka& p, std::string_view meno);

}  // namespace pluginy
