#include "platforma/proces.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platforma/strazca.h"

extern char** environ;

namespace platforma {

using zaklad::Chyba;
using zaklad::Vysledok;
using zaklad::Zlyhanie;

void IgnorujSigpipe() {
  static std::once_flag raz;
  std::call_once(raz, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// The thread every child is forked from. The parent-death signal of a child fires when the
// thread that forked it ends, so children must not come from short-lived threads: this one is
// made once and lives until the process exits.
class VlaknoSpustania {
 public:
  static VlaknoSpustania& Jedno() {
    static VlaknoSpustania* v = new VlaknoSpustania();  // never destroyed: lives to the exit
    return *v;
  }
  // Runs f on the thread and waits for it.
  void Vykonaj(const std::function<void()>& f) {
    struct Uloha {
      const std::function<void()>* f;
      bool hotovo = false;
    } u{&f};
    std::unique_lock<std::mutex> z(mu_);
    fronta_.push_back([&u, this] {
      (*u.f)();
      std::lock_guard<std::mutex> z2(mu_);
      u.hotovo = true;
      hotovo_.notify_all();
    });
    cv_.notify_one();
    hotovo_.wait(z, [&] { return u.hotovo; });
  }

 private:
  VlaknoSpustania() {
    std::thread([this] {
      std::unique_lock<std::mutex> z(mu_);
      while (true) {
        cv_.wait(z, [&] { return !fronta_.empty(); });
        auto f = std::move(fronta_.front());
        fronta_.pop_front();
        z.unlock();
        f();
        z.lock();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_, hotovo_;
  std::deque<std::function<void()>> fronta_;
};

void zavri(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Vysledok<void> rura(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return Zlyhanie(zaklad::ChybaOS("pipe", errno));
  return {};
}

// Closes every descriptor from `od` up; only system calls (this runs between fork and exec).
void zavriOd(int od) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(od), ~0U, 0U) == 0) return;
#endif
  struct rlimit rl {};
  long max = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                 ? static_cast<long>(rl.rlim_cur)
                 : 65536;
  for (long fd = od; fd < max; ++fd) ::close(static_cast<int>(fd));
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void dieta(pid_t rodic, int vstup, int vystup, int chyby, int hlasenie,
                        const char* program, char* const* argv, char* const* envp) {
  auto zlyhaj = [&hlasenie] {
    int e = errno;
    ssize_t n = ::write(hlasenie, &e, sizeof e);
    (void)n;
    ::_exit(127);
  };
  // Dies with the host; and if the host went before this line, at once.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) zlyhaj();
  if (::getppid() != rodic) ::_exit(127);
  if (::setsid() < 0) zlyhaj();
  // Move the descriptors out of 0..3 first, so that the dup2s below cannot overwrite a source.
  int f[4] = {vstup, vystup, chyby, hlasenie};
  for (int& fd : f) {
    int n = ::fcntl(fd, F_DUPFD, 10);
    if (n < 0) zlyhaj();
    fd = n;
  }
  hlasenie = f[3];
  for (int i = 0; i < 3; ++i) {
    if (::dup2(f[i], i) < 0) zlyhaj();
  }
  if (::dup2(f[3], 3) < 0) zlyhaj();
  hlasenie = 3;
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  zavriOd(4);
  // What the host changed for itself does not go along: signal mask, ignored SIGPIPE.
  sigset_t prazdna;
  sigemptyset(&prazdna);
  ::sigprocmask(SIG_SETMASK, &prazdna, nullptr);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &sa, nullptr);
  ::execve(program, argv, envp);
  zlyhaj();
  ::_exit(127);
}

std::string textSignalu(int s) {
  const char* t = ::sigdescr_np(s);
  std::string text = t != nullptr ? t : "signal " + std::to_string(s);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Copies one stream of the child piece by piece until its end, or until told to give up.
class Kopirovac {
 public:
  Kopirovac(int fd, std::function<void(std::string_view)> f) : fd_(fd), f_(std::move(f)) {
    int z[2];
    if (::pipe2(z, O_CLOEXEC) == 0) {
      zrus_[0] = z[0];
      zrus_[1] = z[1];
    }
    t_ = std::thread([this] { bez(); });
  }
  ~Kopirovac() {
    if (t_.joinable()) t_.join();
    zavri(fd_);
    zavri(zrus_[0]);
    zavri(zrus_[1]);
  }
  // Waits for the end of the stream up to `d`, then gives up on it.
  void Dokonci(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> z(mu_);
    if (!cv_.wait_for(z, d, [&] { return hotovo_; }) && zrus_[1] >= 0) {
      char b = 1;
      ssize_t n = ::write(zrus_[1], &b, 1);
      (void)n;
    }
    z.unlock();
    if (t_.joinable()) t_.join();
  }

 private:
  void bez() {
    std::string buf(65536, '\0');
    while (true) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {zrus_[0], POLLIN, 0}};
      int r = ::poll(p, zrus_[0] >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN) != 0) break;
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      f_(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    std::lock_guard<std::mutex> z(mu_);
    hotovo_ = true;
    cv_.notify_all();
  }

  int fd_;
  int zrus_[2] = {-1, -1};
  std::function<void(std::string_view)> f_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hotovo_ = false;
  std::thread t_;
};

class PosixProces final : public Proces {
 public:
  PosixProces(std::string program, std::vector<std::string> argumenty)
      : program_(std::move(program)), argumenty_(std::move(argumenty)) {
    IgnorujSigpipe();
  }

  ~PosixProces() override {
    if (pid_ > 0 && !zobrany_) {
      Zabi();
      (void)Cakaj();
    }
    zavri(vstupDieta_);
    zavri(vystupDieta_);
  }

  void PridajProstredie(std::vector<std::string> zaznamy) override {
    for (auto& z : zaznamy) prostredie_.push_back(std::move(z));
  }

  Vysledok<int> RuraVstupu() override {
    if (vstupDieta_ >= 0 || pid_ > 0) return Zlyhanie(Chyba("exec: Stdin already set"));
    int f[2];
    if (auto r = rura(f); !r) return Zlyhanie(r.error());
    vstupDieta_ = f[0];
    return f[1];
  }

  Vysledok<int> RuraVystupu() override {
    if (vystupDieta_ >= 0 || pid_ > 0 || vystupF_) {
      return Zlyhanie(Chyba("exec: Stdout already set"));
    }
    int f[2];
    if (auto r = rura(f); !r) return Zlyhanie(r.error());
    vystupDieta_ = f[1];
    return f[0];
  }

  void VystupDo(std::function<void(std::string_view)> f) override { vystupF_ = std::move(f); }
  void ChybyDo(std::function<void(std::string_view)> f) override { chybyF_ = std::move(f); }

  Vysledok<void> Spusti() override {
    if (pid_ > 0) return Zlyhanie(Chyba("exec: already started"));
    // Everything the child needs is built here: after fork only system calls are allowed.
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto& z : prostredie_) {
      std::string_view meno = std::string_view(z).substr(0, z.find('='));
      std::erase_if(env, [&](const std::string& s) {
        return s.size() > meno.size() && s.compare(0, meno.size(), meno) == 0 &&
               s[meno.size()] == '=';
      });
      env.push_back(z);
    }
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program_};
    args.insert(args.end(), argumenty_.begin(), argumenty_.end());
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int nic = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nic < 0) return Zlyhanie(zaklad::ChybaOS("open /dev/null", errno));
    int vystupKopia[2] = {-1, -1}, chybyKopia[2] = {-1, -1}, hlasenie[2] = {-1, -1};
    auto upratajRury = [&] {
      zavri(nic);
      for (int* p : {vystupKopia, chybyKopia, hlasenie}) {
        zavri(p[0]);
        zavri(p[1]);
      }
    };
    Vysledok<void> r;
    if (vystupDieta_ < 0 && vystupF_) r = rura(vystupKopia);
    if (r && chybyF_) r = rura(chybyKopia);
    if (r) r = rura(hlasenie);
    if (!r) {
      upratajRury();
      return Zlyhanie(r.error());
    }
    int vstup = vstupDieta_ >= 0 ? vstupDieta_ : nic;
    int vystup = vystupDieta_ >= 0 ? vystupDieta_ : vystupKopia[1] >= 0 ? vystupKopia[1] : nic;
    int chyby = chybyKopia[1] >= 0 ? chybyKopia[1] : nic;

    pid_t pid = -1;
    int chybaForku = 0;
    const pid_t rodic = ::getpid();
    VlaknoSpustania::Jedno().Vykonaj([&] {
      pid = ::fork();
      if (pid == 0) dieta(rodic, vstup, vystup, chyby, hlasenie[1], program_.c_str(), argv.data(), envp.data());
      if (pid < 0) chybaForku = errno;
    });
    zavri(vstupDieta_);
    zavri(vystupDieta_);
    zavri(vystupKopia[1]);
    zavri(chybyKopia[1]);
    zavri(hlasenie[1]);
    zavri(nic);
    if (pid < 0) {
      upratajRury();
      return Zlyhanie(zaklad::ChybaOS("fork/exec " + program_, chybaForku));
    }
    // The report pipe closes at exec; an errno on it means the child never got there.
    int e = 0;
    ssize_t n;
    while ((n = ::read(hlasenie[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    zavri(hlasenie[0]);
    if (n > 0) {
      int stav;
      while (::waitpid(pid, &stav, 0) < 0 && errno == EINTR) {
      }
      upratajRury();
      return Zlyhanie(zaklad::ChybaOS("fork/exec " + program_, e));
    }
    pid_ = pid;
    if (vystupKopia[0] >= 0) {
      kopirovace_.push_back(std::make_unique<Kopirovac>(vystupKopia[0], vystupF_));
      vystupKopia[0] = -1;
    }
    if (chybyKopia[0] >= 0) {
      kopirovace_.push_back(std::make_unique<Kopirovac>(chybyKopia[0], chybyF_));
      chybyKopia[0] = -1;
    }
    return {};
  }

  int Pid() const override { return pid_; }

  Vysledok<void> PriradStrazcovi(std::shared_ptr<Strazca> strazca) override {
    std::lock_guard<std::mutex> z(mu_);
    if (pid_ <= 0 || skoncil_) return Zlyhanie(Chyba("proces nebeží"));
    if (!strazca) return Zlyhanie(Chyba("strážca nie je"));
    if (auto r = strazca->Sleduj(pid_); !r) return r;
    strazca_ = std::move(strazca);
    return {};
  }

  Vysledok<void> Cakaj() override {
    if (pid_ <= 0) return Zlyhanie(Chyba("exec: not started"));
    std::lock_guard<std::mutex> c(cakanie_);
    if (!zobrany_) {
      // The end is awaited without collecting the child: while it is a zombie its number, and
      // so its group's, cannot be given to another process, and the group can still be killed.
      siginfo_t si{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      std::lock_guard<std::mutex> z(mu_);
      skoncil_ = true;
      // What the child left behind in its group ends with it: nobody talks to it any more,
      // and it would keep our pipes open.
      ::kill(-pid_, SIGKILL);
      if (strazca_) strazca_->Zabudni(pid_);
      while (::waitpid(pid_, &stav_, 0) < 0 && errno == EINTR) {
      }
      zobrany_ = true;
    }
    for (auto& k : kopirovace_) k->Dokonci(std::chrono::seconds(2));
    kopirovace_.clear();
    if (WIFEXITED(stav_)) {
      if (WEXITSTATUS(stav_) == 0) return {};
      return Zlyhanie(zaklad::Chybaf("exit status {}", WEXITSTATUS(stav_)));
    }
    if (WIFSIGNALED(stav_)) return Zlyhanie(zaklad::Chybaf("signal: {}", textSignalu(WTERMSIG(stav_))));
    return Zlyhanie(Chyba("exit status unknown"));
  }

  void Zabi() override {
    std::lock_guard<std::mutex> z(mu_);
    if (pid_ > 0 && !zobrany_) ::kill(-pid_, SIGKILL);
  }

 private:
  std::string program_;
  std::vector<std::string> argumenty_;
  std::vector<std::string> prostredie_;
  std::function<void(std::string_view)> vystupF_, chybyF_;
  int vstupDieta_ = -1, vystupDieta_ = -1;
  pid_t pid_ = -1;
  std::mutex mu_;       // skoncil_, zobrany_, strazca_ against Zabi and PriradStrazcovi
  std::mutex cakanie_;  // one Cakaj at a time
  bool skoncil_ = false, zobrany_ = false;
  int stav_ = 0;
  std::shared_ptr<Strazca> strazca_;
  std::vector<std::unique_ptr<Kopirovac>> kopirovace_;
};

}  // namespace

std::unique_ptr<Proces> NovyProces(const std::string& program,
                                   const std::vector<std::string>& argumenty) {
  return std::make_unique<PosixProces>(program, argumenty);
}

}  // namespace platforma
