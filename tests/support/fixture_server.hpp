#pragma once
// A small HTTP/1.1 server for tests: 127.0.0.1, a free port, its own thread.
// It serves a directory of files and routes registered by the test, with
// delays, chunked or cut-off bodies and redirects on request, optionally over
// TLS. Every request it reads is logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::testing {

using FixtureHeaders = std::vector<std::pair<std::string, std::string>>;

struct FixtureRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  FixtureHeaders headers;
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct FixtureResponse {
  int status = 200;
  FixtureHeaders headers;  // Content-Length or Transfer-Encoding are added
  std::string body;
  std::chrono::milliseconds delay{0};   // before the status line
  bool chunked = false;                  // Transfer-Encoding: chunked
  std::size_t chunk_size = 0;            // body written in slices of this size (0: whole)
  std::chrono::milliseconds chunk_delay{0};  // pause before each slice after the first
  // Announce the whole body but send only this many bytes, then close.
  std::optional<std::size_t> cut_after;

  static FixtureResponse text(std::string body, int status = 200);
  static FixtureResponse html(std::string body, int status = 200);
  static FixtureResponse redirect(std::string location, int status = 302);
};

using FixtureHandler = std::function<FixtureResponse(const FixtureRequest&)>;

// PEM certificate and key for the TLS mode.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A fresh self-signed certificate for the given names (IP addresses or DNS
// names), valid for a day. Trusting `certificate_pem` as a CA makes it verify.
TlsIdentity make_test_identity(const std::vector<std::string>& names = {"127.0.0.1", "localhost"});

class FixtureServer {
 public:
  struct Options {
    std::optional<std::filesystem::path> root{};  // files served for unrouted GETs
    std::optional<TlsIdentity> tls{};
  };

  FixtureServer();
  explicit FixtureServer(Options options);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // Exact path match, query ignored; a later route for the same path replaces it.
  // Handlers run on the server's thread.
  void route(std::string path, FixtureHandler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "/") const;

  std::vector<FixtureRequest> requests() const;
  std::size_t count(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
