#pragma once
// The catalog of a container: an SQLite database image, loaded straight from memory.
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

// Reads the tables "payloady" and "meta" from the image. Nothing is written anywhere: the
// database lives in memory, read-only, only for the two queries.
zaklad::Vysledok<Katalog> NacitajKatalog(std::string obraz);

}  // namespace zvcread
