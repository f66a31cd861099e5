// The guard of state-changing requests: which Host names cannot be rebound, and the origin test.
#include "http/straz_hostitela.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace {

std::string menoStroja() {
  char m[HOST_NAME_MAX + 1] = {};
  // The size passed is one less than the zeroed buffer holds, so the last byte stays zero and the
  // name is terminated even if it is cut off.
  gethostname(m, HOST_NAME_MAX);
  return m;
}

TEST(JeMiestnyHost, Tabulka) {
  const std::string stroj = menoStroja();
  // With an empty name the row for the bare machine name would turn into the "" row further down,
  // which expects the opposite result.
  ASSERT_FALSE(stroj.empty());
  const std::pair<std::string, bool> pripady[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8471", true},
      {"192.168.1.20:80", true},
      {"[::1]", true},
      {"[::1]:8471", true},
      {"[fe80::1]:1", true},
      {"localhost", true},
      {"LocalHost:8471", true},
      {stroj, true},
      {stroj + ".local:8471", true},
      {"::1", false},  // IPv6 without brackets
      {"[::1]x", false},
      {"[::1]:", false},
      {"[zlý]:80", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:80:80", false},
      {"127.1", false},
      {"", false},
      {":8471", false},
      {"evil.example", false},
      {"evil.example:8471", false},
      {"localhost.evil.example", false},
      {stroj + ".evil.example", false},
      {"127.0.0.1.nip.io", false},
  };
  // A name passes only as a whole: "localhost" is accepted, while "localhost.evil.example" and
  // "127.0.0.1.nip.io", which merely start like a local host, are refused.
  for (const auto& [host, cakane] : pripady) EXPECT_EQ(http::JeMiestnyHost(host), cakane) << host;
}

TEST(ZoStranokProgramu, PovodMusiBytHostom) {
  const std::tuple<std::string, std::string, bool> pripady[] = {
      {"127.0.0.1:8471", "", true},
      {"127.0.0.1:8471", "http://127.0.0.1:8471", true},
      {"localhost:8471", "HTTPS://LOCALHOST:8471", true},
      {"127.0.0.1:8471", "http://localhost:8471", false},
      {"127.0.0.1:8471", "null", false},
      {"127.0.0.1:8471", "http://127.0.0.1:8472", false},
      // A rebound name: Origin and Host agree, the name does not pass.
      {"evil.example:8471", "http://evil.example:8471", false},
  };
  for (const auto& [host, povod, cakane] : pripady) {
    http::Poziadavka p;
    p.host = host;
    // An empty povod stands for a request with no Origin header at all, not for a header with an
    // empty value; the first row expects such a request to pass on its Host alone.
    if (!povod.empty()) p.hlavicky.Pridaj("Origin", povod);
    EXPECT_EQ(http::ZoStranokProgramu(p), cakane) << host << " / " << povod;
  }
}

}  // namespace
