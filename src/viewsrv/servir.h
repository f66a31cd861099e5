#pragma once
// Content types and cache rules of the files the viewer fetches.
#include <string_view>

namespace viewsrv {

// The Content-Type for a file name or path by its extension (case ignored);
// "application/octet-stream" for an unknown or missing extension.
std::string_view mimeTyp(std::string_view meno);

// True for a content-hashed viewer asset ("...-XXXXXXXX.js|css|wasm"), which may be cached for a
// year as immutable.
bool jeHashovanyAsset(std::string_view cesta);

// The Cache-Control value of a viewer file.
std::string_view cacheViewera(std::string_view cesta);

// True when p names a file directly in the data folder: no folder part ("/" or "\"), no drive
// prefix, not "." or "..".
bool jeHoleMeno(std::string_view p);

}  // namespace viewsrv
