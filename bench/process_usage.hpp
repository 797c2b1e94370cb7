#pragma once
// What the running process has used, for the stream benchmark's programs.

#include <sys/resource.h>

namespace corvane::bench {

// User and system time of this process, in milliseconds.
inline double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace corvane::bench
