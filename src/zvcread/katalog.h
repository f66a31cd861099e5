#pragma once
// The catalog of a container: an SQLite database image, loaded straight from memory.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "zaklad/chyba.h"
#include "zvc/format.h"

namespace zvcread {

struct Katalog {
  std::vector<zvc::Row> rows;  // ordered by id
  std::map<std::string, std::string> meta;
};

// What reading one catalog may cost. The catalog comes from outside and its "tables" may be
// views that compute without end or produce values of any size.
struct LimityKatalogu {
  // The longest value (text or blob) the queries may meet.
  std::size_t dlzkaHodnoty = std::size_t{16} << 20;
  // How long the two queries together may run.
  std::chrono::milliseconds trvanie = std::chrono::seconds(5);
};

// Reads the tables "payloady" and "meta" from the image. Nothing is written anywhere: the
// database lives in memory, read-only, only for the two queries. The text kept from it may add
// up to the image's size plus one longest value: no real table holds more than its image.
zaklad::Vysledok<Katalog> NacitajKatalog(std::string obraz, const LimityKatalogu& limity = {});

}  // namespace zvcread
