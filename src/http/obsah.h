#pragma once
// Serving a static entity with the full HTTP rules: Accept-Ranges, single ranges (206), several
// ranges (multipart/byteranges), unsatisfiable ranges (416), If-Match, If-None-Match,
// If-Modified-Since, If-Unmodified-Since, If-Range, Last-Modified when a modification time is
// given, and an ETag set by the handler taking part in the conditions. HEAD gets the header only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/odpoved.h"
#include "http/poziadavka.h"
#include "zaklad/cas.h"
#include "zaklad/deskriptor.h"

namespace http {

// A random-access source of an entity's bytes.
class Obsah {
 public:
  virtual ~Obsah() = default;
  virtual std::uint64_t Velkost() const = 0;
  // Up to n bytes from offset into buf (fewer only at the end).
  virtual Vysledok<std::size_t> CitajNa(char* buf, std::size_t n, std::uint64_t offset) const = 0;
  // The whole entity when it already lies in memory: written out from there, never copied.
  virtual std::optional<std::string_view> Bajty() const { return std::nullopt; }
  // The open file that CitajNa reads at its own offsets (-1 when there is none): a writer that
  // can send straight from a file descriptor (Odpoved::ZapisZoSuboru) takes the bytes from there.
  virtual int Subor() const { return -1; }
};

class ObsahBajtov : public Obsah {
 public:
  explicit ObsahBajtov(std::string_view data) : data_(data) {}
  std::uint64_t Velkost() const override { return data_.size(); }
  Vysledok<std::size_t> CitajNa(char* buf, std::size_t n, std::uint64_t offset) const override;
  std::optional<std::string_view> Bajty() const override { return data_; }

 private:
  std::string_view data_;
};

// An open file read with pread; the descriptor stays the caller's.
class ObsahSuboru : public Obsah {
 public:
  ObsahSuboru(int fd, std::uint64_t velkost) : fd_(fd), velkost_(velkost) {}
  std::uint64_t Velkost() const override { return velkost_; }
  Vysledok<std::size_t> CitajNa(char* buf, std::size_t n, std::uint64_t offset) const override;
  int Subor() const override { return fd_; }

 private:
  int fd_;
  std::uint64_t velkost_;
};

struct MoznostiObsahu {
  // Sets Last-Modified and takes part in If-Modified-Since / If-Unmodified-Since / If-Range.
  std::optional<std::chrono::sys_seconds> modifikovany;
  // Several ranges are answered with the whole entity (200) instead of multipart/byteranges.
  bool bezViacerychRozsahov = false;
};

// The media type for a file name's extension from the built-in table ("" when unknown).
std::string TypPodlaPripony(std::string_view meno);

// Serves the entity. `meno` gives the Content-Type by its extension when the handler set none
// (a short built-in table, else the first 512 bytes are sniffed). An ETag the handler put into
// o.Hlavicky() before the call takes part in If-Match, If-None-Match and If-Range. Large entities
// are streamed in pieces, never read whole.
void ServujObsah(Odpoved& o, const Poziadavka& p, std::string_view meno, const Obsah& obsah,
                 const MoznostiObsahu& m = {});

// An entity held in memory, with the fields of its whole answer (200) put together once: the
// ones the handler sets for it (`vlastne`, as Content-Type and Cache-Control) followed by those
// ServujObsah adds, as it adds them. The bytes stay the caller's.
class PripravenyObsah {
 public:
  PripravenyObsah(std::string_view bajty, std::string_view meno, Hlavicky vlastne,
                  const MoznostiObsahu& m = {});
  std::string_view Bajty() const { return bajty_; }
  const Hlavicky& Vlastne() const { return vlastne_; }

 private:
  friend void ServujObsah(Odpoved& o, const Poziadavka& p, const PripravenyObsah& e);
  std::string_view bajty_;
  std::string meno_;
  Hlavicky vlastne_;
  MoznostiObsahu m_;
  Hlavicky cela_;           // every field of the whole answer
  bool maCelu_ = false;
};

// Serves the entity as ServujObsah does once its own fields are set; a request that asks no
// condition and no range of a writer with no fields yet gets the prepared fields in one go.
void ServujObsah(Odpoved& o, const Poziadavka& p, const PripravenyObsah& e);

// Tag of the error OtvorRegularny gives for a path that names no regular file to serve.
struct SuborNenajdeny {};

// An open regular file with its size and modification time, as taken when it was opened.
struct RegularnySubor {
  zaklad::Deskriptor fd;
  std::uint64_t velkost = 0;
  zaklad::CasSuboru zmenene;
};

// Opens a file to serve it: read only, with O_NONBLOCK (a named pipe or a device never blocks
// the opening) and O_CLOEXEC. What is no regular file (a folder, a pipe, a device), a path that
// holds a NUL byte and a file that is missing or cannot be opened all fail tagged
// SuborNenajdeny (the opening's own error is wrapped inside).
Vysledok<RegularnySubor> OtvorRegularny(const std::string& cesta);

// Descriptors of recently served regular files, kept open so that serving a file again costs
// one stat(2) of its path instead of open, fstat and close. Every Otvor looks at the path anew
// and takes the kept descriptor only when the path still names the very file it was opened on,
// unchanged: the same device and inode (a file put in its place by rename, or made anew, is
// another inode; the kept descriptor holds its inode, so the number cannot come back for
// another file meanwhile) and the same size, modification and change times (a file rewritten
// in place or given other permissions is opened again, as without the cache). So an answer is
// never older than the path at the moment of the stat. A path that no longer names a regular
// file drops its descriptor; descriptors not used for a while, and the least recently used
// beyond `najviac`, are closed at a later Otvor. Safe to use from many threads at once.
class OtvoreneSubory {
 public:
  // An open file as Otvor gives it: the descriptor is shared with the cache and stays open as
  // long as this is held, even once the cache has let it go.
  struct Subor {
    std::shared_ptr<const zaklad::Deskriptor> fd;
    std::uint64_t velkost = 0;
    zaklad::CasSuboru zmenene;
  };

  explicit OtvoreneSubory(std::size_t najviac = 16,
                          std::chrono::steady_clock::duration necinny = std::chrono::seconds(30));
  ~OtvoreneSubory();
  OtvoreneSubory(const OtvoreneSubory&) = delete;
  OtvoreneSubory& operator=(const OtvoreneSubory&) = delete;

  // As OtvorRegularny: the same failures, tagged SuborNenajdeny.
  Vysledok<Subor> Otvor(const std::string& cesta);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Serves the regular file at `cesta` with ServujObsah; `m.modifikovany` is the file's
// modification time unless the caller set one. When OtvorRegularny fails nothing is written and
// its error is returned: the caller answers "not found" in its own way.
Vysledok<void> ServujSubor(Odpoved& o, const Poziadavka& p, const std::string& cesta,
                           std::string_view meno, MoznostiObsahu m = {});

}  // namespace http
