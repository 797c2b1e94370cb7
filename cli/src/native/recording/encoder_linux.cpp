/*
 * Asks Linux for a larger pipe buffer; a refusal is ignored.
 */
#include <fcntl.h>

#include "cli/src/native/recording/encoder.hpp"

namespace corvane::recording::detail {

void deepen_pipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20); }

}  // namespace corvane::recording::detail
