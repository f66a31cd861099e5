// zv-bench-pluginy TEST_PLUGIN [SECONDS]: the plug-in host's request path and its idle cost.
//  (a) round trips per second of Plugin::Zavolaj("echo") to the test plug-in, with 1 and 16
//      concurrent callers, against a bare loop that writes the same request lines to the same
//      plug-in over its pipes and reads each reply line (no host, no matching, no time-out);
//  (b) the host process's CPU time (user + system) per second of wall time while 20 idle
//      plug-ins are pinged, at the default interval of 2 s and at 50 ms.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pluginy/host.h"

namespace fs = std::filesystem;
using Hodiny = std::chrono::steady_clock;

namespace {

// Makes one plug-in program look like `pocet` plug-ins: each file p0, p1, ... is a shell script
// that sets its own ZV_TP_ID and then runs `plugin`. The process id and the count in the folder's
// name keep parallel runs apart. The caller removes the folder.
fs::path priecinok(const std::string& plugin, int pocet) {
  fs::path d = fs::temp_directory_path() / ("zv-bench-pluginy-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(pocet));
  fs::create_directories(d);
  for (int i = 0; i < pocet; ++i) {
    fs::path s = d / ("p" + std::to_string(i));
    std::FILE* f = std::fopen(s.c_str(), "w");
    // With exec the plug-in takes over the shell's process, so no shell stays between it and the
    // host's pipes; "$@" hands on the host's arguments.
    std::fprintf(f, "#!/bin/sh\nexport ZV_TP_ID=p%d\nexec '%s' \"$@\"\n", i, plugin.c_str());
    std::fclose(f);
    // fopen creates the file without the execute permission, which running it directly needs.
    fs::permissions(s, fs::perms::owner_all);
  }
  return d;
}

// RUSAGE_SELF covers all threads of this process but not its children, so the plug-ins' own CPU
// time stays out of the result.
double cpu() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// All callers share one plug-in and one deadline; the result is their total, not a rate per
// caller. The deadline is checked only between calls, so a call under way at the end is finished
// and counted.
double hostObehy(pluginy::Plugin& p, int volajuci, double sekundy) {
  std::atomic<long> n{0};
  std::atomic<bool> chyba{false};
  auto koniec = Hodiny::now() + std::chrono::duration<double>(sekundy);
  std::vector<std::thread> t;
  for (int i = 0; i < volajuci; ++i) {
    t.emplace_back([&] {
      while (Hodiny::now() < koniec) {
        auto r = p.Zavolaj("echo", "{\"a\":1}");
        // The reply must equal the sent arguments byte for byte; even added white space would
        // count as a wrong answer.
        if (!r || *r != "{\"a\":1}") chyba = true;
        ++n;
      }
    });
  }
  for (auto& x : t) x.join();
  if (chyba) std::fprintf(stderr, "wrong answer\n");
  return static_cast<double>(n) / sekundy;
}

// Runs the plug-in as a direct child with its standard input and output on two pipes. Returns 0
// when the pipes cannot be made.
double holeObehy(const std::string& plugin, double sekundy) {
  int vstup[2], vystup[2];
  if (::pipe(vstup) != 0 || ::pipe(vystup) != 0) return 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(vstup[0], 0);
    ::dup2(vystup[1], 1);
    ::close(vstup[1]);
    ::close(vystup[0]);
    ::execl(plugin.c_str(), plugin.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(vstup[0]);
  ::close(vystup[1]);
  long n = 0;
  char buf[4096];
  std::string zvysok;
  auto koniec = Hodiny::now() + std::chrono::duration<double>(sekundy);
  bool chyba = false;
  // One request is under way at a time: the next is written only after the previous reply line was
  // taken, as with a single caller of the host.
  while (Hodiny::now() < koniec) {
    std::string r = "{\"id\":" + std::to_string(n + 1) + ",\"op\":\"echo\",\"args\":{\"a\":1}}\n";
    if (::write(vstup[1], r.data(), r.size()) != static_cast<ssize_t>(r.size())) break;
    // One read may bring part of a line or more than a line, so bytes collect in `zvysok` until it
    // holds a line feed.
    while (zvysok.find('\n') == std::string::npos) {
      ssize_t k = ::read(vystup[0], buf, sizeof buf);
      if (k <= 0) break;
      zvysok.append(buf, static_cast<std::size_t>(k));
    }
    auto lf = zvysok.find('\n');
    // Still no line feed means that the plug-in's output ended or the read failed; the trips so
    // far are kept.
    if (lf == std::string::npos) break;
    // The result must start before this line's end. A missing one gives npos, the largest value,
    // which is also greater than `lf`.
    if (zvysok.find("\"vysledok\":{\"a\":1}") > lf) chyba = true;
    zvysok.erase(0, lf + 1);
    ++n;
  }
  if (chyba) std::fprintf(stderr, "wrong answer (bare)\n");
  ::close(vstup[1]);
  ::close(vystup[0]);
  int st;
  ::waitpid(pid, &st, 0);
  return static_cast<double>(n) / sekundy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zv-bench-pluginy TEST_PLUGIN [SECONDS]\n");
    return 2;
  }
  // The path is written into scripts, so it must not depend on the directory they are started in.
  const std::string plugin = fs::absolute(argv[1]).string();
  const double s = argc > 2 ? std::stod(argv[2]) : 5.0;

  {
    auto d = priecinok(plugin, 1);
    auto h = pluginy::Host::Otvor(d.string(), pluginy::Predvolene());
    pluginy::Plugin* p = h->Najdi("p0");
    if (auto r = p->Spusti(); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      return 1;
    }
    hostObehy(*p, 1, 0.5);  // warm-up
    holeObehy(plugin, 0.5);
    // Alternating rounds.
    double h1 = 0, h16 = 0, b1 = 0;
    // Each figure is measured in two halves, taken in turn, so that a slow drift of the machine's
    // speed touches all three alike. With s = 5 this makes six runs of 2.5 s.
    for (int kolo = 0; kolo < 2; ++kolo) {
      h1 += hostObehy(*p, 1, s / 2);
      b1 += holeObehy(plugin, s / 2);
      h16 += hostObehy(*p, 16, s / 2);
    }
    h1 /= 2, h16 /= 2, b1 /= 2;
    std::printf("(a) Zavolaj, 1 caller:   %.0f round trips/s; bare pipe loop %.0f/s; ratio %.2f\n",
                h1, b1, h1 / b1);
    std::printf("(a) Zavolaj, 16 callers: %.0f round trips/s; ratio to the bare loop %.2f\n", h16,
                h16 / b1);
    h.reset();
    fs::remove_all(d);
  }
  for (auto interval : {std::chrono::milliseconds(2000), std::chrono::milliseconds(50)}) {
    auto d = priecinok(plugin, 20);
    auto m = pluginy::Predvolene();
    m.PingInterval = interval;
    auto h = pluginy::Host::Otvor(d.string(), m);
    for (const auto& p : h->ZoznamPluginov()) (void)p->Spusti();
    // At least 20 s, so that even the 2 s interval covers about ten pings per plug-in; SECONDS =
    // 10 gives 40 s.
    const double trvanie = std::max(4 * s, 20.0);
    // Read after the plug-ins were started, so their start-up is not counted. The main thread then
    // sleeps, which leaves the host's own work: 0.05 s of CPU in 20 s prints as 2.5 ms per s.
    double c0 = cpu();
    auto t0 = Hodiny::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(trvanie));
    double c1 = cpu();
    double w = std::chrono::duration<double>(Hodiny::now() - t0).count();
    std::printf("(b) 20 idle plug-ins, ping every %lld ms: host CPU %.3f ms per s (%.1f s measured)\n",
                static_cast<long long>(interval.count()), (c1 - c0) * 1000 / w, w);
    // The host goes before its folder, and before the next interval's host is measured in this
    // same process.
    h.reset();
    fs::remove_all(d);
  }
  return 0;
}
