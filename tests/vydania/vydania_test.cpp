// Release lists and downloads against real sources: folders, the program's own HTTP server on
// 127.0.0.1 and an HTTPS server (openssl s_server) whose certificate the test makes and trusts.
#include "vydania/vydania.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>

#include "http/odpovede.h"
#include "http/pomoc.h"
#include "vydania/podpis.h"
#include "zaklad/citovanie.h"

// posix_spawn takes the environment as an argument, and POSIX leaves it to the program to declare
// this variable. The child needs it to find openssl through PATH.
extern char** environ;

namespace vydania {
namespace {

namespace fs = std::filesystem;
using spolocne::DocasnyPriecinok;
using test::Kluce;

const std::string kMeno = "Zorvan3D_pro_26.42.1.zvc";

// Takes its values unchecked, so a test can also build items that Over must refuse, such as a size
// of 0 or a digest that is one character short.
std::string polozka(const std::string& meno, std::int64_t velkost, const std::string& sha,
                    const std::string& url) {
  return zaklad::KodujJson(zaklad::json{{"edicia", "pro"},   {"nazov", "Pro"},     {"meno", meno},
                                        {"url", url},        {"velkost", velkost}, {"sha256", sha},
                                        {"cislo", "26.42.1"}, {"popis", "<b>"}});
}
// Returns the text itself and not a JSON value, because the signature covers exact bytes: whoever
// signs the list and whoever checks it must use this same string.
std::string zoznam(const std::vector<std::string>& polozky) {
  std::string s = R"({"format": 1, "cas": "2026-01-01", "prirucka": "https://x.example/p", "vydania": [)";
  for (std::size_t i = 0; i < polozky.size(); ++i) s += (i ? "," : "") + polozky[i];
  return s + "]}";
}

// A source folder with one application file of `obsah` listed under `url`.
struct Zdroj {
  DocasnyPriecinok d;
  Kluce k;
  // 700006 bytes, which is not a multiple of the 262144-byte step in which progress is reported:
  // two full steps and a rest of 175718.
  std::string obsah = std::string(700000, 'a') + "koniec";
  std::string list;
  explicit Zdroj(const std::string& url = "app/" + kMeno) {
    // An absolute address cannot serve as a path inside the folder, so the content then goes to
    // the file "x". The default address has a folder in front of the name, so tests can tell the
    // place of download from the name under which the file is saved.
    d.Zapis(url.starts_with("http") ? "x" : url, obsah);
    list = zoznam({polozka(kMeno, static_cast<std::int64_t>(obsah.size()), test::Sha256(obsah), url)});
    test::Zverejni(d.Cesta(), k, list);
  }
  // The release comes out of the real check and not from a struct filled by hand. It is returned
  // by value, so a test can change its address, size or digest without touching the signed list.
  Vydanie vydanie() const {
    auto z = Over(list, k.Podpis(list), k.Verejny());
    EXPECT_TRUE(z) << z.error().Text();
    return z->Vydania->front();
  }
};

// Serves a folder; "/viac/..." sends four times the file, "/stoj/..." sends one chunk and then
// holds the connection until the test lets it go.
class HttpZdroj {
 public:
  explicit HttpZdroj(const fs::path& koren)
      : server_([this, koren](http::Odpoved& o, const http::Poziadavka& p) { obsluz(koren, o, p); }) {}
  // Releases handlers that wait in "/stoj/" before the members are destroyed; otherwise one could
  // wait for ever while the server is being shut down.
  ~HttpZdroj() { Pusti(); }
  std::string Url(const std::string& cesta = "") const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + cesta;
  }
  // The release is permanent: a later "/stoj/" request still breaks off after its first part but
  // no longer waits.
  void Pusti() {
    std::lock_guard z(mu_);
    pusti_ = true;
    cv_.notify_all();
  }

 private:
  void obsluz(const fs::path& koren, http::Odpoved& o, const http::Poziadavka& p) {
    // Without its leading slash the path stays relative; joined as an absolute one it would
    // replace `koren`.
    std::string cesta = p.cesta.substr(1);
    int krat = 1;
    bool stoj = false;
    if (cesta.starts_with("viac/")) {
      cesta = cesta.substr(5);
      krat = 4;
    } else if (cesta.starts_with("stoj/")) {
      cesta = cesta.substr(5);
      stoj = true;
    } else if (cesta.starts_with("presmeruj/")) {
      // "/presmeruj/app/x" answers with the location "/app/x": the prefix is 10 characters long,
      // and the slash is put back.
      o.Hlavicky().Nastav("Location", "/" + cesta.substr(10));
      o.ZapisHlavicku(302);
      return;
    }
    // A folder is refused like a missing file. The test with a folder named "vydania.json.sig"
    // depends on this to get a 404 over HTTP.
    if (!fs::is_regular_file(koren / cesta)) {
      http::Zamietni(o, "404 page not found", 404);
      return;
    }
    std::string obsah = spolocne::CitajSubor(koren / cesta);
    // Sends 300000 of the 700006 bytes and flushes them, because the cancellation test needs
    // progress to be reported before the transfer stalls.
    if (stoj) {
      (void)o.Zapis(obsah.substr(0, 300000));
      (void)o.Vyprazdni();
      std::unique_lock z(mu_);
      cv_.wait(z, [&] { return pusti_; });
      return;
    }
    for (int i = 0; i < krat; ++i) {
      // A client that has seen enough closes the connection, and the failed write ends the loop
      // early.
      if (!o.Zapis(obsah)) return;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool pusti_ = false;
  // Declared last: it is built after the mutex, the condition and the flag that its handler uses,
  // and destroyed before them.
  testhttp::BeziaciServer server_;
};

// An HTTPS server over a folder (openssl s_server -WWW) with a self-signed certificate for
// 127.0.0.1 made for the test.
class HttpsZdroj {
 public:
  // A step that fails leaves `port_` at 0 and throws nothing, so the test has to check Port()
  // before it uses the address.
  explicit HttpsZdroj(const fs::path& koren) {
    ca_ = (certy_ / "ca.pem").string();
    const std::string kluc = (certy_ / "kluc.pem").string();
    // The address stands in subjectAltName because a client that connects to an IP address looks
    // for it there. The certificate signs itself, so the one file serves both as the server's
    // certificate and as the CA given to the client.
    const std::string req = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout " +
                            kluc + " -out " + ca_ + " 2>/dev/null";
    if (std::system(req.c_str()) != 0) return;
    int rura[2];
    if (pipe(rura) != 0) return;
    posix_spawn_file_actions_t akcie;
    posix_spawn_file_actions_init(&akcie);
    // The child's standard output goes into the pipe, from which the port is read below, and its
    // input comes from /dev/null, so it cannot take the terminal of the test run.
    posix_spawn_file_actions_adddup2(&akcie, rura[1], 1);
    posix_spawn_file_actions_addclose(&akcie, rura[0]);
    posix_spawn_file_actions_addopen(&akcie, 0, "/dev/null", O_RDONLY, 0);
    // -WWW serves files relative to the current folder, hence the cd. With exec the shell turns
    // into openssl, so `pid_` is the server itself and killing it leaves no child behind. Port 0
    // lets the system choose a free one.
    const std::string skript = "cd '" + koren.string() + "' && exec openssl s_server -accept 127.0.0.1:0 -cert " +
                               ca_ + " -key " + kluc + " -WWW";
    const char* argv[] = {"/bin/sh", "-c", skript.c_str(), nullptr};
    // The value -1 marks that no process was started. The destructor tests for a positive number,
    // because kill with -1 would signal every process it may reach.
    if (posix_spawn(&pid_, "/bin/sh", &akcie, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&akcie);
    // The parent must give up its own writing end: while that is open, the readers below would
    // never see the end of the output, even after the server has died.
    close(rura[1]);
    // The server names its port in a line of its own: "ACCEPT 127.0.0.1:<port>".
    FILE* f = fdopen(rura[0], "r");
    char riadok[256];
    while (f != nullptr && port_ == 0 && std::fgets(riadok, sizeof riadok, f) != nullptr) {
      std::string r(riadok);
      if (auto i = r.rfind(':'); r.starts_with("ACCEPT") && i != std::string::npos) port_ = std::stoi(r.substr(i + 1));
    }
    // The rest of its output is read away until it ends, so that it never blocks on writing.
    if (f != nullptr) {
      // The thread takes over the stream and closes it when the output ends.
      citac_ = std::thread([f] {
        char b[4096];
        while (std::fread(b, 1, sizeof b, f) > 0) {
        }
        std::fclose(f);
      });
    }
  }
  ~HttpsZdroj() {
    if (pid_ > 0) {
      // The order matters: the reading thread ends only when the pipe closes, which happens when
      // the process dies, so joining first would block. waitpid then collects the dead child so
      // that no zombie is left.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (citac_.joinable()) citac_.join();
  }
  int Port() const { return port_; }
  const std::string& Ca() const { return ca_; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  DocasnyPriecinok certy_;
  std::string ca_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread citac_;
};

TEST(Zdroje, DeliaSaBodkociarkouAOrezavaju) {
  // Four semicolons separate the parts here; those that are blank after trimming are dropped, and
  // the address and the network path remain in their order.
  EXPECT_EQ(Zdroje(" https://a/ ; ;\\\\srv\\x ;"), (std::vector<std::string>{"https://a/", "\\\\srv\\x"}));
  EXPECT_TRUE(Zdroje(" ;  ; \t;").empty());
  // A text of separators alone is reported like a missing source. Any key will do, because the
  // error comes before anything is read.
  auto z = NacitajZoZdrojov(Kontext::Pozadie(), " ;  ; ", Kluce().Verejny());
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().Text(), "exe nemá nastavený zdroj vydaní");
}

TEST(Ciel, AdresyAPriecinky) {
  // Each row is a source, an entry's address and the expected result. A source counts as a folder
  // with or without its final slash, so "stiahni" is kept when "a/b.zvc" is added. "../" climbs
  // out of it, a leading slash starts again at the host, and a complete address replaces the
  // source.
  const std::pair<std::pair<std::string, std::string>, std::string> pripady[] = {
      {{"/srv/vydania", "a/b.zvc"}, "/srv/vydania/a/b.zvc"},
      {{"/srv/vydania/", "./a//b.zvc"}, "/srv/vydania/a/b.zvc"},
      {{"/srv/vydania", "https://cdn.example/b.zvc"}, "https://cdn.example/b.zvc"},
      {{"https://web.example/stiahni/", "a/b.zvc"}, "https://web.example/stiahni/a/b.zvc"},
      {{"https://web.example/stiahni", "a/b.zvc"}, "https://web.example/stiahni/a/b.zvc"},
      {{"https://web.example/stiahni/", "../b.zvc"}, "https://web.example/b.zvc"},
      {{"https://web.example/stiahni/", "/ine/b.zvc"}, "https://web.example/ine/b.zvc"},
      {{"https://web.example/x/", "http://iny.example/b.zvc"}, "http://iny.example/b.zvc"},
      {{"https://web.example/x/", "vydania.json"}, "https://web.example/x/vydania.json"},
      // What Boost.URL cannot parse is joined as text.
      {{"https://web.example/x y/", "a b"}, "https://web.example/x y//a b"},
  };
  for (const auto& [vstup, cakane] : pripady) {
    EXPECT_EQ(ciel(vstup.first, vstup.second), cakane) << vstup.first << " + " << vstup.second;
  }
}

TEST(Over, PodpisKlucAPolozky) {
  Kluce k;
  const std::string sha(64, 'a');
  const std::string dobry = zoznam({polozka(kMeno, 5, sha, "x")});
  // An empty `chyba` marks a row that must be accepted; otherwise it is the exact text of the
  // error.
  struct Pripad {
    std::string data, podpis, kluc, chyba;
  };
  const std::string cudzi = "zoznam vydaní nie je podpísaný naším kľúčom — odmietam ho (pozmenený alebo cudzí)";
  // Signs whatever it is given, so the malformed lists below carry a valid signature and get as
  // far as the checks of their content.
  const auto s = [&](const std::string& d) { return k.Podpis(d); };
  // The first item is good and the second has a digest of 63 characters. One bad item refuses the
  // whole list, and the message names that item.
  const std::string zlaPolozka = zoznam({polozka(kMeno, 5, sha, "x"), polozka("Zorvan3D_full_1.2.3.zvc", 5, sha.substr(1), "x")});
  const std::string nulova = zoznam({polozka(kMeno, 0, sha, "x")});
  const std::string zleMeno = zoznam({polozka("Zorvan3D_pro_1.2.zvc", 5, sha, "x")});
  const std::string zlyTyp = R"({"vydania": [{"meno": 5}]})";
  // White space around the key and the signature is ignored, as is a line break inside the
  // signature. Cut to 40 characters, either decodes to 30 bytes: the signature then counts as a
  // foreign one, while a short key gets its own message, since the fault is in the program's
  // settings.
  const Pripad pripady[] = {
      {dobry, s(dobry), k.Verejny(), ""},
      {dobry, "  " + s(dobry) + "\r\n", " " + k.Verejny() + "\n", ""},
      {dobry, s(dobry).insert(40, "\n"), k.Verejny(), ""},
      {dobry + " ", s(dobry), k.Verejny(), cudzi},
      {dobry, s(dobry), Kluce().Verejny(), cudzi},
      {dobry, s(dobry).substr(0, 40), k.Verejny(), cudzi},
      {dobry, "", k.Verejny(), cudzi},
      {dobry, s(dobry), k.Verejny().substr(0, 40), "exe nemá platný verejný kľúč zoznamu vydaní"},
      {dobry, s(dobry), "", "exe nemá platný verejný kľúč zoznamu vydaní"},
      {zlaPolozka, s(zlaPolozka), k.Verejny(), "zoznam vydaní: neplatná položka \"Zorvan3D_full_1.2.3.zvc\""},
      {nulova, s(nulova), k.Verejny(), "zoznam vydaní: neplatná položka \"Zorvan3D_pro_26.42.1.zvc\""},
      {zleMeno, s(zleMeno), k.Verejny(), "zoznam vydaní: neplatná položka \"Zorvan3D_pro_1.2.zvc\""},
      {zlyTyp, s(zlyTyp), k.Verejny(), "zoznam vydaní: json: cannot unmarshal number into field meno of type string"},
  };
  for (const auto& p : pripady) {
    auto z = Over(p.data, p.podpis, p.kluc);
    if (p.chyba.empty()) {
      ASSERT_TRUE(z) << z.error().Text();
      ASSERT_TRUE(z->Vydania);
      EXPECT_EQ(z->Vydania->size(), 1u);
      EXPECT_EQ(z->Prirucka, "https://x.example/p");
    } else {
      ASSERT_FALSE(z) << p.data;
      EXPECT_EQ(z.error().Text(), p.chyba);
    }
  }
  // Keys in other letter cases, a list without releases.
  const std::string ine = R"({"VYDANIA": [{"Meno": "Zorvan3D_a_1.2.3.zvc", "SHA256": ")" + sha + R"(", "velkost": 1}]})";
  auto z = Over(ine, k.Podpis(ine), k.Verejny());
  ASSERT_TRUE(z) << z.error().Text();
  EXPECT_EQ(z->Vydania->at(0).Meno, "Zorvan3D_a_1.2.3.zvc");
  auto bez = Over("{}", k.Podpis("{}"), k.Verejny());
  ASSERT_TRUE(bez);
  // A signed list without the "vydania" field is valid, and the field is then absent, not an empty
  // vector. A caller has to test for that before using it.
  EXPECT_FALSE(bez->Vydania.has_value());
}

TEST(Nacitaj, ZoznamZPriecinkaAChybajuciPodpis) {
  Zdroj z;
  auto ok = Nacitaj(Kontext::Pozadie(), z.d.Cesta().string(), z.k.Verejny());
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Vydania->at(0).Meno, kMeno);

  const std::string bezPodpisu = "zoznam vydaní nie je podpísaný (chýba vydania.json.sig) — odmietam ho";
  // A missing signature file and one that is a folder give the same message.
  fs::remove(z.d / "vydania.json.sig");
  EXPECT_EQ(Nacitaj(Kontext::Pozadie(), z.d.Cesta().string(), z.k.Verejny()).error().Text(), bezPodpisu);
  fs::create_directory(z.d / "vydania.json.sig");
  EXPECT_EQ(Nacitaj(Kontext::Pozadie(), z.d.Cesta().string(), z.k.Verejny()).error().Text(), bezPodpisu);
  // "vydania.json.sig" is still a folder at this point; HttpZdroj answers 404 for it, and the
  // message must be the same as for a source folder.
  HttpZdroj h(z.d.Cesta());
  EXPECT_EQ(Nacitaj(Kontext::Pozadie(), h.Url(), z.k.Verejny()).error().Text(), bezPodpisu);

  fs::remove(z.d / "vydania.json");
  auto chyba = Nacitaj(Kontext::Pozadie(), z.d.Cesta().string(), z.k.Verejny());
  // The signature is unusable as well, but the missing list is what gets reported, together with
  // the source and the system's reason.
  EXPECT_EQ(chyba.error().Text(), "zoznam vydaní sa nedá načítať (" + z.d.Cesta().string() +
                                      "): open " + (z.d / "vydania.json").string() +
                                      ": no such file or directory");
  EXPECT_EQ(Nacitaj(Kontext::Pozadie(), "", z.k.Verejny()).error().Text(), "exe nemá nastavený zdroj vydaní");
}

// libcurl's text of a failed connect names how long it took ("after 0 ms"): two attempts a
// moment apart differ there alone.
std::string bezTrvania(const std::string& text) {
  // Static, so that the expression is compiled once and not on every call.
  static const std::regex kTrvanie("after [0-9]+ ms");
  return std::regex_replace(text, kTrvanie, "after N ms");
}

TEST(NacitajZoZdrojov, PrvyZdrojNedostupnyDruhyPosluzi) {
  Zdroj z;
  HttpZdroj h(z.d.Cesta());
  // Counts on nothing listening on port 1, so that the connection fails at once and does not run
  // into a timeout.
  const std::string mrtvy = "http://127.0.0.1:1/";
  auto ok = NacitajZoZdrojov(Kontext::Pozadie(), mrtvy + ";" + h.Url(), z.k.Verejny());
  ASSERT_TRUE(ok) << ok.error().Text();
  // The result names the source that answered. A later Stiahni needs that one, because a relative
  // address in the list is resolved against it.
  EXPECT_EQ(ok->zdroj, h.Url());
  EXPECT_EQ(ok->zoznam.Vydania->size(), 1u);

  const std::string chybajuci = (z.d / "nie").string();
  auto oba = NacitajZoZdrojov(Kontext::Pozadie(), mrtvy + " ; " + chybajuci, z.k.Verejny());
  ASSERT_FALSE(oba);
  auto prvy = Nacitaj(Kontext::Pozadie(), mrtvy, z.k.Verejny());
  auto druhy = Nacitaj(Kontext::Pozadie(), chybajuci, z.k.Verejny());
  // When no source works, the error holds the text of each one, joined by "; " in the order in
  // which they were tried.
  EXPECT_EQ(bezTrvania(oba.error().Text()), bezTrvania(prvy.error().Text() + "; " + druhy.error().Text()));
  EXPECT_NE(prvy.error().Text().find("zoznam vydaní sa nedá načítať (http://127.0.0.1:1/): Get \"http://127.0.0.1:1/vydania.json\": "),
            std::string::npos)
      << prvy.error().Text();

  // A caller whose context has ended stops after the first source.
  auto k = Kontext::SoZrusenim(Kontext::Pozadie());
  k.Zrus();
  // The second source is good and would have answered. The error is that of the first one alone,
  // so the second was not tried once the context had ended.
  auto zrusene = NacitajZoZdrojov(k, chybajuci + ";" + z.d.Cesta().string(), z.k.Verejny());
  ASSERT_FALSE(zrusene);
  EXPECT_EQ(zrusene.error().Text(), druhy.error().Text());
}

TEST(Stiahni, ZPriecinkaSPriebehomAVelkymiPismenamiOdtlacku) {
  Zdroj z;
  DocasnyPriecinok ciel;
  Vydanie v = z.vydanie();
  // Digests are compared without regard to letter case. The cast to unsigned char is needed
  // because toupper is undefined for negative values.
  for (char& c : v.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::pair<std::int64_t, std::int64_t>> priebeh;
  // Neither of the two folder levels exists yet; Stiahni has to make both.
  const fs::path priecinok = ciel / "nove/aplikacia";
  auto cesta = Stiahni(Kontext::Pozadie(), z.d.Cesta().string(), priecinok.string(),
                       [&](std::int64_t a, std::int64_t b) { priebeh.emplace_back(a, b); }, v);
  ASSERT_TRUE(cesta) << cesta.error().Text();
  EXPECT_EQ(*cesta, (priecinok / kMeno).string());
  EXPECT_EQ(spolocne::CitajSubor(*cesta), z.obsah);
  EXPECT_FALSE(fs::exists(*cesta + ".part"));
  const auto n = static_cast<std::int64_t>(z.obsah.size());
  // Progress gives the bytes so far and the total: 262144, 524288 and then 700006, the last call
  // coming with the complete file.
  EXPECT_EQ(priebeh, (std::vector<std::pair<std::int64_t, std::int64_t>>{{262144, n}, {524288, n}, {n, n}}));
}

TEST(Stiahni, ZlyOdtlacokAVelkostZmazuSubor) {
  Zdroj z;
  DocasnyPriecinok ciel;
  // A file of the target name is already there, so the test can see whether a failed download
  // damages it.
  const fs::path stary = ciel.Zapis(kMeno, "staré");
  Vydanie v = z.vydanie();
  // The digest has the right length but belongs to other content, so the whole file is fetched
  // before the mismatch can show.
  v.SHA256 = std::string(64, '0');
  auto chyba = Stiahni(Kontext::Pozadie(), z.d.Cesta().string(), ciel.Cesta().string(), nullptr, v);
  ASSERT_FALSE(chyba);
  EXPECT_EQ(chyba.error().Text(), kMeno + " nesedí s podpísaným zoznamom (sha256 " +
                                      test::Sha256(z.obsah).substr(0, 12) +
                                      "…) — súbor je poškodený alebo pozmenený, zmazaný");
  // The earlier file of that name is replaced only on success.
  EXPECT_EQ(spolocne::CitajSubor(stary), "staré");
  EXPECT_FALSE(fs::exists(stary.string() + ".part"));

  // The right digest of a file shorter than the list says is refused the same way.
  v = z.vydanie();
  // The list now promises 700007 bytes and 700006 arrive. The digest still matches, so the size
  // has to be checked on its own.
  v.Velkost += 1;
  chyba = Stiahni(Kontext::Pozadie(), z.d.Cesta().string(), ciel.Cesta().string(), nullptr, v);
  ASSERT_FALSE(chyba);
  EXPECT_NE(chyba.error().Text().find("nesedí"), std::string::npos);
  EXPECT_FALSE(fs::exists(stary.string() + ".part"));
}

TEST(Stiahni, NeplatneMenoSaOdmietnePredVsetkym) {
  DocasnyPriecinok d;
  for (const char* meno : {"a/Zorvan3D_pro_1.2.3.zvc", "Zorvan3D_pro_1.2.3.zip", "../Zorvan3D_pro_1.2.3.zvc"}) {
    Vydanie v;
    // Only the name is set. The error is about the name although the other fields are empty too,
    // so it is checked first, and the target folder has not been made by then.
    v.Meno = meno;
    auto r = Stiahni(Kontext::Pozadie(), d.Cesta().string(), (d / "ciel").string(), nullptr, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), std::string("neplatné meno aplikácie ") + zaklad::Q(meno));
    EXPECT_FALSE(fs::exists(d / "ciel"));
  }
}

TEST(Stiahni, ZHttpRelativnaAbsolutnaAPresmerovana) {
  Zdroj z;
  HttpZdroj h(z.d.Cesta());
  DocasnyPriecinok ciel;
  Vydanie v = z.vydanie();
  // The same file by three routes: relative to the source, by its full address, and through a 302
  // that the download has to follow.
  for (const std::string& url : {std::string("app/") + kMeno, h.Url("app/" + kMeno), "presmeruj/app/" + kMeno}) {
    v.URL = url;
    // Removed before each round, so that the content compared below comes from this round's
    // download.
    fs::remove(ciel / kMeno);
    auto cesta = Stiahni(Kontext::Pozadie(), h.Url(), ciel.Cesta().string(), nullptr, v);
    ASSERT_TRUE(cesta) << url << ": " << cesta.error().Text();
    EXPECT_EQ(spolocne::CitajSubor(*cesta), z.obsah);
  }

  v.URL = "nie/" + kMeno;
  auto chyba = Stiahni(Kontext::Pozadie(), h.Url(), ciel.Cesta().string(), nullptr, v);
  ASSERT_FALSE(chyba);
  // The message gives the resolved address, not the relative one from the list.
  EXPECT_EQ(chyba.error().Text(), kMeno + " sa nedá stiahnuť: " + h.Url("nie/" + kMeno) + ": HTTP 404");
  EXPECT_FALSE(fs::exists(ciel / (kMeno + ".part")));
}

TEST(Stiahni, ViacBajtovNezZoznamSaOdrezie) {
  Zdroj z;
  HttpZdroj h(z.d.Cesta());
  DocasnyPriecinok ciel;
  Vydanie v = z.vydanie();
  // The server sends the file four times, 2800024 bytes against the 700006 in the list.
  v.URL = "viac/app/" + kMeno;
  std::int64_t najviac = 0;
  auto r = Stiahni(Kontext::Pozadie(), h.Url(), ciel.Cesta().string(),
                   [&](std::int64_t a, std::int64_t) { najviac = a; }, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), kMeno + " je väčší, než hovorí zoznam (" + std::to_string(v.Velkost) +
                                  " B) — odmietam ho");
  // Progress never goes beyond the size in the list, not even just before the refusal.
  EXPECT_LE(najviac, v.Velkost);
  EXPECT_TRUE(fs::is_empty(ciel.Cesta()));
}

TEST(Stiahni, ZrusenieUprostredStahovania) {
  Zdroj z;
  HttpZdroj h(z.d.Cesta());
  DocasnyPriecinok ciel;
  Vydanie v = z.vydanie();
  v.URL = "stoj/app/" + kMeno;
  auto k = Kontext::SoZrusenim(Kontext::Pozadie());
  // The server sends part of the file and then stalls; the cancellation comes from another
  // thread while the download waits for more.
  std::atomic<bool> zacal{false};
  std::thread rusitel([&] {
    while (!zacal) std::this_thread::yield();
    k.Zrus();
  });
  auto r = Stiahni(k, h.Url(), ciel.Cesta().string(),
                   [&](std::int64_t, std::int64_t) { zacal = true; }, v);
  // Joined before the checks: an ASSERT that returned with the thread still joinable would
  // terminate the process.
  rusitel.join();
  ASSERT_FALSE(r);
  // A caller recognises a cancellation by the type of the error, not by its text, which is plain
  // here and wrapped in the case below.
  EXPECT_TRUE(r.error().Je<zaklad::Zrusenie>());
  EXPECT_EQ(r.error().Text(), "context canceled");
  EXPECT_TRUE(fs::is_empty(ciel.Cesta()));

  // Cancelled before the transfer answers: the wrapped error is still a cancellation.
  auto k2 = Kontext::SoZrusenim(Kontext::Pozadie());
  k2.Zrus();
  auto r2 = Stiahni(k2, h.Url(), ciel.Cesta().string(), nullptr, z.vydanie());
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().Je<zaklad::Zrusenie>());
  EXPECT_EQ(r2.error().Text(), kMeno + " sa nedá stiahnuť: Get \"" + h.Url("app/" + kMeno) + "\": context canceled");
  EXPECT_TRUE(fs::is_empty(ciel.Cesta()));
}

TEST(Https, ZoznamAStiahnutieSDoveryhodnouCA) {
  Zdroj z;
  HttpsZdroj s(z.d.Cesta());
  // Stops here if openssl did not start or named no port; the later failures would otherwise look
  // like errors of the download.
  ASSERT_GT(s.Port(), 0) << "openssl s_server sa nespustil";
  DocasnyPriecinok ciel;
  // The system's store does not know the test's certificate.
  auto cudzi = Nacitaj(Kontext::Pozadie(), s.Url(), z.k.Verejny());
  ASSERT_FALSE(cudzi);
  EXPECT_NE(cudzi.error().Text().find("zoznam vydaní sa nedá načítať (" + s.Url() + "): Get "), std::string::npos)
      << cudzi.error().Text();

  NastavDoveryhodneCA(s.Ca());
  auto zoznam = Nacitaj(Kontext::Pozadie(), s.Url(), z.k.Verejny());
  auto cesta = Stiahni(Kontext::Pozadie(), s.Url(), ciel.Cesta().string(), nullptr, z.vydanie());
  // Called before the results are checked: the setting belongs to no object in this test, and an
  // ASSERT that failed earlier would leave the test's certificate in place for tests that run
  // later in the same process.
  NastavDoveryhodneCA("");
  ASSERT_TRUE(zoznam) << zoznam.error().Text();
  ASSERT_TRUE(cesta) << cesta.error().Text();
  EXPECT_EQ(spolocne::CitajSubor(*cesta), z.obsah);
}

}  // namespace
}  // namespace vydania
