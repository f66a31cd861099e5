#include "e2e/program.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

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

ObsadenyPort::ObsadenyPort() { fd_ = viazanySoket(true, port_); }
ObsadenyPort::~ObsadenyPort() { ::close(fd_); }

Program::Program(std::vector<std::string> argumenty,
                 std::map<std::string, std::optional<std::string>> prostredie,
                 std::string cestaProgramu) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view s(*e);
    auto rovna = s.find('=');
    if (rovna != std::string_view::npos) env[std::string(s.substr(0, rovna))] = s.substr(rovna + 1);
  }
  env["LOCALAPPDATA"] = docasny_.Cesta().string();
  for (auto& [k, v] : prostredie) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  localAppData_ = env.contains("LOCALAPPDATA") ? env["LOCALAPPDATA"] : std::string();

  // Everything the child needs is prepared before fork: after it only exec-safe calls run.
  const std::string program = cestaProgramu.empty() ? CestaProgramu() : cestaProgramu;
  std::vector<std::string> envTexty;
  for (auto& [k, v] : env) envTexty.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : argumenty) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envTexty) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  const pid_t rodic = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // The program must not outlive a test process that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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

std::optional<std::string> Program::PrvyRiadok(std::chrono::milliseconds limit) {
  std::unique_lock z(out_.mu);
  bool ok = out_.cv.wait_for(z, limit, [this] {
    return out_.text.find('\n') != std::string::npos || out_.koniec;
  });
  auto nl = out_.text.find('\n');
  if (!ok || nl == std::string::npos) return std::nullopt;
  return out_.text.substr(0, nl);
}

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
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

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

std::string Koren(const std::string& url) {
  auto od = url.find("://");
  if (od == std::string::npos) return url;
  auto lomka = url.find('/', od + 3);
  return lomka == std::string::npos ? url : url.substr(0, lomka);
}

std::string Odpoved::Hlavicka(std::string_view meno) const {
  auto rovnake = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  for (const auto& [k, v] : hlavicky) {
    if (rovnake(k, meno)) return v;
  }
  return {};
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

asio::awaitable<void> posli(std::string host, std::string port, std::string ciel,
                            std::string metoda,
                            std::vector<std::pair<std::string, std::string>> hlavicky,
                            std::string telo, Odpoved& o) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  beast::tcp_stream s(ex);
  s.expires_after(std::chrono::seconds(10));
  auto adresy = co_await resolver.async_resolve(host, port, asio::use_awaitable);
  co_await s.async_connect(adresy, asio::use_awaitable);

  bhttp::request<bhttp::string_body> req;
  req.method_string(metoda);
  req.target(ciel);
  req.version(11);
  req.set(bhttp::field::host, host + ":" + port);
  for (auto& [k, v] : hlavicky) req.set(k, v);
  req.body() = std::move(telo);
  if (!req.body().empty() || (metoda != "GET" && metoda != "HEAD")) req.prepare_payload();
  co_await bhttp::async_write(s, req, asio::use_awaitable);

  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  if (metoda == "HEAD") parser.skip(true);
  co_await bhttp::async_read(s, buf, parser, asio::use_awaitable);
  auto& res = parser.get();
  o.status = static_cast<int>(res.result_int());
  for (const auto& f : res) o.hlavicky.emplace_back(std::string(f.name_string()), std::string(f.value()));
  o.telo = std::move(res.body());
}

}  // namespace

Odpoved Ziadaj(const std::string& url, std::string_view metoda,
               const std::vector<std::pair<std::string, std::string>>& hlavicky,
               const std::string& telo) {
  Odpoved o;
  constexpr std::string_view kSchema = "http://";
  if (!url.starts_with(kSchema)) {
    o.chyba = "iba http:// adresy";
    return o;
  }
  std::string zvysok = url.substr(kSchema.size());
  auto lomka = zvysok.find('/');
  std::string autorita = zvysok.substr(0, lomka);
  std::string ciel = lomka == std::string::npos ? "/" : zvysok.substr(lomka);
  auto dvojbodka = autorita.rfind(':');
  std::string host = autorita.substr(0, dvojbodka);
  std::string port = dvojbodka == std::string::npos ? "80" : autorita.substr(dvojbodka + 1);

  asio::io_context ioc;
  asio::co_spawn(ioc, posli(host, port, ciel, std::string(metoda), hlavicky, telo, o),
                 [&o](std::exception_ptr e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& x) {
                     o.status = 0;
                     o.chyba = x.what();
                   }
                 });
  ioc.run();
  return o;
}

}  // namespace e2e
