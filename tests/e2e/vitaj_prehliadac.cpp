// The welcome page in a real browser: the editions of a list signed with the release tool, a
// download with its progress text and then the viewer's start page (on the program's server
// code with the test's key); and an upload through the file chooser on the real program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "e2e/prehliadac.h"
#include "e2e/program.h"
#include "http/odpovede.h"
#include "http/pomoc.h"
#include "spolocne/kontajnery.h"
#include "spolocne/projekty.h"
#include "viewsrv/server.h"
#include "zaklad/zostava.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kMeno = "Zorvan3D_pro_26.42.1.zvc";

// The arguments are pasted into a shell command as they are, so callers quote paths with Slovo and
// may add redirections. A tool that fails is recorded as a test failure, but the output read so
// far is still returned.
std::string nastroj(const std::string& argumenty) {
  const std::string prikaz = e2e::Slovo(e2e::Prostredie("ZV_BUILD") + "/zvc-vydanie") + " " + argumenty;
  std::string vystup;
  FILE* p = popen(prikaz.c_str(), "r");
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) vystup += buf;
  EXPECT_EQ(p ? pclose(p) : -1, 0) << prikaz;
  return vystup;
}

// Packs the viewer application; its start page names itself.
void aplikacia(const fs::path& von) {
  // The filler is 3 * 1048576 equal bytes, packed without compression so that the file really is
  // about 3 MB; compressed, it would shrink to almost nothing and the sizes checked below would
  // not hold. The icon given as a data address spares the browser a request for one.
  spolocne::Zabal(von.string(), "", {{"index.html", "<!doctype html><link rel=\"icon\" href=\"data:,\"><title>viewer</title><p>viewer beží</p>"},
                             {"zostava.json", R"({"id": "pro", "nazov": "Zorvan3D Pro"})"},
                             {"vypln.bin", std::string(3 * 1048576, 'x')}},
                  {}, zvcbalik::Kompresia::None);
}

// The search starts before the final newline: in "a\nb\n" (size 4) it begins at index 2, finds the
// newline at 1 and parses "b". A single line is parsed whole. Text that is not JSON, or no text,
// gives a discarded value instead of an exception, which the callers' is_object check catches.
json poslednyRiadok(const std::string& vystup) {
  auto i = vystup.rfind('\n', vystup.size() - 2);
  return json::parse(vystup.substr(i == std::string::npos ? 0 : i + 1), nullptr, false);
}

bool maPrehliadac() {
  return access(e2e::Chromium().c_str(), X_OK) == 0 && fs::exists(e2e::NodeModuly() / "playwright-core");
}

TEST(VitajPrehliadac, StiahnutieZPodpisanehoZoznamu) {
  ASSERT_TRUE(maPrehliadac()) << e2e::Chromium() << ", " << e2e::NodeModuly();
  spolocne::DocasnyPriecinok d;
  const fs::path zdroj = d / "zdroj";
  fs::create_directories(zdroj);
  aplikacia(zdroj / kMeno);
  // The maker's steps: a key pair, the entry, the signature.
  std::string verejny = nastroj("kluce -o " + e2e::Slovo((d / "tajny.key").string()));
  // The key is handed to the server as a bare string, so the newline the tool prints after it has
  // to go.
  verejny.erase(verejny.find_last_not_of('\n') + 1);
  nastroj("pridaj --nazov 'Zorvan3D Pro' --popis 'Pre <firmy>' " + e2e::Slovo((zdroj / "vydania.json").string()) + " " +
          e2e::Slovo((zdroj / kMeno).string()) + " 2>/dev/null");
  // Signing comes last because the signature has to cover the list with its entry already in it.
  nastroj("podpis -k " + e2e::Slovo((d / "tajny.key").string()) + " " + e2e::Slovo((zdroj / "vydania.json").string()));

  // The source sends half of the application and holds the rest until the page has shown its
  // progress.
  std::mutex mu;
  std::condition_variable cv;
  bool pusti = false;
  // The handler runs while the script does and uses mu, cv and pusti by reference. They are
  // declared before the server so that they outlive it.
  testhttp::BeziaciServer web([&](http::Odpoved& o, const http::Poziadavka& p) {
    const fs::path s = zdroj / p.cesta.substr(1);
    if (!fs::is_regular_file(s)) return http::Zamietni(o, "404 page not found", 404);
    const std::string obsah = spolocne::CitajSubor(s);
    // The full length is announced before the first half goes out, so the receiver knows the total
    // while the rest is held back.
    o.Hlavicky().Nastav("Content-Length", std::to_string(obsah.size()));
    if (p.cesta.ends_with(".zvc")) {
      (void)o.Zapis(std::string_view(obsah).substr(0, obsah.size() / 2));
      (void)o.Vyprazdni();
      std::unique_lock z(mu);
      // If the release never comes, the handler gives up after 60 seconds and leaves the body
      // short instead of blocking for good.
      if (!cv.wait_for(z, std::chrono::seconds(60), [&] { return pusti; })) return;
      (void)o.Zapis(std::string_view(obsah).substr(obsah.size() / 2));
      return;
    }
    (void)o.Zapis(obsah);
  });

  fs::create_directories(d / "data");
  auto server = viewsrv::Server::New((d / "data").string());
  server->NastavVitanie(viewsrv::Vitanie{"http://127.0.0.1:" + std::to_string(web.Port()) + "/", verejny,
                                         {(d / "exe").string(), (d / "stiahnute").string()}, "26.42.1", nullptr});
  testhttp::BeziaciServer program([&](http::Odpoved& o, const http::Poziadavka& p) { server->ServeHTTP(o, p); });

  const std::string url = "http://127.0.0.1:" + std::to_string(program.Port()) + "/";
  // The script's progress line is the signal that the page has shown a partial download; only then
  // may the source send the second half.
  auto [vystup, status] = e2e::SpustiSkript("vitaj_prehliadac.cjs", e2e::Slovo(url) + " stiahni", [&](const std::string& r) {
    if (r.starts_with("{\"priebeh\"")) {
      std::lock_guard z(mu);
      pusti = true;
      cv.notify_all();
    }
  });
  {
    // Released once more after the script has ended: if it failed before any progress line, the
    // handler would still be waiting.
    std::lock_guard z(mu);
    pusti = true;
    cv.notify_all();
  }
  ASSERT_EQ(status, 0) << vystup;
  const json v = poslednyRiadok(vystup);
  ASSERT_TRUE(v.is_object()) << vystup;
  EXPECT_EQ(v["titulok"], "Vitaj v Zorvan3D");
  EXPECT_EQ(v["uvod"], "Na prácu potrebuješ aplikáciu. Vyber edíciu:");
  EXPECT_EQ(v["exe"], "Zorvan3D.exe 26.42.1");
  // The angle brackets in the description must come back as text, which shows that the page does
  // not take them for markup.
  EXPECT_EQ(v["karty"], json::parse(R"([{"nazov": "Zorvan3D Pro", "cislo": "26.42.1 · 3 MB", "popis": "Pre <firmy>", "vybrana": true}])"))
      << v["karty"];
  EXPECT_EQ(v["stiahnutPovolene"], true);
  // Half of the file arrived before the page polled: at least 1,5 MB of 3 MB.
  EXPECT_TRUE(std::string(v["priebeh"]).starts_with("Sťahujem… ")) << v["priebeh"];
  EXPECT_TRUE(std::string(v["priebeh"]).ends_with(" MB z 3 MB")) << v["priebeh"];
  EXPECT_EQ(v["adresa"], url + "?api=zvp");
  EXPECT_EQ(v["viewer"], "viewer beží");
  EXPECT_EQ(v["konzola"], json::array());
  EXPECT_TRUE(fs::exists(d / "exe" / kMeno));
}

TEST(VitajPrehliadac, NahranieSuboruVoSkutocnomPrograme) {
  ASSERT_TRUE(maPrehliadac());
  spolocne::DocasnyPriecinok d;
  // A copy of the program in a folder of its own: no application lies beside it.
  fs::create_directories(d / "exe");
  fs::copy_file(e2e::CestaProgramu(), d / "exe" / "zorvan3d");
  fs::create_directories(d / "data");
  aplikacia(d / kMeno);
  // The source points to a folder that is never created, so the list of editions cannot be loaded
  // and the upload is the only way on. The cache is moved into the test's folder as well.
  e2e::Program z({"-server", "-port", std::to_string(e2e::VolnyPort()), "-data", (d / "data").string()},
                 {{"XDG_CACHE_HOME", (d / "cache").string()}, {"ZORVAN3D_ZDROJ", (d / "nie").string()}},
                 (d / "exe" / "zorvan3d").string());
  auto url = z.PrvyRiadok();
  ASSERT_TRUE(url) << z.Stderr();
  auto [vystup, status] = e2e::SpustiSkript("vitaj_prehliadac.cjs", e2e::Slovo(*url) + " nahraj " + e2e::Slovo((d / kMeno).string()));
  ASSERT_EQ(status, 0) << vystup;
  const json v = poslednyRiadok(vystup);
  ASSERT_TRUE(v.is_object()) << vystup;
  EXPECT_EQ(v["uvod"], "Ponuku aplikácií sa teraz nepodarilo načítať.");
  // Only the start and the end of the message are compared, because the system's own error text
  // stands between them.
  const std::string chyba = v["chyba"];
  EXPECT_TRUE(chyba.starts_with("zoznam vydaní sa nedá načítať (" + (d / "nie").string() + "): open ")) << chyba;
  EXPECT_TRUE(chyba.ends_with("\n\nStiahni si Zorvan3D_<Edícia>_<číslo>.zip z " +
                              viewsrv::MenoHostitela(zaklad::zostava::WebProduktu) +
                              ", alebo vyber súbor aplikácie (.zvc) tlačidlom Mám súbor…."))
      << chyba;
  EXPECT_EQ(v["karty"], json::array());
  EXPECT_EQ(v["stiahnutPovolene"], false);
  EXPECT_EQ(v["adresa"], spolocne::Koren(*url) + "/?api=zvp");
  // This text comes from the index.html inside the uploaded container, so the viewer really is
  // served from it.
  EXPECT_EQ(v["viewer"], "viewer beží");
  // The upload is stored beside the program.
  EXPECT_TRUE(fs::exists(d / "exe" / kMeno));
}

}  // namespace
