/*
 * Starts a program as a child process with a prepared environment, gathers its output while it
 * runs and reports how it ended; it also runs shell commands and finds loopback ports. The
 * constructor forks, and two reader threads then fill one buffer per stream, each under its own
 * mutex. Waiting calls sleep on the buffers' condition variables. The exit status is stored once,
 * after the child is reaped and both readers are joined, and later calls return that stored value.
 */
#include "e2e/program.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

std::string CestaProgramu() {
  const char* b = std::getenv("ZV_BUILD");
  return (fs::path(b != nullptr ? b : ".") / "zorvan3d").string();
}

namespace {

// A socket bound to 127.0.0.1 on a port of the system's choice; listening when `pocuvaj`.
int viazanySoket(bool pocuvaj, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname, after bind, writes the chosen number back into the
  // address.
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (pocuvaj && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::abort();
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

int VolnyPort() {
  int port = 0;
  ::close(viazanySoket(false, port));
  return port;
}

// The listening socket stays open for the object's lifetime, which keeps the port taken.
ObsadenyPort::ObsadenyPort() { fd_ = viazanySoket(true, port_); }
ObsadenyPort::~ObsadenyPort() { ::close(fd_); }

Program::Program(std::vector<std::string> argumenty,
                 std::map<std::string, std::optional<std::string>> prostredie,
                 std::string inyProgram) {
  // Later steps win: the test's own environment, then the defaults below, then the caller's
  // entries, where an empty optional removes the variable.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view s(*e);
    auto rovna = s.find('=');
    if (rovna != std::string_view::npos) env[std::string(s.substr(0, rovna))] = s.substr(rovna + 1);
  }
  env["LOCALAPPDATA"] = docasny_.Cesta().string();
  // No window or dialog on the desktop of whoever runs the tests: a test that wants a display
  // gives its own (see e2e/displej.h).
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  for (auto& [k, v] : prostredie) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  localAppData_ = env.contains("LOCALAPPDATA") ? env["LOCALAPPDATA"] : std::string();

  // Everything the child needs is prepared before fork: after it only exec-safe calls run.
  const std::string program = inyProgram.empty() ? CestaProgramu() : inyProgram;
  std::vector<std::string> envTexty;
  for (auto& [k, v] : env) envTexty.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : argumenty) argv.push_back(a.data());
  argv.push_back(nullptr);
  // These pointers lead into envTexty, so it must be complete first: growing it could move the
  // strings.
  std::vector<char*> envp;
  for (auto& e : envTexty) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // Exec closes the pipe's original descriptors, while the copies dup2 makes on 1 and 2 stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  const pid_t rodic = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // The program must not outlive a test process that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect sends no signal, but the parent's id has changed
    // by then.
    if (::getppid() != rodic) ::_exit(127);
    int nic = ::open("/dev/null", O_RDONLY);
    ::dup2(nic, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now, so a reader meets end of file once the last other
  // holder closes its end.
  citacOut_ = std::thread(citaj, out[0], std::ref(out_));
  citacErr_ = std::thread(citaj, err[0], std::ref(err_));
}

void Program::citaj(int fd, Vystup& v) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard z(v.mu);
    if (n <= 0) {
      v.koniec = true;
      v.cv.notify_all();
      break;
    }
    v.text.append(buf, static_cast<std::size_t>(n));
    v.cv.notify_all();
  }
  ::close(fd);
}

Program::~Program() {
  if (!status_) Zabi();
}

// The text is not consumed: "a\nb" gives "a" on every call. Output that ends without a newline
// gives nullopt.
std::optional<std::string> Program::PrvyRiadok(std::chrono::milliseconds limit) {
  std::unique_lock z(out_.mu);
  bool ok = out_.cv.wait_for(z, limit, [this] {
    return out_.text.find('\n') != std::string::npos || out_.koniec;
  });
  auto nl = out_.text.find('\n');
  if (!ok || nl == std::string::npos) return std::nullopt;
  return out_.text.substr(0, nl);
}

// One deadline covers both streams. On a timeout nothing is reaped or killed, so the caller can
// wait again.
std::optional<int> Program::Cakaj(std::chrono::milliseconds limit) {
  if (status_) return status_;
  // Both streams end when the program does.
  auto termin = std::chrono::steady_clock::now() + limit;
  for (Vystup* v : {&out_, &err_}) {
    std::unique_lock z(v->mu);
    if (!v->cv.wait_until(z, termin, [v] { return v->koniec; })) return std::nullopt;
  }
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  citacOut_.join();
  citacErr_.join();
  // An exit code is kept as it is; a signal gives 128 plus its number, so SIGKILL (9) gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

// A child that has already exited but was not yet reaped keeps its real exit status here.
int Program::Zabi() {
  if (status_) return *status_;
  ::kill(pid_, SIGKILL);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  citacOut_.join();
  citacErr_.join();
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return *status_;
}

std::string Program::Stdout() const {
  std::lock_guard z(out_.mu);
  return out_.text;
}

std::string Program::Stderr() const {
  std::lock_guard z(err_.mu);
  return err_.text;
}

std::pair<int, std::string> Spusti(const std::string& prikaz) {
  std::string vystup;
  FILE* p = ::popen(prikaz.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) vystup.append(buf, n);
  const int st = ::pclose(p);
  // Unlike in Program, an end by signal gives -1, the same as a failed popen.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, vystup};
}

// A quote inside closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Uvodzovky(const std::string& s) {
  std::string v = "'";
  for (char c : s) v += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return v + "'";
}

}  // namespace e2e
