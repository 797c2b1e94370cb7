#include "cli/src/util/process.hpp"

#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::util::detail {

UniqueFd open_pidfd(pid_t pid) {
  // Linux 5.3+; the caller falls back to polling without it.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int add_close_from(void* file_actions, int lowest) {
  return ::posix_spawn_file_actions_addclosefrom_np(
      static_cast<posix_spawn_file_actions_t*>(file_actions), lowest);
}

}  // namespace corvane::util::detail
