/*
 * Checks the command line parser and the usage text. Nearly everything sits in one table: the
 * arguments, the expected outcome (go on, show help or report an error) and, depending on it,
 * either the options or the exact message. The loop hands the arguments to ParsujVolby, compares
 * the outcome first and then only the part that belongs to it. The cases pin down how values are
 * attached, how integers are written and where parsing stops.
 */
#include "zorvan3d/volby.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using zorvan3d::Volby;
using Stav = zorvan3d::VysledokVolieb::Stav;

// The arguments come without the program's name: the first element is already an option or a file.
struct Pripad {
  std::vector<std::string> args;
  Stav stav;
  Volby cakane;         // compared when stav is Pokracuj
  std::string problem;  // compared when stav is Chyba
};

// Starts from the default options and lets the caller change some. A case thus names only what its
// arguments should alter, and the loop checks that the other fields kept their defaults.
Volby volby(auto&& nastav) {
  Volby v;
  nastav(v);
  return v;
}

TEST(Volby, Tabulka) {
  // One dash and two mean the same, and a value follows "=" or is the next argument, even one that
  // looks like an option: "-data -lan" sets data to "-lan". Integers take a base prefix: 0x10 is
  // 16, and 0_17 is octal, 1*8 + 7 = 15. An underscore may stand between digits or right after the
  // prefix, so 0x_1_0 is 16 again, but _41, 41_ and 4__1 are errors. Help ends parsing, so the
  // unknown option after --help goes unreported.
  const Pripad pripady[] = {
      {{}, Stav::Pokracuj, {}, ""},
      {{"-port=9000", "--lan", "-server"}, Stav::Pokracuj,
       volby([](Volby& v) { v.port = 9000, v.lan = true, v.server = true; }), ""},
      {{"--port", "9000", "-data", "/d", "-len-citanie", "-zapis"}, Stav::Pokracuj,
       volby([](Volby& v) { v.port = 9000, v.data = "/d", v.lenCitanie = v.zapis = true; }), ""},
      {{"-port", "-5"}, Stav::Pokracuj, volby([](Volby& v) { v.port = -5; }), ""},
      {{"-port=0x10"}, Stav::Pokracuj, volby([](Volby& v) { v.port = 16; }), ""},
      {{"-port=4_1425"}, Stav::Pokracuj, volby([](Volby& v) { v.port = 41425; }), ""},
      {{"-port=0x_1_0"}, Stav::Pokracuj, volby([](Volby& v) { v.port = 16; }), ""},
      {{"-port=0_17"}, Stav::Pokracuj, volby([](Volby& v) { v.port = 15; }), ""},
      {{"-port=_41"}, Stav::Chyba, {}, "neplatná hodnota \"_41\" voľby -port: nie je to celé číslo"},
      {{"-port=41_"}, Stav::Chyba, {}, "neplatná hodnota \"41_\" voľby -port: nie je to celé číslo"},
      {{"-port=4__1"}, Stav::Chyba, {}, "neplatná hodnota \"4__1\" voľby -port: nie je to celé číslo"},
      {{"-data="}, Stav::Pokracuj, {}, ""},
      {{"-data", "-lan"}, Stav::Pokracuj, volby([](Volby& v) { v.data = "-lan"; }), ""},
      {{"-lan=false", "-prehliadac=T"}, Stav::Pokracuj,
       volby([](Volby& v) { v.prehliadac = true; }), ""},
      // A switch does not take the next argument: "false" is the first file argument.
      {{"-lan", "false", "-server"}, Stav::Pokracuj,
       volby([](Volby& v) { v.lan = true, v.subory = {"false", "-server"}; }), ""},
      // Parsing stops at the first file argument, at "-" and after "--".
      {{"a.zvc", "-lan"}, Stav::Pokracuj, volby([](Volby& v) { v.subory = {"a.zvc", "-lan"}; }),
       ""},
      {{"-", "-lan"}, Stav::Pokracuj, volby([](Volby& v) { v.subory = {"-", "-lan"}; }), ""},
      {{"-lan", "--", "-server"}, Stav::Pokracuj,
       volby([](Volby& v) { v.lan = true, v.subory = {"-server"}; }), ""},
      {{"-h"}, Stav::Pomoc, {}, ""},
      {{"-lan", "--help", "-neznama"}, Stav::Pomoc, {}, ""},
      {{"-neznama"}, Stav::Chyba, {}, "neznáma voľba: -neznama"},
      {{"-version"}, Stav::Chyba, {}, "neznáma voľba: -version"},
      {{"---lan"}, Stav::Chyba, {}, "zlý zápis voľby: ---lan"},
      {{"-=1"}, Stav::Chyba, {}, "zlý zápis voľby: -=1"},
      {{"-port"}, Stav::Chyba, {}, "voľba potrebuje hodnotu: -port"},
      {{"-port", "abc"}, Stav::Chyba, {}, "neplatná hodnota \"abc\" voľby -port: nie je to celé číslo"},
      {{"-port=9000x"}, Stav::Chyba, {}, "neplatná hodnota \"9000x\" voľby -port: nie je to celé číslo"},
      // Any 64-bit integer is an option value; whether it is a port is decided when listening.
      {{"-port=99999999999"}, Stav::Pokracuj, volby([](Volby& v) { v.port = 99999999999; }), ""},
      {{"-port=-9223372036854775808"}, Stav::Pokracuj,
       volby([](Volby& v) { v.port = std::numeric_limits<std::int64_t>::min(); }), ""},
      {{"-port=9223372036854775808"}, Stav::Chyba, {},
       "neplatná hodnota \"9223372036854775808\" voľby -port: mimo rozsahu"},
      {{"-lan=ano"}, Stav::Chyba, {},
       "neplatná hodnota \"ano\" prepínača -lan: čaká sa true alebo false"},
  };
  for (const auto& p : pripady) {
    std::string popis;
    // Joined only to name the case in failure messages.
    for (const auto& a : p.args) popis += a + " ";
    auto r = zorvan3d::ParsujVolby(p.args);
    // A wrong outcome ends the whole test, since the comparisons below would make no sense; the
    // parser's message is printed with it.
    ASSERT_EQ(r.stav, p.stav) << popis << r.problem;
    if (p.stav == Stav::Chyba) {
      EXPECT_EQ(r.problem, p.problem) << popis;
      // After an error the options are not looked at, so a case must not rely on what was set
      // before the bad argument.
      continue;
    }
    // For help the outcome alone counts.
    if (p.stav != Stav::Pokracuj) continue;
    const Volby& v = r.volby;
    // Compared field by field so that a failure names the option. A field added to Volby needs its
    // own line here, or a difference in it goes unnoticed.
    EXPECT_EQ(v.port, p.cakane.port) << popis;
    EXPECT_EQ(v.lan, p.cakane.lan) << popis;
    EXPECT_EQ(v.prehliadac, p.cakane.prehliadac) << popis;
    EXPECT_EQ(v.server, p.cakane.server) << popis;
    EXPECT_EQ(v.data, p.cakane.data) << popis;
    EXPECT_EQ(v.lenCitanie, p.cakane.lenCitanie) << popis;
    EXPECT_EQ(v.zapis, p.cakane.zapis) << popis;
    EXPECT_EQ(v.subory, p.cakane.subory) << popis;
  }
}

TEST(Volby, PouzitieUvadzaKazduVolbuSDruhomAPomocou) {
  const std::string t = zorvan3d::TextPouzitia();
  // Each entry is the option, a word for the kind of its value unless it is a switch, and the help
  // on the next line after eight spaces. Changing a help text means changing it here too.
  for (const char* riadok : {
           "  -port číslo\n        port (0 = uložený v nastavenia.json; prvý beh "
           "8471/8472/8473, potom voľný)\n",
           "  -lan\n        počúvať aj na sieti (default len localhost)\n",
           "  -prehliadac\n        otvoriť v systémovom prehliadači namiesto okna\n",
           "  -server\n        len server, bez okna (URL na stdout)\n",
           "  -data text\n        adresár so zákazkovými .zvc (default: vedľa exe)\n",
           "  -len-citanie\n        len na čítanie — zápis do projektového .zvp odmietne "
           "(zvp/write → 405)\n",
           "  -zapis\n        zastaraný — zápis je predvolený, prepínač sa ignoruje\n",
       }) {
    // Looks for the entry anywhere, so the order and any text in between are free.
    EXPECT_NE(t.find(riadok), std::string::npos) << riadok;
  }
}

}  // namespace
