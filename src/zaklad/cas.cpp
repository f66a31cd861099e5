/*
 * Turns UTC times of whole seconds into decimal, ISO and HTTP text, parses the three HTTP date
 * forms, and reads the system's coarse clocks. Calendar output gets its fields from utc. Parsing
 * runs the other way: a Citac cursor fills a std::tm field by field, and zostav checks the fields
 * and makes seconds of them. Both directions share the English name tables, and no call changes
 * shared state.
 */
#include "zaklad/cas.h"

#include <cstdint>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace zaklad {

namespace {

// The order is fixed by std::tm: tm_wday counts from Sunday = 0, and tm_mon from January = 0.
// CasHTTP indexes the tables with these fields, and the parser stores a month's position straight
// into tm_mon.
const char* const kDni[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDniDlhe[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
const char* const kMesiace[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm utc(std::chrono::sys_seconds t) {
  std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return tm;
}

// A small cursor over the text being parsed.
struct Citac {
  std::string_view s;
  std::size_t i = 0;

  // Moves the cursor only on a match, which is what lets zoznam try one name after another from
  // the same place.
  bool text(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
  // Reads exactly `cifry` digits, so a sign or a shorter number fails. With medzeraNaZaciatku a
  // space may stand for the first digit: " 6" gives 6. A failure can leave the cursor partway
  // through the number, so each date form starts with a new Citac.
  bool cislo(int cifry, int& v, bool medzeraNaZaciatku = false) {
    v = 0;
    for (int k = 0; k < cifry; k++) {
      if (i >= s.size()) return false;
      char c = s[i];
      if (k == 0 && medzeraNaZaciatku && c == ' ') {
        i++;
        continue;
      }
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
      i++;
    }
    return true;
  }
  bool zoznam(const char* const* mena, int pocet, int& index) {
    for (int k = 0; k < pocet; k++) {
      if (text(mena[k])) {
        index = k;
        return true;
      }
    }
    return false;
  }
  bool koniec() const { return i == s.size(); }
};

bool cas(Citac& c, std::tm& tm) {
  return c.cislo(2, tm.tm_hour) && c.text(":") && c.cislo(2, tm.tm_min) && c.text(":") &&
         c.cislo(2, tm.tm_sec);
}

// Checks the ranges and writes `t` only on success. Negative hours, minutes and seconds need no
// test, because cislo reads digits only.
bool zostav(std::tm& tm, std::chrono::sys_seconds& t) {
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return false;
  }
  // timegm normalises the fields it is given, hence the copy: 31 April comes back as 1 May, and
  // the changed day of the month shows that the date does not exist.
  std::tm kopia = tm;
  std::time_t tt = ::timegm(&kopia);
  if (kopia.tm_mday != tm.tm_mday) return false;  // a day past the month's end
  t = std::chrono::sys_seconds(std::chrono::seconds(tt));
  return true;
}

}  // namespace

// Rounding down keeps the nanoseconds non-negative before 1970 too: 0.25 s before the epoch
// becomes second -1 and 750,000,000 ns. `sekundy` must stay declared before `nanosekundy`, whose
// initialiser uses it.
CasSuboru::CasSuboru(std::chrono::system_clock::time_point t)
    : sekundy(std::chrono::floor<std::chrono::seconds>(t)),
      nanosekundy(std::chrono::duration_cast<std::chrono::nanoseconds>(t - sekundy).count()) {}

CasSuboru CasSuboru::ZoStat(const timespec& t) {
  return CasSuboru(std::chrono::sys_seconds(std::chrono::seconds(t.tv_sec)), t.tv_nsec);
}

std::string NanosekundyText(const CasSuboru& t) {
  constexpr std::uint64_t kMiliarda = 1000000000;
  const std::int64_t s = t.sekundy.time_since_epoch().count();
  const auto ns = static_cast<std::uint64_t>(t.nanosekundy);
  // Seconds and the nine digits of the nanoseconds side by side: their product would not fit
  // 64 bits past 2262.
  if (s >= 0) return s == 0 ? fmt::format("{}", ns) : fmt::format("{}{:09}", s, ns);
  // Before 1970: -(|s| * 10^9 - ns), as (|s| - 1) seconds and 10^9 - ns nanoseconds.
  std::uint64_t cele = static_cast<std::uint64_t>(-(s + 1));
  std::uint64_t zvysok = kMiliarda - ns;
  // With no nanoseconds the remainder is a full second and must carry, as it would need ten
  // digits: second -2 with 0 ns gives cele 1, then 2, and "-2000000000". Second -1 with
  // 750,000,000 ns needs no carry and gives "-250000000".
  if (zvysok == kMiliarda) {
    cele++;
    zvysok = 0;
  }
  return cele == 0 ? fmt::format("-{}", zvysok) : fmt::format("-{}{:09}", cele, zvysok);
}

std::string CasUTC(std::chrono::sys_seconds t) {
  std::tm tm = utc(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string CasHTTP(std::chrono::sys_seconds t) {
  std::tm tm = utc(t);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDni[tm.tm_wday], tm.tm_mday,
                     kMesiace[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Tries each form from the start of the text. Once a form matches to the last character, zostav's
// verdict is final; `t` stays untouched when the result is false.
bool ParsujCasHTTP(std::string_view text, std::chrono::sys_seconds& t) {
  int den = 0, rok = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  {
    Citac c{text};
    std::tm tm{};
    if (c.zoznam(kDni, 7, den) && c.text(", ") && c.cislo(2, tm.tm_mday) && c.text(" ") &&
        c.zoznam(kMesiace, 12, tm.tm_mon) && c.text(" ") && c.cislo(4, rok) && c.text(" ") &&
        cas(c, tm) && c.text(" GMT") && c.koniec()) {
      tm.tm_year = rok - 1900;
      return zostav(tm, t);
    }
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  {
    Citac c{text};
    std::tm tm{};
    if (c.zoznam(kDniDlhe, 7, den) && c.text(", ") && c.cislo(2, tm.tm_mday) && c.text("-") &&
        c.zoznam(kMesiace, 12, tm.tm_mon) && c.text("-") && c.cislo(2, rok) && c.text(" ") &&
        cas(c, tm) && c.text(" GMT") && c.koniec()) {
      // Two-digit years as Go reads them: 69..99 are the 1900s, 00..68 the 2000s.
      tm.tm_year = (rok >= 69 ? 1900 + rok : 2000 + rok) - 1900;
      return zostav(tm, t);
    }
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  {
    Citac c{text};
    std::tm tm{};
    if (c.zoznam(kDni, 7, den) && c.text(" ") && c.zoznam(kMesiace, 12, tm.tm_mon) &&
        c.text(" ") && c.cislo(2, tm.tm_mday, true) && c.text(" ") && cas(c, tm) &&
        c.text(" ") && c.cislo(4, rok) && c.koniec()) {
      tm.tm_year = rok - 1900;
      return zostav(tm, t);
    }
  }
  return false;
}

namespace {

template <class Hodiny>
typename Hodiny::time_point hrubo(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  // The clock id must count from the same epoch as Hodiny, since the reading is taken over as that
  // clock's time since epoch.
  return typename Hodiny::time_point(std::chrono::duration_cast<typename Hodiny::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

std::chrono::steady_clock::time_point HrubeTeraz() { return hrubo<std::chrono::steady_clock>(CLOCK_MONOTONIC_COARSE); }

std::chrono::system_clock::time_point HrubeTerazSystemu() {
  return hrubo<std::chrono::system_clock>(CLOCK_REALTIME_COARSE);
}

}  // namespace zaklad
