/*
 * Checks the coded errors of the format and the byte layout of its header and footer. Each error
 * constant is turned into a general error, wrapped again and then traced back to its code. The
 * header is compared at fixed offsets and decoded again, so writer and reader are held to the same
 * layout.
 */
#include "zvc/format.h"

#include <gtest/gtest.h>

#include "spolocne/projekty.h"

namespace {

TEST(CodedError, KeepsItsCodeThroughWrapping) {
  const zvc::CodedError* vsetky[] = {&zvc::ErrInvalidMagic, &zvc::ErrInvalidFooter, &zvc::ErrVersion,
                                     &zvc::ErrChecksum, &zvc::ErrCompressionUnsupported,
                                     &zvc::ErrSourceNotFound};
  for (const auto* k : vsetky) {
    SCOPED_TRACE(k->Code);
    EXPECT_EQ(k->Chyba().Text(), k->Msg);
    zaklad::Chyba s = k->S("major={} (podporované 3)", 2);
    EXPECT_EQ(s.Text(), k->Msg + ": major=2 (podporované 3)");
    // The inner error is passed twice: as the cause that keeps the code reachable, and as the text
    // for the placeholder.
    zaklad::Chyba vonku = zaklad::Obalf(s, "a.zvc: {}", s);
    ASSERT_NE(zvc::Kod(vonku), nullptr);
    EXPECT_EQ(zvc::Kod(vonku)->Code, k->Code);
    // Tried against all the listed constants, so two sharing a code would show up.
    for (const auto* iny : vsetky) EXPECT_EQ(zvc::Je(vonku, *iny), iny == k);
  }
  EXPECT_EQ(zvc::Kod(zaklad::Chyba("plain")), nullptr);
  EXPECT_EQ(zvc::ErrVersion.S("major={} (podporované 3)", 2).Text(),
            "nepodporovaná verzia formátu: major=2 (podporované 3)");
}

TEST(Header, EncodesTheFixedLayout) {
  zvc::Header h{3, 7, spolocne::kProjektA, "short", -5};
  std::string b = zvc::ZakodujHlavicku(h);
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(b.substr(0, 8), "ZVC_V300");
  EXPECT_EQ(b[8], 3);
  EXPECT_EQ(b[9], 7);
  EXPECT_EQ(b.substr(10, 36), h.ProjektUUID);
  // Short text is padded with zero bytes to the field's 36.
  EXPECT_EQ(b.substr(46, 36), std::string("short") + std::string(31, '\0'));
  // The time fills the eight bytes from 82 to 89; the remaining 38 up to 128 stay zero.
  EXPECT_EQ(b.substr(90), std::string(38, '\0'));
  zvc::Header d = zvc::DekodujHlavicku(b);
  EXPECT_EQ(d.Minor, 7);
  EXPECT_EQ(d.ProjektUUID, h.ProjektUUID);
  EXPECT_EQ(d.CreatedTS, -5);

  std::string p = zvc::ZakodujPatu(0x0102030405060708);
  // The number is stored lowest byte first. The explicit length 16 keeps the closing zero byte, at
  // which a plain C string would end.
  EXPECT_EQ(p, std::string("\x08\x07\x06\x05\x04\x03\x02\x01ZVC_END\0", 16));
  EXPECT_EQ(zvc::CitajI64(p.data()), 0x0102030405060708);
}

}  // namespace
