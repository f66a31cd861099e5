/*
 * Turns a container file, or a caller's source, into a Container and later fetches its payloads
 * one at a time. Open and OpenReaderAt both go through parsuj, which checks the header, then the
 * footer, and hands the bytes from the footer's offset up to the footer to NacitajKatalog. GetFile
 * then reads one row, through the kept source or a file opened again from Path, and charges the
 * decoded size to a Rozpocet. ReadProjektUUID bypasses parsuj and reads just the start of the
 * file.
 */
#include "zvcread/reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "zaklad/citovanie.h"
#include "zvcread/katalog.h"
#include "zvcread/rozbal.h"

namespace zvcread {

namespace {

// The text a positional read gives when the source ends first (as io.EOF reads).
constexpr const char* kEOF = "EOF";

// Reads of a source limited to its declared size, so that a range pointing past the end is
// refused before anything is allocated for it.
struct Ohraniceny {
  const Zdroj& zdroj;
  std::int64_t velkost;

  Vysledok<std::string> citaj(std::int64_t ofset, std::int64_t dlzka) const {
    if (auto r = OverRozsah(ofset, dlzka, velkost); !r) return zaklad::Zlyhanie(r.error());
    std::string buf;
    // NastavDlzku leaves the new bytes unwritten, so buf may be returned only after CitajNa has
    // filled all of it.
    NastavDlzku(buf, static_cast<std::size_t>(dlzka));
    if (auto r = zdroj.CitajNa(buf.data(), buf.size(), ofset); !r) return zaklad::Zlyhanie(r.error());
    return buf;
  }
};

// The order of the checks decides the error: a source too short for a header fails as
// ErrInvalidMagic, and the version is judged before the footer is looked at.
Vysledok<Container> parsuj(const Zdroj& zdroj, std::int64_t size) {
  Ohraniceny z{zdroj, size};
  // 1-4: header.
  auto hlavicka = z.citaj(0, zvc::VelkostHlavicky);
  if (!hlavicka) {
    return zaklad::Zlyhanie(
        zvc::ErrInvalidMagic.S("nedá sa prečítať hlavička: {}", hlavicka.error().Text()));
  }
  if (std::string_view(*hlavicka).substr(0, zvc::Magic.size()) != zvc::Magic) {
    return zaklad::Zlyhanie(zvc::ErrInvalidMagic.Chyba());
  }
  // Through unsigned char, a byte of 0x80 or more is reported as 128 to 255 and not as a negative
  // number.
  auto major = static_cast<unsigned char>((*hlavicka)[zvc::OfsetMajor]);
  if (major != zvc::PodporovanyMajor) {
    return zaklad::Zlyhanie(zvc::ErrVersion.S("major={} (podporované 3)", major));
  }
  Container c;
  c.Header = zvc::DekodujHlavicku(*hlavicka);
  c.FileSize = size;
  // 5-8: footer.
  if (size < zvc::VelkostHlavicky + zvc::VelkostPaty) {
    return zaklad::Zlyhanie(zvc::ErrInvalidFooter.S("súbor príliš krátky ({} B)", size));
  }
  auto pata = z.citaj(size - zvc::VelkostPaty, zvc::VelkostPaty);
  if (!pata) return zaklad::Zlyhanie(zvc::ErrInvalidFooter.S("{}", pata.error().Text()));
  // The footer holds the catalog offset in its first 8 bytes and its own magic after them.
  if (std::string_view(*pata).substr(8) != zvc::FooterMagic) {
    return zaklad::Zlyhanie(zvc::ErrInvalidFooter.Chyba());
  }
  const std::int64_t s = zvc::CitajI64(pata->data());
  // The lower bound also catches negative offsets; the upper one keeps the length of the catalog
  // read from going negative. An offset exactly at the footer passes and yields an empty image,
  // which is left to NacitajKatalog.
  if (s < zvc::VelkostHlavicky || s > size - zvc::VelkostPaty) {
    return zaklad::Zlyhanie(zvc::ErrInvalidFooter.S("sqlite offset {} mimo rozsah súboru", s));
  }
  c.SqliteOff = s;
  // 9: the catalog image, loaded from memory.
  auto obraz = z.citaj(s, size - zvc::VelkostPaty - s);
  if (!obraz) {
    return zaklad::Zlyhanie(zaklad::Obalf(obraz.error(), "nedá sa prečítať SQLite blob: {}", obraz.error()));
  }
  auto kat = NacitajKatalog(std::move(*obraz));
  if (!kat) return zaklad::Zlyhanie(kat.error());
  c.Rows = std::move(kat->rows);
  c.Meta = std::move(kat->meta);
  // Only the key's presence counts; an empty value also sets HasGeo.
  c.HasGeo = c.Meta.contains(std::string(zvc::MetaOriginX));
  return c;
}

}  // namespace

// ---- sources ----------------------------------------------------------------------------------

Vysledok<std::shared_ptr<SuborovyZdroj>> SuborovyZdroj::Otvor(const std::string& cesta) {
  int fd;
  // O_NONBLOCK: a named pipe posing as a container must not block the open (it then reads as
  // empty or fails); regular files ignore the flag.
  do {
    fd = ::open(cesta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return zaklad::Zlyhanie(zaklad::ChybaCesty("open", cesta, errno));
  // The constructor is private, so std::make_shared could not call it.
  auto z = std::shared_ptr<SuborovyZdroj>(new SuborovyZdroj(fd));
  z->cesta_ = cesta;
  return z;
}

SuborovyZdroj::~SuborovyZdroj() { ::close(fd_); }

Vysledok<void> SuborovyZdroj::CitajNa(char* buf, std::size_t dlzka, std::int64_t ofset) const {
  if (ofset < 0) return zaklad::Zlyhanie(zaklad::Chybaf("readat {}: negative offset", cesta_));
  std::size_t hotovo = 0;
  // pread may return less than asked: for 100 bytes it can give 60, and the next turn asks for 40
  // at ofset + 60. It leaves the descriptor's position alone, so threads can share one fd_.
  while (hotovo < dlzka) {
    ssize_t n = ::pread(fd_, buf + hotovo, dlzka - hotovo, static_cast<off_t>(ofset + hotovo));
    if (n < 0) {
      if (errno == EINTR) continue;
      return zaklad::Zlyhanie(zaklad::ChybaCesty("read", cesta_, errno));
    }
    if (n == 0) return zaklad::Zlyhanie(Chyba(kEOF));
    hotovo += static_cast<std::size_t>(n);
  }
  return {};
}

Vysledok<std::int64_t> SuborovyZdroj::Velkost() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return zaklad::Zlyhanie(zaklad::ChybaCesty("stat", cesta_, errno));
  return static_cast<std::int64_t>(st.st_size);
}

Vysledok<void> PamatovyZdroj::CitajNa(char* buf, std::size_t dlzka, std::int64_t ofset) const {
  if (ofset < 0) return zaklad::Zlyhanie(Chyba("negative offset"));
  auto o = static_cast<std::uint64_t>(ofset);
  // Subtracting after the first test avoids the overflow that o + dlzka could have. With 10 bytes
  // held, offset 8 and length 3 fail (3 > 2), while offset 10 and length 0 succeed.
  if (o > bajty_.size() || dlzka > bajty_.size() - o) return zaklad::Zlyhanie(Chyba(kEOF));
  bajty_.copy(buf, dlzka, o);
  return {};
}

// ---- opening ----------------------------------------------------------------------------------

Vysledok<Container> Open(const std::string& path) {
  auto z = SuborovyZdroj::Otvor(path);
  if (!z) {
    zaklad::Chyba k = zvc::ErrSourceNotFound.S("{}", z.error().Text());
    // The new error takes over only the text, so the system error is attached again for callers
    // that look for it with Najdi.
    if (const auto* s = z.error().Najdi<zaklad::ChybaSystemu>()) k.Oznac(*s);
    return zaklad::Zlyhanie(std::move(k));
  }
  auto size = (*z)->Velkost();
  if (!size) return zaklad::Zlyhanie(size.error());
  auto c = parsuj(**z, *size);
  if (!c) return zaklad::Zlyhanie(c.error());
  c->Path = path;
  return c;  // the file closes here with the last owner of the source
}

Vysledok<Container> OpenReaderAt(std::shared_ptr<const Zdroj> source, std::int64_t size) {
  if (!source) return zaklad::Zlyhanie(zvc::ErrSourceNotFound.Chyba());
  auto c = parsuj(*source, size);
  if (!c) return zaklad::Zlyhanie(c.error());
  // Kept only once parsing has succeeded; parsuj itself just borrows the source.
  c->zdroj = std::move(source);
  return c;
}

Vysledok<std::string> ReadProjektUUID(const std::string& path) {
  auto z = SuborovyZdroj::Otvor(path);
  if (!z) return zaklad::Zlyhanie(z.error());
  constexpr std::size_t kTreba = zvc::OfsetProjektUUID + zvc::DlzkaUUID;
  char buf[kTreba];
  std::size_t mam = 0;
  while (mam < kTreba) {
    // A plain read continues from the descriptor's position, which is 0 after the fresh open, so
    // buf fills in file order.
    ssize_t n = ::read((*z)->Deskriptor(), buf + mam, kTreba - mam);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zaklad::Zlyhanie(zvc::ErrInvalidMagic.S("{}", zaklad::ChybaCesty("read", path, errno)));
    }
    if (n == 0) {
      return zaklad::Zlyhanie(zvc::ErrInvalidMagic.S("{}", mam == 0 ? "EOF" : "unexpected EOF"));
    }
    mam += static_cast<std::size_t>(n);
  }
  std::string_view b(buf, kTreba);
  if (b.substr(0, zvc::Magic.size()) != zvc::Magic) {
    return zaklad::Zlyhanie(zvc::ErrInvalidMagic.Chyba());
  }
  return std::string(b.substr(zvc::OfsetProjektUUID, zvc::DlzkaUUID));
}

// ---- payloads ---------------------------------------------------------------------------------

zaklad::Chyba Rozpocet::Prekroceny(std::string_view cesta) const {
  // Tells which limit was the tighter one, so it must run before anything more is counted. With
  // payload 100 and spolu 250: after 100 bytes Dalsi() is 100 and the payload limit is named;
  // after 200 it is 50 and the total is.
  if (stropy_.payload <= Dalsi()) {
    return zaklad::Chybaf("payload {} po rozbalení presahuje {}", zaklad::Q(cesta), Bajtov(stropy_.payload));
  }
  return zaklad::Chybaf("aplikácia po rozbalení presahuje {} (payload {})", Bajtov(stropy_.spolu),
                        zaklad::Q(cesta));
}

Vysledok<std::string> Container::GetFile(const zvc::Row& row) const {
  // A new budget per call, so separate calls never add up towards spolu.
  Rozpocet r;
  return GetFile(row, r);
}

Vysledok<std::string> Container::GetFile(const zvc::Row& row, Rozpocet& rozpocet) const {
  // A local copy keeps the source alive during the read. A file opened below is not stored in the
  // container, so concurrent calls change nothing they share.
  std::shared_ptr<const Zdroj> z = zdroj;
  if (!z) {
    auto f = SuborovyZdroj::Otvor(Path);
    if (!f) return zaklad::Zlyhanie(f.error());
    z = std::move(*f);
  }
  auto obsah = CitajPayload(*z, FileSize, row, rozpocet);
  // Only a successful read is counted; a failed one leaves the budget as it was.
  if (obsah) rozpocet.Zapocitaj(obsah->size());
  return obsah;
}

}  // namespace zvcread
