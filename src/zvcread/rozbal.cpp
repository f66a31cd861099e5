#include "zvcread/rozbal.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#define XXH_STATIC_LINKING_ONLY  // XXH64_state_t inside an object
#include <xxhash.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer (a parameter of the stable call)
#include <zstd.h>

#include "zaklad/citovanie.h"

namespace zvcread {

namespace {

using zaklad::Chyba;
using zaklad::Vysledok;

// Stored bytes are read in pieces of this size: small enough to stay in the cache between the
// read, the hash and the decoder.
constexpr std::size_t kKus = 256 << 10;

// Room for the output before decoding: a declared or recorded length is trusted up to a fixed
// amount plus a few times the input, so that a lying header cannot make us reserve gigabytes
// (reserved pages that are never written cost no memory, only address space). Real output beyond
// that is met by doubling.
constexpr std::size_t kPociatok = 1 << 20;
constexpr std::uint64_t kDovera = 256 << 20;
constexpr std::uint64_t kNasobokVstupu = 8;
constexpr std::size_t kPrebytok = 128 << 10;  // scratch for decoded bytes past the expected length

struct ZmazDCtx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Faults the pages of a fresh result in on a thread of its own, ahead of the reader or decoder
// that fills it from the start. The system clears every new page before it is first written; on
// a large result that costs nearly as much as decoding it, and done beside the decoder it stays
// out of its way. Only a hint: where the system cannot, the writes fault the pages in as usual.
class Predpriprava {
  static constexpr std::size_t kOd = 16 << 20;   // smaller results are not worth a thread
  static constexpr std::uintptr_t kKrok = 4 << 20;  // faulted in at a time, between looks at `stop_`
  static constexpr std::uintptr_t kStrana = 4096;

 public:
  Predpriprava() = default;
  Predpriprava(const Predpriprava&) = delete;
  Predpriprava& operator=(const Predpriprava&) = delete;
  ~Predpriprava() { Skonci(); }

  void Zacni(char* p, std::size_t n) {
    Skonci();
    if (n < kOd) return;
    const auto od = (reinterpret_cast<std::uintptr_t>(p) + kStrana - 1) & ~std::uintptr_t{kStrana - 1};
    const auto po = (reinterpret_cast<std::uintptr_t>(p) + n) & ~std::uintptr_t{kStrana - 1};
    stop_ = false;
    try {
      vlakno_ = std::thread([this, od, po] {
        for (std::uintptr_t a = od; a < po && !stop_.load(std::memory_order_relaxed); a += kKrok) {
          if (::madvise(reinterpret_cast<void*>(a), std::min(kKrok, po - a), MADV_POPULATE_WRITE) != 0) {
            return;
          }
        }
      });
    } catch (const std::system_error&) {
      // no thread: the pages fault in as they are written
    }
  }

  // Stops (the buffer is about to move, or the result is given up) and waits for the thread.
  void Skonci() {
    stop_ = true;
    if (vlakno_.joinable()) vlakno_.join();
  }

 private:
  std::thread vlakno_;
  std::atomic<bool> stop_{false};
};

// The stored bytes of one payload, read from the source in pieces and hashed as they arrive.
class Kusy {
 public:
  Kusy(const Zdroj& z, std::int64_t ofset, std::int64_t dlzka) : zdroj_(z), ofset_(ofset), zostava_(dlzka) {
    XXH64_reset(&xxh_, 0);
  }

  std::int64_t Zostava() const { return zostava_; }

  // Reads the next `n` stored bytes straight into `ciel`.
  Vysledok<void> CitajDo(char* ciel, std::size_t n) {
    if (auto r = zdroj_.CitajNa(ciel, n, ofset_); !r) return r;
    XXH64_update(&xxh_, ciel, n);
    posun(n);
    return {};
  }

  // The bytes read and not yet taken; DoplnAk tops them up to at least `aspon` while the stored
  // bytes last.
  std::string_view Dostupne() const { return {buf_.get() + od_, po_ - od_}; }
  void Vezmi(std::size_t n) { od_ += n; }
  Vysledok<void> DoplnAk(std::size_t aspon) {
    if (po_ - od_ >= aspon || zostava_ == 0) return {};
    if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kKus);
    std::copy(buf_.get() + od_, buf_.get() + po_, buf_.get());
    po_ -= od_;
    od_ = 0;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(zostava_, static_cast<std::int64_t>(kKus - po_)));
    if (auto r = CitajDo(buf_.get() + po_, n); !r) return r;
    po_ += n;
    return {};
  }

  // Reads and hashes what has not been read yet, keeping none of it.
  Vysledok<void> Dohasuj() {
    if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kKus);
    od_ = po_ = 0;
    while (zostava_ > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(zostava_, kKus));
      if (auto r = CitajDo(buf_.get(), n); !r) return r;
    }
    return {};
  }

  std::uint64_t Xxh() const { return XXH64_digest(&xxh_); }

 private:
  void posun(std::size_t n) {
    ofset_ += static_cast<std::int64_t>(n);
    zostava_ -= static_cast<std::int64_t>(n);
  }

  const Zdroj& zdroj_;
  std::int64_t ofset_, zostava_;
  XXH64_state_t xxh_;
  std::unique_ptr<char[]> buf_;
  std::size_t od_ = 0, po_ = 0;
};

// How decoding ended, judged only after every stored byte is hashed: a damaged payload is a
// checksum error whatever its decoder made of it.
struct Dekodovanie {
  std::string bajty;
  std::uint64_t dlzka = 0;          // the full decoded length (bajty holds at most the expected)
  std::optional<Chyba> chyba{};     // the decoder's own error text
  bool prilisVela = false;          // it decodes to more than may be held
};

// Decodes Zstandard data (one or more frames) as it is read. A frame that declares its size is
// decoded straight into the result (the decoder keeps no window of its own then); one that does
// not is decoded through the decoder's window into a growing result. `ocakavana`, when present,
// is the recorded decoded length: the result never grows past it, and decoding past it only
// counts the surplus, up to `strop`.
Vysledok<void> rozbalZstd(Kusy& kusy, std::optional<std::int64_t> ocakavana, std::uint64_t strop,
                          Dekodovanie& v) {
  std::unique_ptr<ZSTD_DCtx, ZmazDCtx> d(ZSTD_createDCtx());
  if (!d) {
    v.chyba = Chyba("Allocation error : not enough memory");
    return {};
  }
  const std::uint64_t miesto =
      ocakavana ? std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(*ocakavana, 0)), strop)
                : strop;
  const std::uint64_t dovera = kDovera + static_cast<std::uint64_t>(kusy.Zostava()) * kNasobokVstupu;
  std::string& out = v.bajty;
  std::size_t pouzite = 0;
  std::uint64_t navyse = 0;
  std::unique_ptr<char[]> odpad;
  Predpriprava predpriprava;
  bool zaciatokRamca = true, priamo = false;
  std::uint64_t odhad = ocakavana ? miesto : 0;  // the first size to reserve when decoding through the window
  try {
    for (;;) {
      if (auto r = kusy.DoplnAk(ZSTD_FRAMEHEADERSIZE_MAX); !r) return r;
      const std::string_view vstup = kusy.Dostupne();
      if (zaciatokRamca) {
        if (vstup.empty()) break;  // every frame complete
        const unsigned long long n = ZSTD_getFrameContentSize(vstup.data(), vstup.size());
        const bool znama = n != ZSTD_CONTENTSIZE_UNKNOWN && n != ZSTD_CONTENTSIZE_ERROR;
        priamo = znama && n <= miesto - pouzite && n <= dovera;
        if (znama && odhad == 0) odhad = n;
        if (priamo && out.size() < pouzite + n) {
          predpriprava.Skonci();
          NastavDlzku(out, static_cast<std::size_t>(pouzite + n));
          predpriprava.Zacni(out.data() + pouzite, static_cast<std::size_t>(n));
        }
        ZSTD_DCtx_setParameter(d.get(), ZSTD_d_stableOutBuffer, priamo ? 1 : 0);
        zaciatokRamca = false;
      }
      ZSTD_outBuffer ob;
      bool doOdpadu = false;
      if (priamo) {
        // The same buffer on every call of the frame, as the decoder requires.
        ob = ZSTD_outBuffer{out.data(), out.size(), pouzite};
      } else {
        if (pouzite == out.size() && out.size() < miesto) {
          const std::uint64_t nova = out.empty() ? std::max<std::uint64_t>(std::min(odhad, dovera), kPociatok)
                                                 : out.size() * std::uint64_t{2};
          predpriprava.Skonci();
          NastavDlzku(out, static_cast<std::size_t>(std::min(nova, miesto)));
          predpriprava.Zacni(out.data() + pouzite, out.size() - pouzite);
        }
        doOdpadu = pouzite == out.size();
        if (doOdpadu) {
          if (!odpad) odpad = std::make_unique_for_overwrite<char[]>(kPrebytok);
          ob = ZSTD_outBuffer{odpad.get(), kPrebytok, 0};
        } else {
          ob = ZSTD_outBuffer{out.data() + pouzite, out.size() - pouzite, 0};
        }
      }
      const std::size_t predtym = ob.pos;
      ZSTD_inBuffer in{vstup.data(), vstup.size(), 0};
      const std::size_t ret = ZSTD_decompressStream(d.get(), &ob, &in);
      kusy.Vezmi(in.pos);
      if (ZSTD_isError(ret)) {
        v.chyba = Chyba(ZSTD_getErrorName(ret));
        break;
      }
      const std::size_t vyrobene = ob.pos - predtym;
      if (doOdpadu) {
        navyse += vyrobene;
      } else {
        pouzite += vyrobene;
      }
      if (pouzite + navyse > strop) {
        v.prilisVela = true;
        break;
      }
      if (ret == 0) {
        zaciatokRamca = true;  // frame complete; the next one, if any, starts here
        continue;
      }
      if (in.pos == vstup.size() && kusy.Zostava() == 0 && vyrobene == 0) {
        v.chyba = Chyba("unexpected EOF");  // the last frame is cut short
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    v.chyba = Chyba("Allocation error : not enough memory");
  }
  predpriprava.Skonci();
  out.resize(pouzite);
  v.dlzka = pouzite + navyse;
  return {};
}

}  // namespace

void NastavDlzku(std::string& s, std::size_t n) {
  const std::size_t predtym = s.capacity();
  // The count handed to resize_and_overwrite's operation is not used: libstdc++ 12 may pass the
  // grown capacity there.
  s.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
  constexpr std::uintptr_t kVelka = 2 << 20;
  if (n < 4 * kVelka || s.capacity() == predtym) return;
  const auto p = reinterpret_cast<std::uintptr_t>(s.data());
  const std::uintptr_t od = (p + kVelka - 1) & ~(kVelka - 1);
  const std::uintptr_t po = (p + n) & ~(kVelka - 1);
  if (po > od) ::madvise(reinterpret_cast<void*>(od), po - od, MADV_HUGEPAGE);  // a hint only
}

std::string Bajtov(std::uint64_t n) {
  if (n != 0 && n % (std::uint64_t{1} << 30) == 0) return fmt::format("{} GiB", n >> 30);
  if (n != 0 && n % (std::uint64_t{1} << 20) == 0) return fmt::format("{} MiB", n >> 20);
  return fmt::format("{} B", n);
}

Vysledok<void> OverRozsah(std::int64_t ofset, std::int64_t dlzka, std::int64_t velkost) {
  if (ofset < 0) return zaklad::Zlyhanie(Chyba("negative offset"));
  if (dlzka < 0) return zaklad::Zlyhanie(zaklad::Chybaf("negative length {}", dlzka));
  if (ofset > velkost || dlzka > velkost - ofset) return zaklad::Zlyhanie(Chyba("EOF"));
  return {};
}

Vysledok<std::string> CitajPayload(const Zdroj& zdroj, std::int64_t velkost, const zvc::Row& row,
                                   const Rozpocet& rozpocet) {
  const auto citanie = [&](const Chyba& c) {
    return zaklad::Zlyhanie(zaklad::Obalf(c, "čítanie payloadu {}: {}", zaklad::Q(row.Cesta), c));
  };
  // 1: the stored bytes, refused before any allocation when they cannot lie inside the source.
  if (auto r = OverRozsah(row.Ofset, row.Dlzka, velkost); !r) return citanie(r.error());
  const std::uint64_t strop = rozpocet.Dalsi();
  Kusy kusy(zdroj, row.Ofset, row.Dlzka);
  Dekodovanie v;
  const bool zstd = row.Compression == zvc::CompressionZstd;
  if (row.Compression == zvc::CompressionNone) {
    if (static_cast<std::uint64_t>(row.Dlzka) > strop) {
      v.prilisVela = true;
    } else {
      // Stored as they are: read straight into the result, hashed piece by piece.
      NastavDlzku(v.bajty, static_cast<std::size_t>(row.Dlzka));
      Predpriprava predpriprava;
      predpriprava.Zacni(v.bajty.data(), v.bajty.size());
      for (std::size_t hotovo = 0; hotovo < v.bajty.size();) {
        const std::size_t n = std::min(kKus, v.bajty.size() - hotovo);
        if (auto r = kusy.CitajDo(v.bajty.data() + hotovo, n); !r) return citanie(r.error());
        hotovo += n;
      }
    }
  } else if (zstd) {
    if (auto r = rozbalZstd(kusy, row.DlzkaRaw, strop, v); !r) return citanie(r.error());
    if (v.chyba || v.prilisVela) v.bajty = std::string();  // nothing of it is returned
  }
  // 2: the checksum over every stored byte, also those a failed decoding never reached; a
  // missing checksum reads as 0 and fails.
  if (auto r = kusy.Dohasuj(); !r) return citanie(r.error());
  if (kusy.Xxh() != static_cast<std::uint64_t>(row.ChecksumXXH)) {
    return zaklad::Zlyhanie(zvc::ErrChecksum.S("{}", row.Cesta));
  }
  // 3: the outcome of decoding.
  if (row.Compression != zvc::CompressionNone && !zstd) {
    return zaklad::Zlyhanie(zvc::ErrCompressionUnsupported.S("{} ({})", row.Compression, row.Cesta));
  }
  if (v.chyba) {
    return zaklad::Zlyhanie(
        zvc::ErrCompressionUnsupported.S("zstd {}: {}", zaklad::Q(row.Cesta), v.chyba->Text()));
  }
  if (v.prilisVela) return zaklad::Zlyhanie(rozpocet.Prekroceny(row.Cesta));
  if (zstd && row.DlzkaRaw && static_cast<std::int64_t>(v.dlzka) != *row.DlzkaRaw) {
    return zaklad::Zlyhanie(
        zvc::ErrChecksum.S("dĺžka po dekompresii {} != {} ({})", v.dlzka, *row.DlzkaRaw, row.Cesta));
  }
  return std::move(v.bajty);
}

}  // namespace zvcread
