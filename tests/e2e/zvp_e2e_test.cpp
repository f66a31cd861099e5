// The sidecar endpoints of the running program: the endpoint table, GDAL reading what the API
// wrote, many clients at once, and a program killed in the middle of a batch.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "zaklad/json.h"

namespace {

using ::testing::HasSubstr;
using zaklad::json;

// The packer writes this id into the job, and a sidecar created beside that job must report the
// same one.
const std::string kProjekt = "aaaaaaaa-0000-4000-8000-00000000000a";
// A full path, so that the tests run the system's Python, whose dist-packages folder holds the
// validator below, and not another python3 found first in PATH.
const std::string kPython = "/usr/bin/python3";
const std::string kValidator = "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py";

// Reads in binary mode so that the bytes can be compared with a download. A file that cannot be
// opened gives an empty string, not an error.
std::string citaj(const std::string& cesta) {
  std::ifstream f(cesta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Runs a shell command; its standard output (and error, when asked) and exit status.
std::pair<int, std::string> spusti(const std::string& prikaz) {
  std::string out;
  FILE* f = ::popen(prikaz.c_str(), "r");
  if (f == nullptr) return {-1, ""};
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  const int st = ::pclose(f);
  // The exit code is meaningful only when the process ended by itself; a command killed by a
  // signal gives -1, the same as one that could not be started.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Only wraps the text, so it must not contain a single quote itself. The paths and SQL passed here
// have none.
std::string uvodzovky(const std::string& s) { return "'" + s + "'"; }

// A job container of the project in the data folder, packed by the build's packer tool.
void zabalZakazku(const spolocne::DocasnyPriecinok& d, const std::string& meno) {
  const std::string obsah = d.Zapis(".obsah/" + meno + "/body.bin", "points");
  const std::string prikaz = uvodzovky(std::string(std::getenv("ZV_BUILD")) + "/zvc-balik") +
                             " --projekt " + kProjekt + " -o " +
                             uvodzovky((d / meno).string()) + " " + uvodzovky(obsah);
  // ASSERT leaves only this helper, not the test that called it. After a failed packing the caller
  // goes on, with the failure already recorded.
  ASSERT_EQ(std::system(prikaz.c_str()), 0) << prikaz;
}

// The program in server mode over a data folder with one job.
class Beziaci {
 public:
  // The job is packed before the start so that the program finds it in its data folder. A
  // constructor cannot use ASSERT, so a program that prints no address leaves `koren` empty, and
  // each test checks that first.
  explicit Beziaci(std::vector<std::string> navyse = {}, bool sozakazkou = true) {
    if (sozakazkou) zabalZakazku(data, "J.zvc");
    std::vector<std::string> a = {"-server", "-port", std::to_string(e2e::VolnyPort()), "-data",
                                  data.Cesta().string()};
    a.insert(a.end(), navyse.begin(), navyse.end());
    program = std::make_unique<e2e::Program>(a);
    auto url = program->PrvyRiadok();
    if (url) koren = spolocne::Koren(*url);
  }
  spolocne::HttpOdpoved post(const std::string& cesta, const std::string& telo) const {
    return spolocne::Ziadaj(koren + cesta, "POST", {{"Content-Type", "application/json"}}, telo);
  }
  spolocne::HttpOdpoved get(const std::string& cesta,
                   const std::vector<std::pair<std::string, std::string>>& h = {}) const {
    return spolocne::Ziadaj(koren + cesta, "GET", h);
  }
  // Runs a batch; the ids it answered.
  json zapis(const std::string& meno, const json& ops) const {
    // The answer holds one id per operation, in their order. On a failed batch, or an answer
    // without ids, the result is null, which then fails the caller's comparison.
    auto o = post("/zvp/write", zaklad::KodujJson(json{{"name", meno}, {"ops", ops}}));
    EXPECT_EQ(o.status, 200) << o.telo << o.chyba;
    if (o.status != 200) return json();
    return json::parse(o.telo)["ids"];
  }
  std::string cesta(const std::string& meno) const { return (data / meno).string(); }

  // Members are destroyed in reverse order, so `data` must stand before `program`: the program is
  // killed first and its folder removed afterwards.
  spolocne::DocasnyPriecinok data;
  std::unique_ptr<e2e::Program> program;
  std::string koren;
};

json vytvor(const Beziaci& b, const std::string& meno) {
  auto o = b.post("/zvp/create", R"({"name":")" + meno + R"("})");
  EXPECT_EQ(o.status, 200) << o.telo;
  return o.status == 200 ? json::parse(o.telo) : json();
}

// The expected body goes through the JSON encoder too, so quotes inside a message, as in neplatné
// meno: "", are escaped without being written out by hand in each case.
std::string chyba(const std::string& s) { return zaklad::KodujJson(json{{"error", s}}); }

TEST(ZvpE2e, TabulkaEndpointov) {
  Beziaci b;
  ASSERT_FALSE(b.koren.empty()) << b.program->Stderr();
  auto prazdny = b.get("/zvp/list");
  EXPECT_EQ(prazdny.status, 200);
  EXPECT_EQ(prazdny.telo, "[]");
  EXPECT_EQ(prazdny.Hlavicka("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(prazdny.Hlavicka("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(prazdny.Hlavicka("Cache-Control"), "no-cache");

  auto v = b.post("/zvp/create", R"({"name":"Projekt.zvp"})");
  ASSERT_EQ(v.status, 200) << v.telo;
  const json vj = json::parse(v.telo);
  // Compared as text up to the id, because parsing would lose the order of the fields. The id
  // itself is new on every run and is taken from the answer where it is needed again.
  EXPECT_THAT(v.telo, ::testing::StartsWith(R"({"ok":true,"name":"Projekt.zvp","zvp_uuid":")"));
  EXPECT_EQ(vj["projekt_uuid"], kProjekt);
  // The name alone decides the conflict; a different title does not make it another sidecar.
  auto znova = b.post("/zvp/create", R"({"name":"Projekt.zvp","nazov":"iný"})");
  EXPECT_EQ(znova.status, 409);
  EXPECT_EQ(znova.telo, chyba("zvp už existuje: Projekt.zvp"));

  auto zoznam = b.get("/zvp/list");
  // ordered_json keeps the fields as listed here, whereas plain json would sort them, so this
  // comparison fixes the order in the answer too. The title "Projekt" was not sent: it is the file
  // name without its extension.
  EXPECT_EQ(zoznam.telo,
            zaklad::KodujJson(zaklad::ordered_json::array(
                {zaklad::ordered_json{{"name", "Projekt.zvp"},
                                      {"nazov", "Projekt"},
                                      {"zvp_uuid", vj["zvp_uuid"]},
                                      {"projekt_uuid", kProjekt},
                                      {"writable", true}}})));

  // Download: whole, one range, several ranges answered whole, conditional.
  const std::string subor = citaj(b.cesta("Projekt.zvp"));
  auto cely = b.get("/zvp/file?name=Projekt.zvp");
  ASSERT_EQ(cely.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print a whole binary database.
  EXPECT_TRUE(cely.telo == subor);
  EXPECT_EQ(cely.Hlavicka("Content-Type"), "application/x-sqlite3");
  EXPECT_EQ(cely.Hlavicka("Accept-Ranges"), "bytes");
  EXPECT_EQ(cely.Hlavicka("Access-Control-Allow-Origin"), "*");
  const std::string tag = cely.Hlavicka("ETag");
  EXPECT_THAT(tag, ::testing::MatchesRegex("\"[0-9]+-[0-9]+-[0-9]+\""));
  auto rozsah = b.get("/zvp/file?name=Projekt.zvp", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(rozsah.status, 206);
  // Both ends of a byte range are included, so 0-99 is 100 bytes.
  EXPECT_TRUE(rozsah.telo == subor.substr(0, 100));
  EXPECT_EQ(rozsah.Hlavicka("Content-Range"), "bytes 0-99/" + std::to_string(subor.size()));
  // A request for two ranges gets the whole file with status 200, not a multipart answer.
  auto dva = b.get("/zvp/file?name=Projekt.zvp", {{"Range", "bytes=0-9,20-29"}});
  EXPECT_EQ(dva.status, 200);
  EXPECT_TRUE(dva.telo == subor);
  EXPECT_EQ(b.get("/zvp/file?name=Projekt.zvp", {{"If-None-Match", tag}}).status, 304);
  auto hlava = spolocne::Ziadaj(b.koren + "/zvp/file?name=Projekt.zvp", "HEAD");
  EXPECT_EQ(hlava.status, 200);
  EXPECT_EQ(hlava.Hlavicka("Content-Length"), std::to_string(subor.size()));

  auto konfig = b.post("/zvp/config", R"({"name":"Projekt.zvp","k":"pohlad","v":{"b":1,"a":[true,null]}})");
  EXPECT_EQ(konfig.status, 200);
  EXPECT_EQ(konfig.telo, R"({"ok":true})");
  // Taken between the two writes, so that the batch is compared with the state just before it.
  // Comparing with the first tag would pass even if only the configuration had changed it. A write
  // that left the tag alone would make clients keep an old copy through 304.
  const std::string tag2 = b.get("/zvp/file?name=Projekt.zvp").Hlavicka("ETag");
  EXPECT_NE(tag2, tag);
  auto zapis = b.post("/zvp/write",
                      R"({"name":"Projekt.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"cislo":"1"}}]})");
  EXPECT_EQ(zapis.status, 200);
  EXPECT_EQ(zapis.telo, R"({"ids":[1],"ok":true})");
  EXPECT_NE(b.get("/zvp/file?name=Projekt.zvp").Hlavicka("ETag"), tag2);

  struct Pripad {
    std::string metoda, cesta, telo;
    int status;
    std::string odpoved;
  };
  // The cases build on the state left above: Projekt.zvp exists and nie.zvp does not. They
  // separate a request that is wrong in itself (400, such as a bad extension or an empty list of
  // operations) from a well-formed one whose sidecar is missing (404), and from a wrong method or
  // path, which also gives 404 but names the endpoint.
  const Pripad pripady[] = {
      {"GET", "/zvp", "", 404, chyba("neznámy zvp endpoint: GET …/zvp/zvp")},
      {"HEAD", "/zvp/list", "", 404, ""},
      {"POST", "/zvp/list", "", 404, chyba("neznámy zvp endpoint: POST …/zvp/list")},
      {"PUT", "/zvp/write", "{}", 404, chyba("neznámy zvp endpoint: PUT …/zvp/write")},
      {"GET", "/zvp/file", "", 400, chyba("neplatné meno: \"\"")},
      {"GET", "/zvp/file?name=x.zvc", "", 400, chyba("čaká sa .zvp: \"x.zvc\"")},
      {"POST", "/zvp/write", R"({"name":"Projekt.zvp","ops":[]})", 400,
       chyba("ops musí byť neprázdny zoznam")},
      {"POST", "/zvp/write", R"({"name":"nie.zvp","ops":[{"op":"delete","tabulka":"zv_body","id":1}]})",
       404, chyba("zvp neexistuje: nie.zvp")},
      {"POST", "/zvp/config", R"({"name":"Projekt.zvp","k":""})", 400, chyba("chýba kľúč k")},
      {"POST", "/zvp/config", R"({"name":"nie.zvp","k":"a"})", 404,
       chyba("zvp neexistuje: nie.zvp")},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.metoda + " " + p.cesta);
    auto o = spolocne::Ziadaj(b.koren + p.cesta, p.metoda, {}, p.telo);
    EXPECT_EQ(o.status, p.status) << o.chyba;
    // An answer to HEAD has no body, so only its status can be compared.
    if (p.metoda != "HEAD") {
      EXPECT_EQ(o.telo, p.odpoved);
    }
  }
}

// What a hostile page can send to the running program: a simple cross-site POST, one through a
// host name rebound to 127.0.0.1, and names with a NUL byte that would end the path early.
TEST(ZvpE2e, CudzieStrankyANulVMene) {
  Beziaci b;
  ASSERT_FALSE(b.koren.empty()) << b.program->Stderr();
  const std::string port = b.koren.substr(b.koren.rfind(':') + 1);
  const std::string telo = R"({"name":"Cudzi.zvp"})";
  using H = std::vector<std::pair<std::string, std::string>>;
  // In the first request the Origin differs from the address of the server. In the second, Host
  // and Origin agree with each other, so comparing just those two would let it through; it has to
  // be refused because the host is not the program's own.
  const H cudzie[] = {
      {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}},
      {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}, {"Content-Type", "text/plain"}},
  };
  for (const auto& h : cudzie) {
    auto o = spolocne::Ziadaj(b.koren + "/zvp/create", "POST", h, telo);
    EXPECT_EQ(o.status, 403) << o.chyba;
    EXPECT_EQ(o.telo, chyba("zápis len zo stránok tohto programu"));
    // The refusal has to come before any work: status 403 with the file already created would not
    // be enough.
    EXPECT_FALSE(std::filesystem::exists(b.cesta("Cudzi.zvp")));
  }
  vytvor(b, "Vlastny.zvp");
  // The same plain text type as in the refused requests, but with the program's own address as
  // Origin. That this passes shows that the origin decides and not the content type. The helper
  // `post` sends no Origin at all and is accepted as well.
  const H vlastne = {{"Origin", b.koren}, {"Content-Type", "text/plain"}};
  auto zapis = spolocne::Ziadaj(
      b.koren + "/zvp/write", "POST", cudzie[1],
      R"({"name":"Vlastny.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"cislo":"1"}}]})");
  EXPECT_EQ(zapis.status, 403);
  EXPECT_EQ(b.zapis("Vlastny.zvp", json::parse(R"([{"op":"insert","tabulka":"zv_body","data":{"cislo":"1"}}])")),
            json::parse("[1]"));  // the first row: the refused batch wrote nothing
  EXPECT_EQ(spolocne::Ziadaj(b.koren + "/zvp/config", "POST", vlastne, R"({"name":"Vlastny.zvp","k":"a"})").status, 200);

  // A NUL byte in a name never reaches the file system's shorter name.
  spolocne::ZapisSubor(b.data / "secret.txt", "tajne");
  spolocne::ZapisSubor(b.data / "x", "tajne");
  // For each path a file with the name before the NUL exists: secret.txt and x are written above,
  // J.zvc is the job. A name cut at the NUL would therefore find a real file and not give 404.
  for (const char* cesta : {"/secret.txt%00.zvc", "/x%00.zvp", "/J.zvc%00.zvc"}) {
    auto o = b.get(cesta);
    EXPECT_EQ(o.status, 404) << cesta;
    EXPECT_EQ(o.telo, "404 page not found\n") << cesta;
  }
  auto subor = b.get("/zvp/file?name=Vlastny.zvp%00.zvp");
  EXPECT_EQ(subor.status, 400);
  // The message spells the NUL byte as the four characters \x00, so the name can be read in full.
  EXPECT_EQ(subor.telo, chyba("neplatné meno: \"Vlastny.zvp\\x00.zvp\""));
}

TEST(ZvpE2e, BezZakazkyANaCitanie) {
  // A new sidecar takes its project from an open job. Over a folder without one, creation is
  // refused with 400 and no file is left behind.
  Beziaci bez({}, false);
  ASSERT_FALSE(bez.koren.empty());
  auto o = bez.post("/zvp/create", R"({"name":"n.zvp"})");
  EXPECT_EQ(o.status, 400);
  EXPECT_EQ(o.telo, chyba("projekt sa nedá založiť: server nemá otvorenú žiadnu zákazku"));
  EXPECT_FALSE(std::filesystem::exists(bez.cesta("n.zvp")));

  // A sidecar made by a writing program is listed read-only by one with the switch.
  {
    Beziaci pisuci;
    ASSERT_FALSE(pisuci.koren.empty());
    vytvor(pisuci, "p.zvp");
    // The copy has to be made inside this block: at its end the writing program is killed and its
    // folder removed. The file then waits in the folder of `bez` for the read-only program started
    // next.
    std::filesystem::copy_file(pisuci.cesta("p.zvp"), bez.cesta("p.zvp"));
  }
  Beziaci len({"-len-citanie"}, false);
  std::filesystem::copy_file(bez.cesta("p.zvp"), len.cesta("p.zvp"));
  const std::string pred = citaj(len.cesta("p.zvp"));
  for (const char* cesta : {"/zvp/write", "/zvp/create", "/zvp/config"}) {
    // The body is not even JSON, yet the answer is 405 and not a complaint about the body, so the
    // read-only check comes before parsing.
    auto r = len.post(cesta, "toto nie je JSON");
    EXPECT_EQ(r.status, 405) << cesta;
    EXPECT_THAT(r.telo, HasSubstr("tento viewer beží len na čítanie (-len-citanie)"));
  }
  EXPECT_TRUE(citaj(len.cesta("p.zvp")) == pred);
  auto zoznam = len.get("/zvp/list");
  ASSERT_EQ(zoznam.status, 200);
  EXPECT_EQ(json::parse(zoznam.telo)[0]["writable"], false);
}

// ---------------------------------------------------------------------------------------------
// GDAL reads what the API wrote

json geom(const std::string& typ, const json& body) { return json{{"typ", typ}, {"body", body}}; }

// A copy named .gpkg: the validator insists on the extension, which a sidecar does not have.
std::string kopiaGpkg(const Beziaci& b, const std::string& meno) {
  // The copy lies beside the original as, for example, kopia-g.zvp.gpkg. It replaces an earlier
  // copy, so a test can call this again after a change and examine the new state.
  const std::string kopia = (b.data / ("kopia-" + meno + ".gpkg")).string();
  std::filesystem::copy_file(b.cesta(meno), kopia,
                             std::filesystem::copy_options::overwrite_existing);
  return kopia;
}

TEST(ZvpE2e, GdalCitaBodyLinieAPlochy) {
  Beziaci b;
  ASSERT_FALSE(b.koren.empty());
  vytvor(b, "g.zvp");
  // One row goes into each of three tables, and ids are counted per table, hence [1,1,1] below.
  // The last corner of the polygon is given as strings to show that numbers in text form are
  // accepted.
  const json ops = json::array({
      {{"op", "insert"}, {"tabulka", "zv_body"},
       {"data", {{"nazov", "b1"}, {"geom", geom("point", {{-600000.5, -1200000.25, 300.125}})}}}},
      {{"op", "insert"}, {"tabulka", "zv_linie"},
       {"data", {{"geom", geom("linestring", {{-600000, -1200000, 300}, {-600010.5, -1200020, 301}})}}}},
      {{"op", "insert"}, {"tabulka", "zv_plochy"},
       {"data", {{"geom", geom("polygon", {{-600000, -1200000, 300}, {-600010, -1200000, 301},
                                          {"-600010", "-1200010", "302"}})}}}},
  });
  auto ids = b.zapis("g.zvp", ops);
  ASSERT_EQ(ids, json::parse("[1,1,1]"));
  const std::string kopia = kopiaGpkg(b, "g.zvp");

  auto [rc, out] = spusti("ogrinfo -ro -q -al " + uvodzovky(kopia) + " zv_body zv_linie zv_plochy 2>&1");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_THAT(out, HasSubstr("POINT Z (-600000.5 -1200000.25 300.125)"));
  EXPECT_THAT(out, HasSubstr("LINESTRING Z (-600000 -1200000 300,-600010.5 -1200020 301)"));
  // The ring was sent with three corners and is read back with four points: the first is repeated
  // at the end to close it.
  EXPECT_THAT(out, HasSubstr("POLYGON Z ((-600000 -1200000 300,-600010 -1200000 301,-600010 "
                             "-1200010 302,-600000 -1200000 300))"));
  auto [rcs, srs] = spusti("ogrinfo -ro -so " + uvodzovky(kopia) + " zv_body 2>&1");
  EXPECT_THAT(srs, HasSubstr("8353"));
  EXPECT_THAT(srs, HasSubstr("Geometry: 3D Point"));

  auto [rcv, vystup] = spusti(kPython + " " + kValidator + " " + uvodzovky(kopia) + " 2>&1");
  EXPECT_EQ(rcv, 0) << vystup;
}

// A PNG of one colour, written with stored (uncompressed) deflate blocks.
std::string png(int w, int h, unsigned char r, unsigned char g, unsigned char bl) {
  // Appends a number with the highest byte first, as PNG wants it: 256 becomes 00 00 01 00.
  auto u32 = [](std::string& o, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto crc = [](const std::string& d) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char x : d) {
      c ^= x;
      // One bit per round: 0 - (c & 1) is all ones when the lowest bit is set and zero otherwise,
      // so the constant is mixed in only for a set bit, without a branch or a table.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // Writes one PNG chunk. The length counts the data alone, while the checksum covers the type and
  // the data; an IEND chunk has length 0 but still carries a checksum.
  auto kus = [&](std::string& o, const std::string& typ, const std::string& data) {
    u32(o, static_cast<std::uint32_t>(data.size()));
    const std::string td = typ + data;
    o += td;
    u32(o, crc(td));
  };
  std::string surove;
  for (int y = 0; y < h; ++y) {
    // Each row starts with a filter byte, zero for no filter, followed by four bytes per pixel. A
    // 256 x 256 tile is thus 256 * (1 + 1024) = 262400 bytes.
    surove.push_back('\0');
    for (int x = 0; x < w; ++x) {
      surove.push_back(static_cast<char>(r));
      surove.push_back(static_cast<char>(g));
      surove.push_back(static_cast<char>(bl));
      surove.push_back(static_cast<char>(255));
    }
  }
  std::string z = "\x78\x01";
  // The two running sums form the Adler-32 checksum that closes a zlib stream. It is taken over
  // the raw rows, not over the blocks that wrap them.
  std::uint32_t a = 1, b2 = 0;
  for (unsigned char x : surove) {
    a = (a + x) % 65521;
    b2 = (b2 + a) % 65521;
  }
  // A stored block gives its length in 16 bits, so it holds at most 65535 bytes. The 262400 bytes
  // of a full tile need five blocks: four full ones and a last one of 260.
  for (std::size_t i = 0; i < surove.size(); i += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, surove.size() - i);
    // Only the block that reaches the end of the data is marked as the last. Then come the length
    // and its complement, low byte first: 260 is written as 04 01 FB FE.
    z.push_back(i + n == surove.size() ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(surove, i, n);
  }
  u32(z, (b2 << 16) | a);
  std::string ihdr;
  u32(ihdr, static_cast<std::uint32_t>(w));
  u32(ihdr, static_cast<std::uint32_t>(h));
  // The length 5 is given because the literal contains zero bytes; without it the string would end
  // at the first of them.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  std::string o = "\x89PNG\r\n\x1a\n";
  kus(o, "IHDR", ihdr);
  kus(o, "IDAT", z);
  kus(o, "IEND", "");
  return o;
}

// Needed because a batch is JSON and cannot carry raw bytes. Three bytes give four characters
// ("Man" becomes "TWFu"); a rest of two gives three and one "=" ("Ma" becomes "TWE="), a rest of
// one gives two and "==" ("M" becomes "TQ==").
std::string base64(const std::string& b) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  std::size_t i = 0;
  // Written as i + 2 < size, because size - 2 would wrap round to a huge number for input shorter
  // than two bytes.
  for (; i + 2 < b.size(); i += 3) {
    // Each byte goes through uint8_t first: where char is signed, a byte above 127 would otherwise
    // spread ones over the higher bits.
    const std::uint32_t v = (std::uint32_t(std::uint8_t(b[i])) << 16) |
                            (std::uint32_t(std::uint8_t(b[i + 1])) << 8) | std::uint8_t(b[i + 2]);
    for (int k = 18; k >= 0; k -= 6) o += abc[(v >> k) & 63];
  }
  if (i < b.size()) {
    std::uint32_t v = std::uint32_t(std::uint8_t(b[i])) << 16;
    if (i + 1 < b.size()) v |= std::uint32_t(std::uint8_t(b[i + 1])) << 8;
    o += abc[(v >> 18) & 63];
    o += abc[(v >> 12) & 63];
    o += i + 1 < b.size() ? abc[(v >> 6) & 63] : '=';
    o += '=';
  }
  return o;
}

// Writes a plan render of w x h pixels in tiles of 256 with real PNG tiles (every level-0 tile
// and one pyramid tile per level) into a new sidecar; the render's key.
std::int64_t zapisRender(const Beziaci& b, const std::string& meno, int w, int h) {
  vytvor(b, meno);
  // The render's id is not known until the batch runs, so the row gets the label "r" and the tiles
  // refer to it through $ref. This operation must stay first, because the function returns the
  // first id.
  json ops = json::array({{{"op", "insert"}, {"tabulka", "zv_rendre"}, {"ref", "r"},
                           {"data", {{"nazov", "Pôdorys"}, {"w", w}, {"h", h},
                                     {"dlazdica", 256}, {"A", 0.5}, {"B", 0}, {"C", -600000.25},
                                     {"D", 0}, {"E", -0.5}, {"F", -1200000.25}, {"mm_px", 500},
                                     {"dir", "-z"}, {"gpkg", 1}, {"mime", "image/png"}}}}});
  const std::string dlazdica = base64(png(256, 256, 200, 30, 30));
  // Tiles are added while their left and top edges lie inside the image, so a part tile counts as
  // a whole one. For 512 x 300 that is two columns and two rows, four tiles, the lower ones
  // reaching past the image.
  for (int x = 0; x * 256 < w; ++x) {
    for (int y = 0; y * 256 < h; ++y) {
      ops.push_back({{"op", "insert"}, {"tabulka", "zv_rendre_dlazdice"},
                     {"data", {{"render_id", {{"$ref", "r"}}}, {"x", x}, {"y", y}, {"data", dlazdica}}}});
    }
  }
  const std::string pyramida = base64(png(256, 256, 30, 200, 30));
  // Levels are added until the longer side fits into one tile. 512 gives one level (512 > 256,
  // then 256 stops); 1024 gives two, which GDAL later lists as the overviews 512x512 and 256x256.
  for (int u = 1; (std::max(w, h) >> (u - 1)) > 256; ++u) {
    ops.push_back({{"op", "insert"}, {"tabulka", "zv_rendre_lod"},
                   {"data", {{"render_id", {{"$ref", "r"}}}, {"uroven", u}, {"x", 0}, {"y", 0},
                             {"data", pyramida}}}});
  }
  auto ids = b.zapis(meno, ops);
  EXPECT_TRUE(ids.is_array() && ids.size() == ops.size());
  // After a failed batch the key is 0, so the caller looks for a layer rez_0 and its checks fail
  // instead of the access throwing.
  return ids.is_array() && !ids.empty() ? ids[0].get<std::int64_t>() : 0;
}

TEST(ZvpE2e, RenderJeRastromVGdal) {
  Beziaci b;
  ASSERT_FALSE(b.koren.empty());
  // 512 x 300 pixels: two zoom levels.
  const std::string vrstva = "rez_" + std::to_string(zapisRender(b, "r.zvp", 512, 300));
  const std::string kopia = kopiaGpkg(b, "r.zvp");
  auto [rc, info] = spusti("gdalinfo " + uvodzovky("GPKG:" + kopia + ":" + vrstva) + " 2>&1");
  EXPECT_EQ(rc, 0) << info;
  EXPECT_THAT(info, HasSubstr("Size is 512, 300"));
  EXPECT_THAT(info, HasSubstr("Overviews: 256x150"));
  // The offsets in the insert, -600000.25 and -1200000.25, give the centre of the first pixel,
  // while GDAL reports its outer corner. That is half of the 0.5 pixel away on each axis:
  // -600000.5 and -1200000.0.
  EXPECT_THAT(info, HasSubstr("Origin = (-600000.500000000000000,-1200000.000000000000000)"));
  EXPECT_THAT(info, HasSubstr("Pixel Size = (0.500000000000000,-0.500000000000000)"));
  EXPECT_THAT(info, HasSubstr("IDENTIFIER=Pôdorys (" + vrstva + ")"));
  EXPECT_THAT(info, HasSubstr("Band 4"));
  // Full resolution reads the level-0 tiles, the overview the pyramid tile.
  auto [rcs, stat] = spusti("gdalinfo -stats " + uvodzovky("GPKG:" + kopia + ":" + vrstva) +
                            " 2>&1 | grep -m2 'STATISTICS_MAXIMUM'");
  // The two kinds of tile differ in colour so that the statistics tell which were read. The first
  // band, red, is 200 in the full-size tiles and 30 in the pyramid tile, where the green band has
  // the 200 instead.
  EXPECT_THAT(stat, HasSubstr("STATISTICS_MAXIMUM=200"));
  auto [rco, prehlad] = spusti("gdalinfo -stats -oo ZOOM_LEVEL=0 " +
                               uvodzovky("GPKG:" + kopia + ":" + vrstva) +
                               " 2>&1 | grep -m1 'STATISTICS_MAXIMUM'");
  // grep keeps only the first maximum, that of the red band; the green one would be 200 at this
  // level.
  EXPECT_THAT(prehlad, HasSubstr("STATISTICS_MAXIMUM=30"));

  // On a raster whose levels all cover the same tiles, the validator's one finding is
  // requirement 54 on the tile view: a view has no NOT NULL or primary key on its columns (the
  // validator names gpkg_tile_matrix_set in that message).
  Beziaci c;
  ASSERT_FALSE(c.koren.empty());
  // A square with sides of a power of two times the tile size: 1024 is four tiles, then two, then
  // one, so no level reaches past the image.
  const std::string stvorec = "rez_" + std::to_string(zapisRender(c, "s.zvp", 1024, 1024));
  auto [rcv, vystup] =
      spusti(kPython + " " + kValidator + " -k " + uvodzovky(kopiaGpkg(c, "s.zvp")) + " 2>&1");
  // Every line that names a requirement must be about number 54, and at least one must appear.
  // Without the count, a validator that failed to run would pass the loop unnoticed.
  std::size_t zistenia = 0;
  std::istringstream riadky(vystup);
  for (std::string r; std::getline(riadky, r);) {
    if (r.find("Req ") == std::string::npos) continue;
    ++zistenia;
    EXPECT_THAT(r, HasSubstr("Req 54: "));
  }
  EXPECT_GE(zistenia, 1u) << vystup;
  auto [rcq, velkost] = spusti("gdalinfo " + uvodzovky("GPKG:" + kopiaGpkg(c, "s.zvp") + ":" + stvorec) + " 2>&1");
  EXPECT_THAT(velkost, HasSubstr("Size is 1024, 1024"));
  EXPECT_THAT(velkost, HasSubstr("Overviews: 512x512, 256x256"));

  // Deleting the render removes the layer: GDAL no longer finds it and the file validates.
  auto z = c.zapis("s.zvp", json::parse(R"([{"op":"delete","tabulka":"zv_rendre","id":1}])"));
  const std::string po = kopiaGpkg(c, "s.zvp");
  auto [rcz, zoznam] = spusti("ogrinfo -ro -q " + uvodzovky(po) + " 2>&1");
  EXPECT_THAT(zoznam, ::testing::Not(HasSubstr(stvorec)));
  auto [rcp, poValidacii] = spusti(kPython + " " + kValidator + " " + uvodzovky(po) + " 2>&1");
  EXPECT_EQ(rcp, 0) << poValidacii;
}

// ---------------------------------------------------------------------------------------------
// Load and faults

std::string sqlite(const std::string& subor, const std::string& sql) {
  // Looks at the file from a separate process, past the program's API. The exit status is dropped,
  // but error messages are part of the text, so a comparison with the expected output still fails
  // on them.
  return spusti("sqlite3 " + uvodzovky(subor) + " " + uvodzovky(sql) + " 2>&1").second;
}

TEST(ZvpE2e, SestnastKlientovNaJedenSubor) {
  Beziaci b;
  ASSERT_FALSE(b.koren.empty());
  vytvor(b, "c.zvp");
  // 16 clients send 8 batches of 5 rows each, 640 rows in all.
  constexpr int kKlienti = 16, kDavky = 8, kOperacie = 5;
  std::atomic<int> zlyhania{0}, stiahnutia{0};
  std::atomic<bool> koniec{false};
  std::vector<std::string> chyby;
  std::mutex mu;
  // Threads report here under the lock, and the main thread prints only the first message after
  // all of them have been joined, when reading the list needs no lock any more.
  auto zaznamenaj = [&](const std::string& s) {
    std::lock_guard l(mu);
    chyby.push_back(s);
    ++zlyhania;
  };
  std::vector<std::thread> vlakna;
  for (int k = 0; k < kKlienti; ++k) {
    // The client number is captured by value: the loop goes on changing `k` while the thread is
    // already running.
    vlakna.emplace_back([&, k] {
      for (int d = 0; d < kDavky; ++d) {
        json ops = json::array();
        for (int i = 0; i < kOperacie; ++i) {
          // The text made of client, batch and row numbers, such as "3-7-4", is different for each
          // row. The count at the end relies on that.
          ops.push_back({{"op", "insert"}, {"tabulka", "zv_body"},
                         {"data", {{"cislo", std::to_string(k) + "-" + std::to_string(d) + "-" +
                                                 std::to_string(i)},
                                   {"geom", geom("point", {{-600000 - k, -1200000 - d, i}})}}}});
        }
        auto o = b.post("/zvp/write", zaklad::KodujJson(json{{"name", "c.zvp"}, {"ops", ops}}));
        if (o.status != 200) zaznamenaj(std::to_string(o.status) + " " + o.telo + o.chyba);
      }
    });
  }
  std::vector<std::thread> citatelia;
  for (int c = 0; c < 2; ++c) {
    citatelia.emplace_back([&] {
      while (!koniec) {
        auto o = b.get("/zvp/file?name=c.zvp");
        // A download in the middle of the writing must still be a database: at least the 100 bytes
        // of the SQLite header, starting with its signature.
        if (o.status != 200 || o.telo.size() < 100 || o.telo.compare(0, 15, "SQLite format 3") != 0) {
          zaznamenaj("download " + std::to_string(o.status) + o.chyba);
        }
        ++stiahnutia;
        auto l = b.get("/zvp/list");
        if (l.status != 200 || l.telo.find("c.zvp") == std::string::npos) {
          zaznamenaj("list " + l.telo);
        }
      }
    });
  }
  // The writers are joined before the flag is set, so the readers keep downloading for the whole
  // time of the writing. Setting the flag first could end them before the load had built up.
  for (auto& v : vlakna) v.join();
  koniec = true;
  for (auto& v : citatelia) v.join();
  EXPECT_EQ(zlyhania, 0) << (chyby.empty() ? "" : chyby.front());
  // Guards against a run in which the readers never completed a round and so could not have found
  // a failure.
  EXPECT_GT(stiahnutia, 0);
  // Both numbers must be 640: a smaller first one means lost rows, a smaller second one means rows
  // stored twice.
  EXPECT_EQ(sqlite(b.cesta("c.zvp"), "SELECT count(*), count(DISTINCT cislo) FROM zv_body"),
            std::to_string(kKlienti * kDavky * kOperacie) + "|" +
                std::to_string(kKlienti * kDavky * kOperacie) + "\n");
  EXPECT_EQ(sqlite(b.cesta("c.zvp"), "PRAGMA integrity_check"), "ok\n");
}

// How many processes have the file open (from /proc/<pid>/fd).
int procesySOtvorenym(const std::string& cesta) {
  namespace fs = std::filesystem;
  // The links under /proc show resolved paths, so the path must be resolved as well or the
  // comparison would miss it. It throws when the file does not exist.
  const fs::path ciel = fs::canonical(cesta);
  int n = 0;
  std::error_code ec;
  for (const auto& p : fs::directory_iterator("/proc", ec)) {
    std::error_code ec2;
    // Entries that are not processes, processes that have just ended and those of other users have
    // no readable fd folder. The error code turns them into an empty loop instead of an exception.
    for (const auto& fd : fs::directory_iterator(p.path() / "fd", ec2)) {
      std::error_code ec3;
      if (fs::read_symlink(fd.path(), ec3) == ciel) {
        ++n;
        // One match is enough: a process with several descriptors on the file counts once.
        break;
      }
    }
  }
  return n;
}

TEST(ZvpE2e, DavkyNaRoznychSuboryBeziaSucasne) {
  Beziaci b;
  ASSERT_FALSE(b.koren.empty());
  vytvor(b, "a.zvp");
  vytvor(b, "b.zvp");
  // Another program holds a write lock on a.zvp: its batch waits for the database lock...
  std::FILE* drzi = ::popen(("sqlite3 " + uvodzovky(b.cesta("a.zvp")) + " > /dev/null").c_str(), "w");
  ASSERT_NE(drzi, nullptr);
  // The shell keeps the transaction open for as long as its input stays open, so the lock lasts
  // until the ROLLBACK is sent below. Without the flush the commands could remain in this
  // process's buffer.
  std::fputs(".timeout 10000\nBEGIN EXCLUSIVE;\nSELECT 1;\n", drzi);
  std::fflush(drzi);
  // (the lock is taken once the shell has read its input; wait until a.zvp's lock is visible)
  auto zamknute = [&] {
    // Tries to start a write itself. The busy timeout of 0 makes the answer immediate, and when
    // the lock is free the ROLLBACK gives it back at once, so the probe does not get in the way of
    // the shell.
    return sqlite(b.cesta("a.zvp"), "PRAGMA busy_timeout=0; BEGIN IMMEDIATE; ROLLBACK;")
               .find("locked") != std::string::npos;
  };
  // One deadline of 10 seconds is shared by both waits below.
  const auto termin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!zamknute() && std::chrono::steady_clock::now() < termin) std::this_thread::yield();
  ASSERT_TRUE(zamknute());
  // Zero stands for "not answered yet", which is what the check after the second batch looks for.
  std::atomic<int> statusA{0};
  std::thread a([&] {
    auto o = b.post("/zvp/write", R"({"name":"a.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"nazov":"a"}}]})");
    statusA = o.status;
  });
  // The batch on a.zvp is under way once a second process (the program, besides the shell)
  // has the file open.
  while (procesySOtvorenym(b.cesta("a.zvp")) < 2 && std::chrono::steady_clock::now() < termin) {
    std::this_thread::yield();
  }
  ASSERT_GE(procesySOtvorenym(b.cesta("a.zvp")), 2);
  // ...while a batch on b.zvp goes through.
  auto o = b.post("/zvp/write", R"({"name":"b.zvp","ops":[{"op":"insert","tabulka":"zv_body","data":{"nazov":"b"}}]})");
  EXPECT_EQ(o.status, 200) << o.telo;
  // Still zero after the other batch has been answered: the two did not queue behind one another.
  // Had the first batch been refused because of the lock, its status would stand here.
  EXPECT_EQ(statusA, 0) << "the batch on a.zvp did not wait for the lock";
  // The lock must be released before the join, since the waiting batch cannot succeed while the
  // shell holds it. Then it has to end with 200, which shows that it waited and was not dropped.
  std::fputs("ROLLBACK;\n", drzi);
  ::pclose(drzi);
  a.join();
  EXPECT_EQ(statusA, 200);
}

TEST(ZvpE2e, ZabityProgramNechaSuborBezDavky) {
  Beziaci b;
  ASSERT_FALSE(b.koren.empty());
  vytvor(b, "k.zvp");
  // A large batch: many points and tiles, so that it runs for a while.
  json ops = json::array();
  ops.push_back({{"op", "insert"}, {"tabulka", "zv_rendre"}, {"ref", "r"}, {"data", {{"nazov", "r"}}}});
  // 96 KiB become 131072 characters in base64, so the 300 tiles alone make a body of about 39 MB.
  // The size gives the test time to strike before the batch is finished.
  const std::string dlazdica = base64(std::string(96 * 1024, 'x'));
  for (int i = 0; i < 300; ++i) {
    ops.push_back({{"op", "insert"}, {"tabulka", "zv_rendre_dlazdice"},
                   {"data", {{"render_id", {{"$ref", "r"}}}, {"x", i}, {"y", 0}, {"data", dlazdica}}}});
  }
  for (int i = 0; i < 20000; ++i) {
    ops.push_back({{"op", "insert"}, {"tabulka", "zv_body"},
                   {"data", {{"geom", geom("point", {{-600000 - i, -1200000, 0}})}}}});
  }
  const std::string telo = zaklad::KodujJson(json{{"name", "k.zvp"}, {"ops", ops}});
  // The answer is ignored on purpose, because the connection breaks when the program is killed.
  std::thread posli([&] { b.post("/zvp/write", telo); });
  // The rollback journal appears once the batch writes its first page.
  const std::string zurnal = b.cesta("k.zvp") + "-journal";
  const auto termin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(zurnal) && std::chrono::steady_clock::now() < termin) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(std::filesystem::exists(zurnal)) << "the batch never started";
  // The journal is still there while the batch is uncommitted, so the kill has to follow its
  // appearance without delay.
  b.program->Zabi();
  posli.join();
  // Opening the file with the sqlite3 shell makes SQLite find the leftover journal and undo the
  // half-written pages, so this call comes before the rows are counted.
  EXPECT_EQ(sqlite(b.cesta("k.zvp"), "PRAGMA integrity_check"), "ok\n");
  // The sidecar was empty before the batch, so the sum over the three tables must be 0. A single
  // row surviving in one of them would mean that the batch was applied in part.
  EXPECT_EQ(sqlite(b.cesta("k.zvp"),
                   "SELECT (SELECT count(*) FROM zv_body) + (SELECT count(*) FROM zv_rendre) + "
                   "(SELECT count(*) FROM zv_rendre_dlazdice)"),
            "0\n");
}

}  // namespace
