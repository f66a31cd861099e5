#include "platforma/prehliadac.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platforma {

zaklad::Vysledok<void> OtvorURL(const std::string& url) {
  posix_spawn_file_actions_t akcie;
  posix_spawn_file_actions_init(&akcie);
  // The launcher reads nothing from us.
  posix_spawn_file_actions_addopen(&akcie, 0, "/dev/null", O_RDONLY, 0);
  // Nothing else of ours goes along: a browser started by the launcher lives on after the
  // program, and an inherited listening socket would keep the program's port taken.
  posix_spawn_file_actions_addclosefrom_np(&akcie, 3);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &akcie, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&akcie);
  if (rc != 0) return zaklad::Zlyhanie(zaklad::ChybaOS("exec: \"xdg-open\"", rc));
  // Nobody waits for the launcher; a detached reaper keeps it from lingering as a zombie.
  std::thread([pid] {
    int stav = 0;
    while (::waitpid(pid, &stav, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace platforma
