#pragma once
// Reading containers: opening one (by path or over a random-access source), its catalog and
// meta, and the verified, decoded content of any payload. A Container never changes once opened,
// so any number of threads may read from it at once.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/zostava.h"
#include "zvc/format.h"

namespace zvcread {

using zaklad::Chyba;
using zaklad::Vysledok;

// A random-access source: reads a length at an offset. Implementations must allow concurrent
// positional reads from several threads.
class Zdroj {
 public:
  virtual ~Zdroj() = default;
  // Fills buf[0, dlzka) from offset `ofset`. When the source ends before `dlzka` bytes the read
  // fails with the text "EOF"; other failures carry the system's text.
  virtual Vysledok<void> CitajNa(char* buf, std::size_t dlzka, std::int64_t ofset) const = 0;
};

// A file opened read-only, read with pread. Closed when the last owner lets go.
class SuborovyZdroj final : public Zdroj {
 public:
  // Errors are the system's text ("open <path>: no such file or directory"), tagged
  // zaklad::ChybaSystemu.
  static Vysledok<std::shared_ptr<SuborovyZdroj>> Otvor(const std::string& cesta);
  ~SuborovyZdroj() override;
  SuborovyZdroj(const SuborovyZdroj&) = delete;
  SuborovyZdroj& operator=(const SuborovyZdroj&) = delete;

  Vysledok<void> CitajNa(char* buf, std::size_t dlzka, std::int64_t ofset) const override;
  // The file's size (fstat).
  Vysledok<std::int64_t> Velkost() const;
  int Deskriptor() const { return fd_; }

 private:
  explicit SuborovyZdroj(int fd) : fd_(fd) {}
  int fd_;
  std::string cesta_;  // for error texts
};

// Bytes held in memory (an uploaded container, a test, the fuzzer).
class PamatovyZdroj final : public Zdroj {
 public:
  explicit PamatovyZdroj(std::string bajty) : bajty_(std::move(bajty)) {}
  Vysledok<void> CitajNa(char* buf, std::size_t dlzka, std::int64_t ofset) const override;
  std::int64_t Velkost() const { return static_cast<std::int64_t>(bajty_.size()); }

 private:
  std::string bajty_;
};

// What payload reads may hold in memory: a container comes from outside, and a few kilobytes of
// Zstandard data can decode to gigabytes.
struct Stropy {
  std::uint64_t payload = zaklad::zostava::StropPayloadu;  // one payload, decoded
  std::uint64_t spolu = zaklad::zostava::StropAplikacie;   // all reads through one budget
};

// Counts the decoded bytes of the reads made through it (the files of one viewer application)
// against the limits. One budget belongs to one load and is not shared between threads.
class Rozpocet {
 public:
  explicit Rozpocet(Stropy s = {}) : stropy_(s) {}
  // The most the next read may decode to.
  std::uint64_t Dalsi() const {
    return std::min(stropy_.payload, stropy_.spolu - std::min(stropy_.spolu, minute_));
  }
  // The error of a read that would decode to more than Dalsi().
  zaklad::Chyba Prekroceny(std::string_view cesta) const;
  void Zapocitaj(std::uint64_t n) { minute_ += n; }

 private:
  Stropy stropy_;
  std::uint64_t minute_ = 0;
};

// One opened container.
struct Container {
  std::string Path;           // the file's path when opened by path; empty over a source
  zvc::Header Header;
  std::int64_t SqliteOff = 0;  // the catalog offset
  std::int64_t FileSize = 0;
  std::vector<zvc::Row> Rows;  // catalog order (ascending id)
  std::map<std::string, std::string> Meta;
  bool HasGeo = false;        // Meta has "origin_x"
  // The caller's random-access source when opened with OpenReaderAt; null when opened by path
  // (each payload read then opens Path for itself).
  std::shared_ptr<const Zdroj> zdroj;

  // The decoded content of one catalog row: read, checksum verified, decoded. A failure affects
  // only this read. It may decode to at most Stropy::payload bytes.
  Vysledok<std::string> GetFile(const zvc::Row& row) const;
  // The same, counted against `rozpocet`.
  Vysledok<std::string> GetFile(const zvc::Row& row, Rozpocet& rozpocet) const;
};

// Opens the file read-only, validates it, loads its catalog and closes it again.
// A missing file: "zdroj neexistuje: <system text>" (ErrSourceNotFound).
Vysledok<Container> Open(const std::string& path);

// The same over a caller's source of the given size; the container keeps the source and reads
// payloads through it.
Vysledok<Container> OpenReaderAt(std::shared_ptr<const Zdroj> source, std::int64_t size);

// The 36-byte project UUID from the header, without the footer or the catalog.
Vysledok<std::string> ReadProjektUUID(const std::string& path);

}  // namespace zvcread
