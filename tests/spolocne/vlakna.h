#pragma once
// The number of threads the test process runs now, for checks that a server leaves no thread
// behind.
#include <dirent.h>

namespace spolocne {

inline int VlaknaProcesu() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace spolocne
