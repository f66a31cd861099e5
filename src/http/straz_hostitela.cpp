/*
 * Checks that a request names this server in its Host and comes from its own pages.
 * ZoStranokProgramu puts the Host through JeMiestnyHost first, so an Origin is compared only with
 * a Host already accepted. JeMiestnyHost cuts off the port and tries literals and "localhost"
 * before asking the system for the machine's name.
 */
#include "http/straz_hostitela.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "zaklad/text.h"

namespace http {

namespace {

bool jePort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool jeIPv6(std::string_view s) {
  in6_addr a{};
  return inet_pton(AF_INET6, std::string(s).c_str(), &a) == 1;
}

std::string menoStroja() {
  char meno[HOST_NAME_MAX + 1] = {};
  if (gethostname(meno, sizeof meno) != 0) return {};
  // POSIX leaves open whether a name cut to fit still ends in NUL.
  meno[HOST_NAME_MAX] = '\0';
  return meno;
}

}  // namespace

std::optional<std::uint32_t> AdresaIPv4(std::string_view s) {
  if (s == "127.0.0.1") return 0x7F000001;  // what nearly every request names, without a copy
  in_addr a{};
  if (inet_pton(AF_INET, std::string(s).c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool JeMiestnyHost(std::string_view host) {
  std::string_view meno = host;
  if (host.starts_with('[')) {
    std::size_t koniec = host.find(']');
    if (koniec == std::string_view::npos) return false;
    std::string_view zvysok = host.substr(koniec + 1);
    if (!zvysok.empty() && !(zvysok.front() == ':' && jePort(zvysok.substr(1)))) return false;
    // For "[::1]:8080" koniec is 4, ":8080" passes as the port and "::1" is parsed.
    return jeIPv6(host.substr(1, koniec - 1));
  }
  if (std::size_t dvojbodka = host.rfind(':'); dvojbodka != std::string_view::npos) {
    // One colon separates a port; more would be an IPv6 address without its brackets.
    if (host.find(':') != dvojbodka || !jePort(host.substr(dvojbodka + 1))) return false;
    meno = host.substr(0, dvojbodka);
  }
  if (meno.empty()) return false;
  if (AdresaIPv4(meno).has_value() || zaklad::RovnakeBezVelkosti(meno, "localhost")) return true;
  const std::string stroj = menoStroja();
  // Without a host name the comparison below would accept a bare ".local".
  if (stroj.empty()) return false;
  return zaklad::RovnakeBezVelkosti(meno, stroj) || zaklad::RovnakeBezVelkosti(meno, stroj + ".local");
}

bool ZoStranokProgramu(const Poziadavka& p) {
  if (!JeMiestnyHost(p.host)) return false;
  const std::string povod = p.hlavicky.Hodnota("Origin");
  if (povod.empty()) return true;
  return zaklad::RovnakeBezVelkosti(povod, "http://" + p.host) ||
         zaklad::RovnakeBezVelkosti(povod, "https://" + p.host);
}

}  // namespace http
