#pragma once
// One page-reader HTTP request: GET with the reader's own headers, the
// allowed-domain lists on every redirect, one deadline, a bounded body.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/read/read_options.hpp"
#include "cli/src/read/url_policy.hpp"
#include "cli/src/util/http.hpp"
#include "cli/src/util/result.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::read {

inline constexpr std::size_t kBodyLimit = 2'097'152;
inline constexpr int kMaxRedirects = 10;
inline constexpr std::string_view kUserAgent = "corvane/" CORVANE_VERSION " read";
inline constexpr std::string_view kAccept = "text/markdown, text/plain;q=0.9, text/html;q=0.7, */*;q=0.1";

// A request that produced a response, whatever its status.
struct ReadFetch {
  std::string final_url;
  std::uint16_t status = 0;
  bool success = false;      // 2xx
  std::string content_type;  // as received; "" when missing or not visible ASCII
  std::string body;          // at most kBodyLimit bytes before decoding, as UTF-8
  bool truncated = false;
};

// Which internal addresses the command's connections may reach: only while
// its first connection went to one itself (see is_internal_address).
struct AddressGuard {
  std::optional<bool> first_internal;
  // Whether an address and port count as internal; tests count one server as public.
  std::function<bool(std::string_view address, std::uint16_t port)> counts_internal =
      [](std::string_view address, std::uint16_t) { return is_internal_address(address); };
};

// What all fetches of one read command share.
struct ReaderClient {
  std::uint64_t timeout_ms = 10000;
  DomainSets domain_sets;   // the redirect policy's lists
  std::string home_origin;  // the read URL's origin: the caller's headers go only there
  std::shared_ptr<AddressGuard> guard = std::make_shared<AddressGuard>();
  std::shared_ptr<http::ConnectionPool> pool;  // the command's connections
};

// The client for reading `url` under `options`; fails with "Failed to create
// HTTP client: {}".
Result<ReaderClient> make_reader_client(const url::Url& url, const ReadOptions& options);

// The URL fetched: domain lists checked first, headers checked before sending,
// redirects up to kMaxRedirects each checked against the lists. 4xx and 5xx
// are responses, not failures.
boost::asio::awaitable<Result<ReadFetch>> fetch_read_url(const ReaderClient& client, const url::Url& url,
                                                         const ReadOptions& options);

// The client's error as one line: a summary and its reasons, each once.
std::string format_fetch_error(const http::Error& error);

// Whether a header name is an HTTP token and its value holds no CR, LF or NUL.
Result<void> check_request_header(std::string_view name, std::string_view value);

}  // namespace corvane::read
