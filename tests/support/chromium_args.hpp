#pragma once
// The Chromium flags of every test and bench browser. Every host name
// resolves to 127.0.0.1, so the browser's background lookups never leave the
// machine and "*.test" sites of cross-site tests reach the fixture server.

#include <string>
#include <vector>

namespace corvane::testing {

inline constexpr const char* kLoopbackOnlyResolver = "--host-resolver-rules=MAP * 127.0.0.1";

// Headless mode and the sandbox are left to the caller (the launcher adds
// what its options ask for).
inline const std::vector<std::string> kChromiumTestArgs = {
    "--disable-gpu",  "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", kLoopbackOnlyResolver};

}  // namespace corvane::testing
