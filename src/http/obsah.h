#pragma once
// Serving a static entity with the full HTTP rules: Accept-Ranges, single ranges (206), several
// ranges (multipart/byteranges), unsatisfiable ranges (416), If-Match, If-None-Match,
// If-Modified-Since, If-Unmodified-Since, If-Range, Last-Modified when a modification time is
// given, and an ETag set by the handler taking part in the conditions. HEAD gets the header only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/server.h"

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
  // can send straight from a file descriptor takes the bytes from there.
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

// A response writer that can send a piece of an open file straight from its descriptor to the
// peer, the kernel moving the file's pages without a copy through the program (the server's own
// writer over a plain connection). ServujObsah uses it when the writer it gets is one.
class ZapisovacSuboru {
 public:
  // Writes n body bytes of the file `subor` from `offset`, as Zapis would write those bytes.
  // Gives false, with no body byte written, where this reply cannot send them so (a chunked or
  // discarded body, a header still to be completed from the body, a descriptor the system
  // cannot send from): the caller then writes them with Zapis.
  virtual Vysledok<bool> ZapisZoSuboru(int subor, std::uint64_t offset, std::uint64_t n) = 0;

 protected:
  ~ZapisovacSuboru() = default;
};

struct MoznostiObsahu {
  // Sets Last-Modified and takes part in If-Modified-Since / If-Unmodified-Since / If-Range.
  std::optional<std::chrono::system_clock::time_point> modifikovany;
  // Several ranges are answered with the whole entity (200) instead of multipart/byteranges.
  bool bezViacerychRozsahov = false;
};

// The media type of a body judged from its first bytes (at most 512 are looked at): HTML, XML,
// PDF, common image, font, archive and WebAssembly signatures, else "text/plain; charset=utf-8"
// for text and "application/octet-stream" for binary data.
std::string ZistiTypObsahu(std::string_view data);

// The media type for a file name's extension from the built-in table ("" when unknown).
std::string TypPodlaPripony(std::string_view meno);

// Serves the entity. `meno` gives the Content-Type by its extension when the handler set none
// (a short built-in table, else the first 512 bytes are sniffed). An ETag the handler put into
// o.Hlavicky() before the call takes part in If-Match, If-None-Match and If-Range. Large entities
// are streamed in pieces, never read whole.
void ServujObsah(Odpoved& o, const Poziadavka& p, std::string_view meno, const Obsah& obsah,
                 const MoznostiObsahu& m = {});

}  // namespace http
