#pragma once
// The bytes of an upgraded connection (a WebSocket), copied both ways between the viewer's
// connection and the service's.
#include "http/soket.h"

namespace sluzby {

// Sends each side what the other had already sent past its HTTP header, then copies both ways
// (one direction on a thread of its own) until either side ends its sending, fails, or is shut
// down by its origin (the server closing, the request's token ending). Then both connections
// are shut down and the copying thread is joined, so a peer that closes one direction only
// ends the relay instead of holding it open. Returns when both directions have stopped; the
// sockets are closed by their owners.
void Prepajaj(http::Soket& dole, http::Soket& hore);

}  // namespace sluzby
