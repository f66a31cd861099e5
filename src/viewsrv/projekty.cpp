// The projects of the data folder: job containers grouped by the project UUID in their headers.
#include <algorithm>
#include <clocale>
#include <filesystem>
#include <locale.h>
#include <map>
#include <system_error>
#include <wctype.h>

#include "viewsrv/aplikacia.h"
#include "viewsrv/server.h"
#include "zaklad/utf8.h"
#include "zvcread/reader.h"

namespace viewsrv {

namespace fs = std::filesystem;

namespace {

// Lower case over all of Unicode (simple case mapping), so that "ZÁKAZKA.zvc" names the same
// job as "zákazka.zvc". Bytes that are no valid UTF-8 stay as they are.
std::string maleUnicode(std::string_view s) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t r = 0;
    std::size_t n = zaklad::DekodujUtf8(s, r);
    if (n == 0) {
      out += s.front();
      s.remove_prefix(1);
      continue;
    }
    if (r < 0x80) {
      out += static_cast<char>(r >= 'A' && r <= 'Z' ? r - 'A' + 'a' : r);
    } else {
      char32_t m = utf8 != static_cast<locale_t>(nullptr)
                       ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(r), utf8))
                       : r;
      zaklad::PridajUtf8(out, m);
    }
    s.remove_prefix(n);
  }
  return out;
}

// The data folder's "*.zvc" files (the extension as written, lower case), full paths in byte
// order. A folder that cannot be listed has none.
std::vector<std::string> kontajneryPriecinka(const std::string& priecinok) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(priecinok, ec), end; !ec && it != end; it.increment(ec)) {
    std::string meno = it->path().filename().string();
    if (meno.ends_with(".zvc")) out.push_back((fs::path(priecinok) / meno).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void Server::skenujProjekty() {
  std::vector<Projekt> projekty;
  std::map<std::string, std::size_t> index;  // UUID -> position in `projekty`
  for (const auto& cesta : kontajneryPriecinka(dataDir_)) {
    std::string meno = fs::path(cesta).filename().string();
    if (jeViewer(meno)) continue;
    auto uuid = zvcread::ReadProjektUUID(cesta);
    if (!uuid) continue;  // unreadable jobs are left out without a message
    auto [it, novy] = index.try_emplace(*uuid, projekty.size());
    if (novy) projekty.push_back(Projekt{*uuid, {}});
    projekty[it->second].Casti.push_back(std::move(meno));
  }
  projekty_ = std::move(projekty);
}

bool Server::VyberZakazku(const std::string& cesta) {
  const std::string hladane = maleUnicode(fs::path(cesta).filename().string());
  for (auto it = projekty_.begin(); it != projekty_.end(); ++it) {
    for (const auto& cast : it->Casti) {
      if (maleUnicode(cast) == hladane) {
        std::rotate(projekty_.begin(), it, it + 1);
        return true;
      }
    }
  }
  return false;
}

bool Server::jeViewer(const std::string& meno) const {
  return menoKandidata(meno) && RozpoznajAplikaciu((fs::path(dataDir_) / meno).string()).has_value();
}

}  // namespace viewsrv
