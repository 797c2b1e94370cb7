#include "cli/src/native/browser/browser_process.hpp"

#include <sys/wait.h>

#include <cerrno>

namespace corvane::browser {

bool child_has_exited(int pid) {
  if (pid <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child to its owner, which reaps it.
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return true;
  return info.si_pid != 0;
}

}  // namespace corvane::browser
