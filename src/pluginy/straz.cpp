#include "pluginy/straz.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "http/odpovede.h"
#include "http/straz_hostitela.h"

namespace pluginy {

namespace {

// The host part of "host:port" or "[host]:port"; the whole text when it is not of that form.
std::string_view castHostitela(std::string_view a) {
  if (a.starts_with('[')) {
    const std::size_t z = a.find(']');
    if (z != std::string_view::npos && z + 1 < a.size() && a[z + 1] == ':' &&
        a.find(']', z + 1) == std::string_view::npos && a.find('[', 1) == std::string_view::npos) {
      return a.substr(1, z - 1);
    }
    return a;
  }
  const std::size_t d = a.rfind(':');
  // More than one colon without brackets is no host:port (an IPv6 address alone).
  if (d == std::string_view::npos || a.find(':') != d) return a;
  return a.substr(0, d);
}

}  // namespace

bool ZLoopbacku(std::string_view adresa) {
  std::string_view h = castHostitela(adresa);
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  if (auto v4 = http::AdresaIPv4(h)) return (*v4 >> 24) == 127;
  const std::string text(h);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool Straz(http::Odpoved& o, const http::Poziadavka& p, std::string_view meno) {
  if (!ZLoopbacku(p.vzdialenaAdresa)) {
    http::JsonChyba(o, 403, std::string(meno) + " odpovedá len na tomto počítači (loopback)");
    return false;
  }
  // A foreign page whose name resolves to 127.0.0.1 reaches us with its own name as Host, and
  // its Origin then matches that Host: the name itself is what gives it away.
  if (!http::JeMiestnyHost(p.host)) {
    http::JsonChyba(o, 403, std::string(meno) + ": cudzí host " + p.host);
    return false;
  }
  const std::string_view povod = p.hlavicky.Pohlad("Origin");
  auto zHostu = [&](std::string_view schema) {
    return povod.starts_with(schema) && povod.substr(schema.size()) == p.host;
  };
  if (povod.empty() || zHostu("http://") || zHostu("https://")) return true;
  http::JsonChyba(o, 403, std::string(meno) + ": cudzí origin " + std::string(povod));
  return false;
}

}  // namespace pluginy
