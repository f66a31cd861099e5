#include "zvcread/rozbal.h"

#include <algorithm>
#include <memory>
#include <new>

#include <sys/mman.h>

#include <zstd.h>

#include "zaklad/citovanie.h"

namespace zvcread {

namespace {

// Room for the output before decoding: a declared or recorded length is trusted up to a fixed
// amount plus a few times the input, so that a lying header cannot make us reserve gigabytes
// (reserved pages that are never written cost no memory, only address space). Real output beyond
// that is met by doubling.
constexpr std::size_t kPociatok = 1 << 20;
constexpr std::uint64_t kDovera = 256 << 20;
constexpr std::size_t kNasobokVstupu = 8;
constexpr std::size_t kPrebytok = 128 << 10;  // scratch for decoded bytes past the expected length

struct ZmazDCtx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The decoded size the first frame declares, when it declares one.
std::optional<std::uint64_t> deklarovana(std::string_view vstup) {
  unsigned long long n = ZSTD_getFrameContentSize(vstup.data(), vstup.size());
  if (n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  return n;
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

zaklad::Vysledok<Rozbalene> RozbalZstd(std::string_view vstup,
                                       std::optional<std::int64_t> ocakavana) {
  Rozbalene r;
  if (vstup.empty()) return r;
  std::unique_ptr<ZSTD_DCtx, ZmazDCtx> d(ZSTD_createDCtx());
  if (!d) return zaklad::Zlyhanie(zaklad::Chyba("Allocation error : not enough memory"));

  // The output never grows past the expected length; surplus bytes are only counted.
  const std::uint64_t strop = ocakavana ? static_cast<std::uint64_t>(std::max<std::int64_t>(*ocakavana, 0))
                                        : UINT64_MAX;
  std::uint64_t odhad = ocakavana ? strop : deklarovana(vstup).value_or(0);
  const std::uint64_t dovera = kDovera + vstup.size() * kNasobokVstupu;
  std::uint64_t kapacita = std::min({odhad == 0 ? kPociatok : odhad, dovera, strop});

  std::string& out = r.bajty;
  std::size_t pouzite = 0;
  std::uint64_t navyse = 0;
  std::unique_ptr<char[]> odpad;
  try {
    NastavDlzku(out, static_cast<std::size_t>(kapacita));
    ZSTD_inBuffer in{vstup.data(), vstup.size(), 0};
    for (;;) {
      if (pouzite == out.size() && out.size() < strop) {
        std::uint64_t nova = std::min<std::uint64_t>(std::max<std::uint64_t>(out.size() * 2, kPociatok), strop);
        NastavDlzku(out, static_cast<std::size_t>(nova));
      }
      ZSTD_outBuffer ob;
      const bool doOdpadu = pouzite == out.size();
      if (doOdpadu) {
        if (!odpad) odpad = std::make_unique<char[]>(kPrebytok);
        ob = ZSTD_outBuffer{odpad.get(), kPrebytok, 0};
      } else {
        ob = ZSTD_outBuffer{out.data() + pouzite, out.size() - pouzite, 0};
      }
      std::size_t ret = ZSTD_decompressStream(d.get(), &ob, &in);
      if (ZSTD_isError(ret)) return zaklad::Zlyhanie(zaklad::Chyba(ZSTD_getErrorName(ret)));
      if (doOdpadu) {
        navyse += ob.pos;
      } else {
        pouzite += ob.pos;
      }
      if (ret == 0 && in.pos == in.size) break;  // last frame complete
      if (in.pos == in.size && ob.pos < ob.size) {
        return zaklad::Zlyhanie(zaklad::Chyba("unexpected EOF"));  // frame cut short
      }
    }
  } catch (const std::bad_alloc&) {
    return zaklad::Zlyhanie(zaklad::Chyba("Allocation error : not enough memory"));
  }
  out.resize(pouzite);
  r.dlzka = pouzite + navyse;
  return r;
}

zaklad::Vysledok<std::string> OverARozbal(const zvc::Row& row, std::string ulozene, std::uint64_t xxh) {
  // 2: the checksum is always verified; a missing one reads as 0 and fails.
  if (xxh != static_cast<std::uint64_t>(row.ChecksumXXH)) {
    return zaklad::Zlyhanie(zvc::ErrChecksum.S("{}", row.Cesta));
  }
  // 3: decode.
  if (row.Compression == zvc::CompressionNone) return ulozene;
  if (row.Compression == zvc::CompressionZstd) {
    auto r = RozbalZstd(ulozene, row.DlzkaRaw);
    ulozene = std::string();
    if (!r) {
      return zaklad::Zlyhanie(zvc::ErrCompressionUnsupported.S("zstd {}: {}", zaklad::Q(row.Cesta),
                                                               r.error().Text()));
    }
    if (row.DlzkaRaw && static_cast<std::int64_t>(r->dlzka) != *row.DlzkaRaw) {
      return zaklad::Zlyhanie(zvc::ErrChecksum.S("dĺžka po dekompresii {} != {} ({})", r->dlzka,
                                                 *row.DlzkaRaw, row.Cesta));
    }
    return std::move(r->bajty);
  }
  return zaklad::Zlyhanie(zvc::ErrCompressionUnsupported.S("{} ({})", row.Compression, row.Cesta));
}

}  // namespace zvcread
