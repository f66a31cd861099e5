#pragma once
// Standard replies: the plain error reply and the JSON reply writer.
#include <string_view>

#include "http/odpoved.h"
#include "zaklad/json.h"

namespace http {

// Content-Type "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", the status, and
// the text followed by a newline.
void Zamietni(Odpoved& o, std::string_view text, int status);

// The JSON reply writer: Content-Type "application/json; charset=utf-8", Cache-Control
// "no-cache", the status, the compact JSON text and no trailing newline.
void Json(Odpoved& o, int status, const zaklad::json& hodnota);
void Json(Odpoved& o, int status, const zaklad::ordered_json& hodnota);
// A JSON error reply {"error": sprava}, written by Json.
void JsonChyba(Odpoved& o, int status, std::string_view sprava);

}  // namespace http
