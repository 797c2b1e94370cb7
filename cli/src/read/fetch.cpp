/*
 * Runs one page request and turns its outcome into a `ReadFetch`. `make_reader_client` comes first
 * and sets up what the fetches of a command share: time limit, domain lists, home origin, address
 * guard and connection pool. `fetch_read_url` then checks the URL and the caller's headers, and
 * hands the HTTP client a request whose callbacks judge redirects and addresses, choose headers
 * per hop and collect the body in a `BodySink`. A body cut at the limit is still a result, marked
 * as truncated; other errors become text.
 */
#include "cli/src/read/fetch.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "cli/src/util/text.hpp"

namespace corvane::read {
namespace {

using boost::asio::awaitable;

// Far enough to mean "no limit", near enough that a deadline never overflows.
constexpr std::uint64_t kLongestTimeoutMs = 1'000'000'000'000;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool has_accept(const http::Headers& headers) {
  return std::any_of(headers.begin(), headers.end(),
                     [](const auto& header) { return util::ascii_iequals(header.first, "accept"); });
}

std::string origin_of(std::string_view text) {
  auto parsed = url::parse(text);
  return parsed ? url::origin(*parsed) : std::string("null");
}

// The reader's User-Agent and Accept, and the caller's headers on the read
// URL's own origin only.
http::Headers headers_for(const ReaderClient& client, std::string_view target, const ReadOptions& options) {
  const bool home = origin_of(target) == client.home_origin;
  http::Headers headers{{"User-Agent", std::string(kUserAgent)}};
  // On the home origin a caller's own Accept replaces the default one. Elsewhere the caller's
  // headers are left out, so the default is needed even when the caller gave an Accept.
  if (!home || !has_accept(options.headers)) headers.emplace_back("Accept", std::string(kAccept));
  if (home) headers.insert(headers.end(), options.headers.begin(), options.headers.end());
  return headers;
}

// Visible ASCII and tabs, else "".
std::string visible_content_type(const http::Headers& headers) {
  auto value = http::find_header(headers, "Content-Type");
  if (!value) return {};
  bool visible = std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  return visible ? std::string(*value) : std::string();
}

// `U8_NEXT` works on 32-bit indexes, so the text must be shorter than 2 GiB; bodies are held to
// `kBodyLimit`. It moves `i` past the character and sets `c` negative when the bytes are
// ill-formed. ASCII bytes skip it.
bool is_valid_utf8(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    if (static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// The body as it arrives, up to the limit.
struct BodySink {
  std::optional<http::ResponseHead> head;
  std::string buffer;
  bool truncated = false;

  bool take(std::string_view chunk) {
    if (buffer.size() >= kBodyLimit) {
      truncated = true;
      return false;
    }
    // With 2,097,000 bytes held there is room for 152: a chunk of 1,000 has its first 152 bytes
    // kept, then false asks for the transfer to stop. A chunk that fits exactly does not count as
    // truncation.
    std::size_t room = kBodyLimit - buffer.size();
    if (chunk.size() <= room) {
      buffer.append(chunk);
      return true;
    }
    buffer.append(chunk.substr(0, room));
    truncated = true;
    return false;
  }
};

// The first address checked passes and sets the mode: after a public one, internal addresses are
// refused; after an internal one, both kinds pass. The answer is kept in the shared guard, so it
// also binds later fetches made with the same client.
http::AddressCheck address_check(std::shared_ptr<AddressGuard> guard) {
  return [guard = std::move(guard)](std::string_view address, std::uint16_t port) -> Result<void> {
    const bool internal = guard->counts_internal(address, port);
    if (!guard->first_internal) {
      guard->first_internal = internal;
      return {};
    }
    if (internal && !*guard->first_internal)
      return fail(fmt::format("Connection to internal address {} refused: the read URL's site is public", address));
    return {};
  };
}

}  // namespace

Result<ReaderClient> make_reader_client(const url::Url& url, const ReadOptions& options) {
  ReaderClient client;
  client.timeout_ms = std::min(options.timeout_ms, kLongestTimeoutMs);
  client.domain_sets = allowed_domain_sets_for_options(options);
  client.home_origin = url::origin(url);
  try {
    client.pool = std::make_shared<http::ConnectionPool>();
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to create HTTP client: {}", e.what()));
  }
  return client;
}

Result<void> check_request_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
    return fail(fmt::format("Invalid request header name '{}'", name));
  // The length is given explicitly because the NUL would otherwise end the literal and drop out of
  // the search.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return fail(fmt::format("Invalid value of request header '{}': line breaks and NUL are not allowed", name));
  return {};
}

std::string format_fetch_error(const http::Error& error) {
  std::string_view summary;
  switch (error.kind) {
    case http::ErrorKind::connect: summary = "Connection failed"; break;
    case http::ErrorKind::timeout: summary = "Request timed out"; break;
    case http::ErrorKind::redirect: summary = "Redirect refused"; break;
    case http::ErrorKind::cancelled: summary = "Request cancelled"; break;
    default: summary = "Request failed"; break;
  }
  std::string text(summary);
  std::string_view cause = util::trim(error.message);
  // A cause already contained in the summary adds nothing: "timed out" leaves "Request timed out",
  // while "refused" on a connect error gives "Connection failed: refused". The comparison is
  // case-sensitive.
  if (!cause.empty() && text.find(cause) == std::string::npos) {
    text += ": ";
    text += cause;
  }
  return text;
}

// The parameters are references held across the suspension, and `hop_headers` captures two of
// them, so the client, URL and options must live until the coroutine has finished.
awaitable<Result<ReadFetch>> fetch_read_url(const ReaderClient& client, const url::Url& url,
                                            const ReadOptions& options) {
  if (auto allowed = check_allowed_url_for_options(url, options); !allowed) co_return fail(std::move(allowed.error()));
  for (const auto& [name, value] : options.headers)
    if (auto valid = check_request_header(name, value); !valid) co_return fail(std::move(valid.error()));

  http::Request request;
  request.url = url::serialize(url);
  request.headers = headers_for(client, request.url, options);
  request.timeout = std::chrono::milliseconds(client.timeout_ms);
  request.redirects.max = kMaxRedirects + 1;  // the check below refuses the 11th
  request.redirects.check = [sets = client.domain_sets, requested = 1](std::string_view,
                                                                       std::string_view to) mutable -> Result<void> {
    // `requested` lives in the closure and starts at 1. The tenth redirect sees 10, passes and
    // leaves 11; the eleventh sees 11 and is refused.
    if (requested > kMaxRedirects) return fail("too many redirects");
    ++requested;
    auto target = url::parse(to);
    if (!target) return fail(fmt::format("Invalid redirect URL: {}", target.error()));
    return check_allowed_url_sets(*target, sets);
  };
  request.redirects.hop_headers = [&client, &options](std::string_view to) { return headers_for(client, to, options); };
  // The address check is attached only without domain lists; with lists, the URL and each redirect
  // target are judged by those instead.
  if (client.domain_sets.empty()) request.address_check = address_check(client.guard);
  request.pool = client.pool;
  // Shared because the request, with the callbacks that fill the sink, is moved away while this
  // coroutine reads the sink afterwards.
  auto sink = std::make_shared<BodySink>();
  request.on_head = [sink](const http::ResponseHead& head) {
    sink->head = head;
    // The announced length is just a hint for reserving memory, capped so that a huge value cannot
    // reserve more than the limit.
    if (head.content_length) sink->buffer.reserve(std::min<std::uint64_t>(*head.content_length, kBodyLimit));
    return true;
  };
  request.on_body = [sink](std::string_view chunk) { return sink->take(chunk); };

  auto fetching = http::fetch_async(std::move(request));
  auto outcome = co_await std::move(fetching);
  if (!outcome) {
    const auto& error = outcome.error();
    // When `take` returns false the client reports an aborted request. With a head received and
    // the body marked truncated, that is the intended stop and not a failure.
    bool cut_at_limit = error.kind == http::ErrorKind::aborted && sink->truncated && sink->head;
    // Errors while reading the body are passed on in their own words, the others with a summary in
    // front.
    if (!cut_at_limit) co_return fail(error.in_body ? error.message : format_fetch_error(error));
  }
  // After a stop at the limit `outcome` holds an error, so the head saved by `on_head` stands in.
  const http::ResponseHead& head = outcome ? static_cast<const http::ResponseHead&>(*outcome) : *sink->head;
  ReadFetch fetch;
  fetch.final_url = head.url;
  fetch.status = static_cast<std::uint16_t>(head.status);
  fetch.success = head.status >= 200 && head.status <= 299;
  fetch.content_type = visible_content_type(head.headers);
  fetch.truncated = sink->truncated;
  // Valid text is moved without a copy. The cut at the limit can split a multi-byte character, so
  // even a well-formed page may need the conversion.
  fetch.body = is_valid_utf8(sink->buffer) ? std::move(sink->buffer) : util::valid_utf8(sink->buffer);
  co_return std::move(fetch);
}

}  // namespace corvane::read
