/*
 * Checks that instants turn into ISO and HTTP date text and that HTTP dates parse back to the same
 * second, then checks file times and the log line format. Expected values are literals, so the
 * formatters are not measured against themselves. The logger test sends its output through a pipe
 * and reads it back after the logger has been destroyed.
 */
#include "zaklad/cas.h"
#include "zaklad/loger.h"

#include <cstdio>
#include <regex>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Cas = std::chrono::sys_seconds;

Cas sekundy(long long s) { return Cas(std::chrono::seconds(s)); }

TEST(Cas, Forms) {
  // The 999 ms are cut off, not rounded up, so the second stays 37.
  EXPECT_EQ(zaklad::CasUTC(std::chrono::system_clock::time_point(sekundy(784111777)) + std::chrono::milliseconds(999)),
            "1994-11-06T08:49:37Z");
  EXPECT_EQ(zaklad::CasHTTP(sekundy(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(zaklad::CasUTC(sekundy(-1)), "1969-12-31T23:59:59Z");

  struct Pripad {
    const char* text;
    bool platny;
  };
  // The three accepted spellings name one instant, so a single expected value serves them all; the
  // two-digit year 94 must come out as 1994. A zone other than GMT, a day missing from the
  // calendar and a missing weekday are refused.
  const Pripad pripady[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"Sun Nov  6 08:49:37 1994", true},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false},
      {"Sun, 31 Feb 1994 08:49:37 GMT", false},
      {"06 Nov 1994 08:49:37 GMT", false},
      {"", false},
  };
  for (const auto& p : pripady) {
    Cas t;
    ASSERT_EQ(zaklad::ParsujCasHTTP(p.text, t), p.platny) << p.text;
    if (p.platny) {
      EXPECT_EQ(t, sekundy(784111777)) << p.text;
    }
  }
}

// Years past 2262, where a 64-bit count of nanoseconds ends, up to the last an HTTP date names.
TEST(Cas, EveryYearOfAnHttpDate) {
  const std::pair<long long, std::string> pripady[] = {
      {10427918400, "Wed, 13 Jun 2300 12:00:00 GMT"},
      {253384891200, "Sun, 13 Jun 9999 12:00:00 GMT"},
  };
  for (const auto& [s, text] : pripady) {
    EXPECT_EQ(zaklad::CasHTTP(sekundy(s)), text);
    Cas t;
    ASSERT_TRUE(zaklad::ParsujCasHTTP(text, t)) << text;
    EXPECT_EQ(t, sekundy(s));
  }
  EXPECT_EQ(zaklad::CasUTC(sekundy(10427918400)), "2300-06-13T12:00:00Z");

  // Seconds and nanoseconds add up with their sign: -1 s plus 500 ns is -1000000000 + 500 =
  // -999999500. The 2300 row gives 10427918400000000005, which no signed 64-bit integer can hold.
  const std::pair<zaklad::CasSuboru, std::string> nano[] = {
      {{sekundy(1700000000), 123456789}, "1700000000123456789"},
      {{sekundy(10427918400), 5}, "10427918400000000005"},
      {{sekundy(0), 5}, "5"},
      {{sekundy(-1), 500}, "-999999500"},
      {{sekundy(-2), 0}, "-2000000000"},
  };
  for (const auto& [t, text] : nano) EXPECT_EQ(zaklad::NanosekundyText(t), text);
  const zaklad::CasSuboru zHodin(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789)));
  EXPECT_EQ(zHodin, zaklad::CasSuboru(sekundy(1700000000), 123456789));
}

TEST(Loger, PrefixesEveryLine) {
  int rura[2];
  ASSERT_EQ(::pipe(rura), 0);
  {
    auto l = zaklad::Loger::NaDeskriptor(rura[1]);  // closes the write end when done
    l->Pis("prvý");
    l->Pisf("[{}] druhý\n", "cad");
  }
  std::string text;
  char buf[256];
  // The loop ends when read returns 0, which needs the write end closed; that is why the logger
  // lives in its own block.
  for (ssize_t n; (n = ::read(rura[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(rura[0]);
  std::regex vzor(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d prvý\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[cad\] druhý\n)");
  EXPECT_TRUE(std::regex_match(text, vzor)) << text;

  auto nic = zaklad::Loger::Zahod();
  EXPECT_TRUE(nic->Zahadzuje());
  nic->Pis("nikam");
}

}  // namespace
