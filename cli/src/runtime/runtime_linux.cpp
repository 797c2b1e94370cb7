#include "cli/src/runtime/runtime.hpp"

#include <pthread.h>

namespace corvane::runtime {

void set_current_thread_name(const std::string& name) {
  // The kernel keeps 15 bytes and a terminator; longer names are refused.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace corvane::runtime
