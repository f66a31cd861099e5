// zv-test-plugin: a plug-in for tests. It speaks the plug-in protocol as a "cad" adapter or a
// "sluzba" (a service with a small HTTP responder on a loopback port) and misbehaves on demand.
// Everything is chosen through the environment, so a test writes a small script per plug-in
// that sets the variables and execs this program.
//
//   ZV_TP_ID        identifier in the manifest (default "test")
//   ZV_TP_DRUH      "cad" (default) or "sluzba"
//   ZV_TP_INFO      --info: "" prints the manifest; "visi" hangs; "mega" prints 20 MiB of junk
//   ZV_TP_IDENTIFY  "" answers; "ticho" never answers; "koniec" exits; "protokol=N"; "port=N"
//   ZV_TP_PING      "" answers; "ticho" never answers
//   ZV_TP_SUBOR     when set, ping reports a connected CAD program with this file open
//   ZV_TP_PAD_MS    exits with status 3 this many milliseconds after answering identify
//   ZV_TP_VNUK      when set, starts a grandchild at start that sleeps for ever
//   ZV_TP_ZAZNAM    file to which "start <pid> <monotonic ns>", "vnuk <pid>" lines are appended
//   ZV_TP_NASTAV    "nepodporovana": "nastav" and "zdroj" answer NEPODPOROVANA_OP; otherwise
//                   each is appended to ZV_TP_ZAZNAM as "nastav <args>" / "zdroj <args>"
//   ZV_TP_KONFIG    the manifest's "konfiguracia" (a JSON list of fields) instead of the one
//                   text field "farba" with the default "modra"
//   ZV_TP_CESTY     a "sluzba"'s declared paths, joined by ","; default "/tp-<id>"
//   ZV_TP_VRSTVY    a "sluzba"'s declared map layers, a JSON array of layer objects
//
// Operations (all declared): echo (args back), oneskor {"ms","hodnota"} (answers later, other
// requests meanwhile; "push_po" names an event pushed after the late answer), ticho (never answers), push {"udalost","data"} (pushes, then answers),
// zlyhaj (answers ok=false with args as chyba), zlyhaj_bez (ok=false alone), riadok {"text"}
// (writes that raw line, no answer), dlhy {"dlzka"} (answers with a line of exactly that many
// bytes, line feed included), stderr {"text"} (writes it to standard error as it is),
// koniec {"kod"} (exits at once), necitaj (answers, then never reads again), zavri_vystup
// (answers, then closes standard output and lives on), prostredie (the four ZV_/ZU_ variables),
// vnuk {"drz"} (starts a grandchild, answers its pid; with drz it keeps our standard streams).
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protokol/protokol.h"
#include "zaklad/json.h"

namespace {

std::mutex vystupMu;
bool vystupZavrety = false;

std::string env(const char* k) {
  const char* v = std::getenv(k);
  return v != nullptr ? v : "";
}

void pisVsetko(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void riadok(const std::string& r) {
  std::lock_guard<std::mutex> z(vystupMu);
  if (vystupZavrety) return;
  pisVsetko(1, r + "\n");
}

void odpovedz(std::int64_t id, bool ok, std::string vysledok = "",
              std::optional<protokol::Chyba> chyba = std::nullopt) {
  protokol::Sprava s;
  s.ID = id;
  s.OK = ok;
  s.Vysledok = std::move(vysledok);
  s.Chyba = std::move(chyba);
  riadok(s.Koduj());
}

[[noreturn]] void spi() {
  while (true) ::pause();
}

void zaznam(const std::string& text) {
  std::string cesta = env("ZV_TP_ZAZNAM");
  if (cesta.empty()) return;
  int fd = ::open(cesta.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  pisVsetko(fd, text + "\n");
  ::close(fd);
}

long long monotonne() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// A grandchild that sleeps; with `drz` it keeps our standard streams open.
int vnuk(bool drz = false) {
  pid_t p = ::fork();
  if (p == 0) {
    if (!drz) {
      for (int fd = 0; fd < 1024; ++fd) ::close(fd);
    }
    spi();
  }
  zaznam("vnuk " + std::to_string(p));
  return p;
}

std::string druh() { return env("ZV_TP_DRUH").empty() ? "cad" : env("ZV_TP_DRUH"); }
std::string id() { return env("ZV_TP_ID").empty() ? "test" : env("ZV_TP_ID"); }

// The records of a JSON list in an environment variable; those that do not decode are skipped.
template <class T>
std::vector<T> zoznamZEnv(const char* premenna) {
  std::vector<T> zoznam;
  auto j = zaklad::DekodujJson(env(premenna));
  if (j && j->is_array()) {
    for (const auto& v : *j) {
      if (auto r = T::Zo(v)) zoznam.push_back(std::move(*r));
    }
  }
  return zoznam;
}

protokol::Manifest manifest() {
  protokol::Manifest m;
  m.Protokol = 1;
  m.Druh = druh();
  m.ID = id();
  m.Nazov = "Test " + m.ID;
  m.Jadro = {"ping", "identify", "getActiveFile", "flyTo", "getSelection"};
  m.Schopnosti = {"echo", "oneskor", "ticho", "push", "zlyhaj", "zlyhaj_bez", "riadok", "dlhy",
                  "stderr", "koniec", "necitaj", "zavri_vystup", "prostredie", "vnuk"};
  if (m.Druh == "sluzba") {
    std::string cesty = env("ZV_TP_CESTY");
    if (cesty.empty()) cesty = "/tp-" + m.ID;
    for (std::size_t i = 0; i <= cesty.size();) {
      std::size_t j = std::min(cesty.find(',', i), cesty.size());
      if (j > i) m.Cesty.push_back(cesty.substr(i, j - i));
      i = j + 1;
    }
    m.Vrstvy = zoznamZEnv<protokol::Vrstva>("ZV_TP_VRSTVY");
  }
  if (!env("ZV_TP_KONFIG").empty()) {
    m.Konfiguracia = zoznamZEnv<protokol::Pole>("ZV_TP_KONFIG");
    return m;
  }
  protokol::Pole p;
  p.Kluc = "farba";
  p.Typ = "text";
  p.Nazov = "Farba";
  p.Default = "modra";
  m.Konfiguracia.push_back(p);
  return m;
}

// A tiny HTTP responder: every request gets 200 and the plug-in's identifier.
int sluzba() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return 0;
  socklen_t l = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  std::thread([s] {
    while (true) {
      int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[4096];
      ssize_t n = ::read(c, buf, sizeof buf);
      (void)n;
      std::string telo = id();
      pisVsetko(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(telo.size()) + "\r\nConnection: close\r\n\r\n" + telo);
      ::close(c);
    }
  }).detach();
  return ntohs(a.sin_port);
}

zaklad::json argumenty(const protokol::Ziadost& z) {
  if (z.Args.empty()) return zaklad::json::object();
  auto j = zaklad::DekodujJson(z.Args);
  return j ? *j : zaklad::json::object();
}

bool citam = true;

void vybav(const protokol::Ziadost& z, int port) {
  const std::string& op = z.Op;
  zaklad::json a = argumenty(z);
  if (op == "identify") {
    std::string rezim = env("ZV_TP_IDENTIFY");
    if (rezim == "ticho") return;
    if (rezim == "koniec") std::_Exit(4);
    protokol::Identify i;
    (druh() == "sluzba" ? i.Sluzba : i.CAD) = "Test";
    i.Verzia = "1.0";
    i.Protokol = rezim.starts_with("protokol=") ? std::atoi(rezim.c_str() + 9) : 1;
    i.Port = rezim.starts_with("port=") ? std::atoi(rezim.c_str() + 5) : port;
    odpovedz(z.ID, true, i.Koduj());
    if (std::string pad = env("ZV_TP_PAD_MS"); !pad.empty()) {
      int ms = std::atoi(pad.c_str());
      std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        zaznam("pad " + std::to_string(monotonne()));
        std::_Exit(3);
      }).detach();
    }
  } else if (op == "ping") {
    if (env("ZV_TP_PING") == "ticho") return;
    protokol::Ping p;
    if (const char* s = std::getenv("ZV_TP_SUBOR")) {
      p.CAD = true;
      p.Subor = s;
    }
    odpovedz(z.ID, true, p.Koduj());
  } else if (op == "nastav" || op == "zdroj") {
    if (env("ZV_TP_NASTAV") == "nepodporovana") {
      odpovedz(z.ID, false, "", protokol::NovaChyba(protokol::kNepodporovanaOp, "nie"));
    } else {
      zaznam(op + " " + z.Args);
      odpovedz(z.ID, true);
    }
  } else if (op == "echo") {
    odpovedz(z.ID, true, z.Args);
  } else if (op == "oneskor") {
    int ms = a.value("ms", 0);
    std::string h = a.contains("hodnota") ? zaklad::KodujJson(a["hodnota"]) : "";
    std::string potom = a.value("push_po", "");
    std::thread([id = z.ID, ms, h, potom] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      odpovedz(id, true, h);
      if (!potom.empty()) {
        protokol::Sprava s;
        s.Udalost = potom;
        riadok(s.Koduj());
      }
    }).detach();
  } else if (op == "ticho") {
  } else if (op == "push") {
    protokol::Sprava s;
    s.Udalost = a.value("udalost", "");
    s.Data = a.contains("data") ? zaklad::KodujJson(a["data"]) : "";
    riadok(s.Koduj());
    odpovedz(z.ID, true);
  } else if (op == "zlyhaj") {
    auto c = protokol::Chyba::Zo(a);
    odpovedz(z.ID, false, "", c ? *c : protokol::Chyba{});
  } else if (op == "zlyhaj_bez") {
    odpovedz(z.ID, false);
  } else if (op == "riadok") {
    riadok(a.value("text", ""));
  } else if (op == "dlhy") {
    std::size_t dlzka = a.value("dlzka", 0u);
    protokol::Sprava s;
    s.ID = z.ID;
    s.OK = true;
    std::string r = s.Koduj();
    if (r.size() + 1 < dlzka) r.append(dlzka - 1 - r.size(), ' ');
    riadok(r);
  } else if (op == "stderr") {
    pisVsetko(2, a.value("text", ""));
    odpovedz(z.ID, true);
  } else if (op == "koniec") {
    std::_Exit(a.value("kod", 0));
  } else if (op == "necitaj") {
    odpovedz(z.ID, true);
    citam = false;
  } else if (op == "zavri_vystup") {
    odpovedz(z.ID, true);
    std::lock_guard<std::mutex> l(vystupMu);
    ::close(1);
    vystupZavrety = true;
  } else if (op == "prostredie") {
    zaklad::json p = {{"id", env("ZV_PLUGIN_ID")},
                      {"konfig", env("ZV_PLUGIN_KONFIG")},
                      {"url", env("ZU_REZERO_URL")},
                      {"zdroj", env("ZV_PLUGIN_ZDROJ")}};
    odpovedz(z.ID, true, zaklad::KodujJson(p));
  } else if (op == "vnuk") {
    odpovedz(z.ID, true, std::to_string(vnuk(a.value("drz", false))));
  } else {
    odpovedz(z.ID, false, "", protokol::NovaChyba(protokol::kNepodporovanaOp, op));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::string_view(argv[1]) == "--info") {
    std::string rezim = env("ZV_TP_INFO");
    if (rezim == "visi") spi();
    if (rezim == "mega") {
      std::string kus(1 << 20, 'x');
      for (int i = 0; i < 20; ++i) pisVsetko(1, kus);
      return 0;
    }
    pisVsetko(1, manifest().Koduj() + "\n");
    return 0;
  }
  zaznam("start " + std::to_string(::getpid()) + " " + std::to_string(monotonne()));
  if (!env("ZV_TP_VNUK").empty()) vnuk();
  int port = druh() == "sluzba" ? sluzba() : 0;

  std::string buf;
  char kus[65536];
  while (true) {
    if (!citam) spi();
    ssize_t n = ::read(0, kus, sizeof kus);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(kus, static_cast<std::size_t>(n));
    std::size_t lf;
    while (citam && (lf = buf.find('\n')) != std::string::npos) {
      std::string r = buf.substr(0, lf);
      buf.erase(0, lf + 1);
      auto z = protokol::Ziadost::Dekoduj(r);
      if (z) vybav(*z, port);
    }
  }
  return 0;  // the end of the input: the host wants us gone
}
