#include "zvcread/view.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zvcread {

namespace fs = std::filesystem;

View::View(std::vector<Container> containers) {
  containers_.reserve(containers.size());
  for (auto& c : containers) containers_.push_back(std::make_shared<const Container>(std::move(c)));
  // Later assignments replace earlier ones: the later container, and within one container the
  // later row (larger id), wins.
  for (std::size_t i = 0; i < containers_.size(); ++i) {
    for (const auto& r : containers_[i]->Rows) {
      auto [it, nove] = byPath_.try_emplace(r.Cesta, sourcedRow{i, r});
      if (!nove) it->second = sourcedRow{i, r};
    }
  }
}

Vysledok<std::string> View::GetFile(std::string_view path) const {
  Rozpocet r;
  return GetFile(path, r);
}

Vysledok<std::string> View::GetFile(std::string_view path, Rozpocet& rozpocet) const {
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return zaklad::Zlyhanie(zvc::ErrSourceNotFound.S("{}", path));
  return containers_[it->second.c]->GetFile(it->second.r, rozpocet);
}

std::vector<zvc::Row> View::Rows(std::string_view prefix) const {
  std::vector<zvc::Row> out;
  for (auto it = byPath_.lower_bound(prefix); it != byPath_.end() && it->first.starts_with(prefix); ++it) {
    out.push_back(it->second.r);
  }
  return out;
}

bool View::HasGeo() const {
  return std::any_of(containers_.begin(), containers_.end(), [](const auto& c) { return c->HasGeo; });
}

std::optional<std::string> View::Meta(std::string_view key) const {
  for (auto it = containers_.rbegin(); it != containers_.rend(); ++it) {
    auto m = (*it)->Meta.find(std::string(key));
    if (m != (*it)->Meta.end()) return m->second;
  }
  return std::nullopt;
}

std::string View::ProjektUUID() const {
  return containers_.empty() ? std::string() : containers_.front()->Header.ProjektUUID;
}

namespace {

// A path in its lexically clean form ("a/./b//c/" and "a/b/c" are the same file).
std::string cista(const std::string& p) {
  std::string s = fs::path(p).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string zlozene(const fs::path& priecinok, const std::string& meno) {
  return priecinok.empty() ? meno : (priecinok / meno).generic_string();
}

}  // namespace

Vysledok<OtvorenyView> OpenView(const std::string& path, bool surodenci) {
  auto prvy = Open(path);
  if (!prvy) return zaklad::Zlyhanie(prvy.error());
  OtvorenyView v;
  if (!surodenci) {
    std::vector<Container> jeden;
    jeden.push_back(std::move(*prvy));
    v.view = View(std::move(jeden));
    return v;
  }

  // The folder's "*.zvc" entries (lower-case extension), sorted byte-wise. A listing that
  // fails counts as empty.
  const fs::path priecinok = fs::path(path).parent_path();
  const std::string ja = cista(path);
  std::vector<std::string> subory;
  std::error_code ec;
  for (fs::directory_iterator it(priecinok.empty() ? fs::path(".") : priecinok, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string meno = it->path().filename().string();
    if (meno.size() >= 4 && meno.ends_with(".zvc")) subory.push_back(zlozene(priecinok, meno));
  }
  // The opened container belongs to its own view even when its name would not be listed
  // (an upper-case extension); it takes its place in the sorted order.
  if (std::none_of(subory.begin(), subory.end(), [&](const std::string& s) { return cista(s) == ja; })) {
    subory.push_back(zlozene(priecinok, fs::path(path).filename().string()));
  }
  std::sort(subory.begin(), subory.end());

  const std::string uuid = prvy->Header.ProjektUUID;
  std::vector<Container> cleny;
  for (const auto& s : subory) {
    if (cista(s) == ja) {
      cleny.push_back(std::move(*prvy));
      continue;
    }
    const std::string meno = fs::path(s).filename().string();
    auto u = ReadProjektUUID(s);
    if (!u) {
      v.varovania.push_back(meno + ": " + u.error().Text());
      continue;
    }
    if (*u != uuid) continue;
    auto c = Open(s);
    if (!c) {
      v.varovania.push_back(meno + ": " + c.error().Text());
      continue;
    }
    cleny.push_back(std::move(*c));
  }
  v.view = View(std::move(cleny));
  return v;
}

}  // namespace zvcread
