#pragma once
// Time stamps. Points in time are whole seconds of the system clock (std::chrono::sys_seconds):
// a std::chrono::system_clock::time_point counts nanoseconds in 64 bits and so ends in 2262,
// while an HTTP date or a file's time may name any year up to 9999.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zaklad {

// A file's modification time: its second and the nanoseconds within that second.
struct CasSuboru {
  std::chrono::sys_seconds sekundy{};
  std::int64_t nanosekundy = 0;  // 0 ... 999,999,999

  CasSuboru() = default;
  CasSuboru(std::chrono::sys_seconds s, std::int64_t ns) : sekundy(s), nanosekundy(ns) {}
  // From a point of the system clock (which always fits).
  CasSuboru(std::chrono::system_clock::time_point t);
  // From a file's stat time (st_mtim).
  static CasSuboru ZoStat(const timespec& t);
  bool operator==(const CasSuboru&) const = default;
};

// The nanoseconds since 1970-01-01T00:00:00Z in decimal, for any year (negative before 1970).
std::string NanosekundyText(const CasSuboru& t);

// "YYYY-MM-DDThh:mm:ssZ" in UTC, whole seconds.
std::string CasUTC(std::chrono::sys_seconds t);
inline std::string CasUTC(std::chrono::system_clock::time_point t) {
  return CasUTC(std::chrono::floor<std::chrono::seconds>(t));
}
inline std::string CasUTCTeraz() { return CasUTC(std::chrono::system_clock::now()); }

// An HTTP date (RFC 7231 IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string CasHTTP(std::chrono::sys_seconds t);
inline std::string CasHTTP(std::chrono::system_clock::time_point t) {
  return CasHTTP(std::chrono::floor<std::chrono::seconds>(t));
}
// Parses an HTTP date (IMF-fixdate, RFC 850 and asctime forms); false when it is none.
bool ParsujCasHTTP(std::string_view text, std::chrono::sys_seconds& t);

// The clocks as of the system's last timer tick, a few milliseconds behind at most, read
// without the processor's time counter (cheaper, and much cheaper in a virtual machine). For
// what needs no finer step, on every request: deadlines of seconds, idle times of connections,
// the second of a Date field. The steady one is steady_clock's own clock, only coarser, so its
// points compare with steady_clock::now()'s.
std::chrono::steady_clock::time_point HrubeTeraz();
std::chrono::system_clock::time_point HrubeTerazSystemu();

}  // namespace zaklad
