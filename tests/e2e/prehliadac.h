#pragma once
// Running a browser script (playwright-core on the machine's Chromium) from a test.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace e2e {

inline std::string Prostredie(const char* meno) {
  const char* v = std::getenv(meno);
  return v ? v : "";
}

// One shell word in single quotes.
inline std::string Slovo(const std::string& s) {
  std::string v = "'";
  for (char c : s) {
    if (c == '\'') {
      v += "'\\''";
    } else {
      v += c;
    }
  }
  return v + "'";
}

// The browser: $ZV_CHROMIUM, else /usr/bin/chromium.
inline std::string Chromium() {
  return Prostredie("ZV_CHROMIUM").empty() ? "/usr/bin/chromium" : Prostredie("ZV_CHROMIUM");
}

// A script of tests/e2e (found through ZV_SRC, else beside this header).
inline std::filesystem::path Skript(const std::string& meno) {
  return Prostredie("ZV_SRC").empty() ? std::filesystem::path(__FILE__).parent_path() / meno
                                      : std::filesystem::path(Prostredie("ZV_SRC")) / "tests/e2e" / meno;
}

// The node_modules of the demo build, which hold playwright-core.
inline std::filesystem::path NodeModuly() {
  return std::filesystem::path(Prostredie("ZV_BUILD")) / "demo" / "npm" / "node_modules";
}

// Runs `node SCRIPT ARGS...` with playwright-core and the browser; each line of its standard
// output goes to `riadok` as it comes. Its whole output and exit status.
inline std::pair<std::string, int> SpustiSkript(const std::string& skript, const std::string& argumenty,
                                                const std::function<void(const std::string&)>& riadok = {}) {
  const std::string prikaz = "NODE_PATH=" + Slovo(NodeModuly().string()) + " ZV_CHROMIUM=" + Slovo(Chromium()) +
                             " node " + Slovo(Skript(skript).string()) + " " + argumenty;
  std::string vystup;
  FILE* p = popen(prikaz.c_str(), "r");
  if (!p) return {"", -1};
  char buf[65536];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    vystup += buf;
    if (riadok) riadok(buf);
  }
  return {vystup, pclose(p)};
}

}  // namespace e2e
