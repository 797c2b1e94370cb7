#pragma once
// Where the checkout and the build tree are, for tests and benchmarks that
// read files from them. Every test unit includes this header through its
// command line; the paths themselves are compiled into one generated unit, so
// no other unit's command line names an absolute path and a clone in another
// folder hits the compiler cache.

namespace corvane::testing {

const char* source_dir();
const char* binary_dir();

}  // namespace corvane::testing

#define CORVANE_SOURCE_DIR (::corvane::testing::source_dir())
#define CORVANE_BINARY_DIR (::corvane::testing::binary_dir())
