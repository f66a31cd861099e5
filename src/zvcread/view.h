#pragma once
// Several containers of one job seen as one: payloads merged by path, the later container (and
// within one container the later row) winning. Immutable once built; safe to share across threads.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zvcread/reader.h"

namespace zvcread {

class View {
 public:
  View() = default;
  // Builds the view from containers in merge order.
  explicit View(std::vector<Container> containers);

  // The containers in merge order.
  const std::vector<std::shared_ptr<const Container>>& Containers() const { return containers_; }

  // The decoded content of the winning row for `path` (exact, case-sensitive).
  // Absent: "zdroj neexistuje: <path>" (ErrSourceNotFound).
  Vysledok<std::string> GetFile(std::string_view path) const;
  // The same, counted against `rozpocet`.
  Vysledok<std::string> GetFile(std::string_view path, Rozpocet& rozpocet) const;
  // The winning rows whose path begins with `prefix`, sorted by path; "" gives all.
  std::vector<zvc::Row> Rows(std::string_view prefix) const;
  // True when any container is geo-referenced.
  bool HasGeo() const;
  // A meta value; where containers disagree the later one wins, as for payloads.
  std::optional<std::string> Meta(std::string_view key) const;
  // The first container's project UUID ("" for an empty view).
  std::string ProjektUUID() const;

 private:
  struct sourcedRow {
    std::size_t c = 0;  // index into containers_
    zvc::Row r;
  };
  std::vector<std::shared_ptr<const Container>> containers_;
  std::map<std::string, sourcedRow, std::less<>> byPath_;  // its keys, in order, are `order`
};

struct OtvorenyView {
  View view;
  std::vector<std::string> varovania;  // "<base name>: <error>" for each unreadable sibling
};

// Opens the container at `path`; with `surodenci`, also every other "*.zvc" in its folder that
// carries the same project UUID (file names in byte order). A sibling that cannot be read only
// adds a warning; a failure of `path` itself is the error.
Vysledok<OtvorenyView> OpenView(const std::string& path, bool surodenci);

}  // namespace zvcread
