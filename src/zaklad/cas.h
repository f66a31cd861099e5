#pragma once
// Time stamps.
#include <chrono>
#include <string>

namespace zaklad {

// "YYYY-MM-DDThh:mm:ssZ" in UTC, whole seconds.
std::string CasUTC(std::chrono::system_clock::time_point t);
inline std::string CasUTCTeraz() { return CasUTC(std::chrono::system_clock::now()); }

// An HTTP date (RFC 7231 IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string CasHTTP(std::chrono::system_clock::time_point t);
// Parses an HTTP date (IMF-fixdate, RFC 850 and asctime forms); false when it is none.
bool ParsujCasHTTP(std::string_view text, std::chrono::system_clock::time_point& t);

}  // namespace zaklad
