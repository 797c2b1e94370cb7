#include <fcntl.h>

#include "cli/src/native/recording/encoder.hpp"

namespace corvane::recording::detail {

void deepen_pipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, 256 << 10); }

}  // namespace corvane::recording::detail
