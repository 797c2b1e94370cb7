// Connecting to a browser that is already running.

#include "cli/src/native/browser/connect.hpp"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/discovery.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::browser {

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

constexpr auto kDiscoveryLimit = 2000ms;
constexpr std::uint16_t kDefaultDebugPort = 9222;
constexpr auto kFailedConnectCloseLimit = 1000ms;

// "9222" or "+9222"; nothing for other text or values beyond 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace

std::string redact_endpoint(std::string_view endpoint) {
  std::string_view kept = endpoint.substr(0, endpoint.find_first_of("?#"));
  std::size_t authority = 0;
  if (auto scheme_end = kept.find("://"); scheme_end != std::string_view::npos) authority = scheme_end + 3;
  const std::size_t authority_end = std::min(kept.find('/', authority), kept.size());
  const std::size_t at = kept.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(kept);
  return std::string(kept.substr(0, authority)) + std::string(kept.substr(authority + at + 1));
}

std::string redact_endpoint_in(std::string message, std::string_view endpoint) {
  if (endpoint.empty()) return message;
  const std::string shown = redact_endpoint(endpoint);
  if (shown == endpoint) return message;
  for (std::size_t at = message.find(endpoint); at != std::string::npos; at = message.find(endpoint, at + shown.size())) {
    message.replace(at, endpoint.size(), shown);
  }
  return message;
}

awaitable<Result<std::string>> resolve_cdp_url(std::string endpoint) {
  if (endpoint.starts_with("ws://") || endpoint.starts_with("wss://")) co_return endpoint;

  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) {
    auto parsed = url::parse(endpoint);
    if (!parsed) co_return fail(fmt::format("Invalid CDP URL: {}", redact_endpoint_in(parsed.error(), endpoint)));
    if (!parsed->port && (parsed->path.empty() || parsed->path == "/")) {
      parsed->scheme = endpoint.starts_with("https://") ? "wss" : "ws";
      co_return url::serialize(*parsed);
    }
    if (!parsed->host || parsed->host->empty()) {
      co_return fail(fmt::format("No host in CDP URL: {}", redact_endpoint(endpoint)));
    }
    co_return co_await cdp::discover_cdp_url_with_timeout(*parsed->host, parsed->port.value_or(kDefaultDebugPort),
                                                          parsed->query, kDiscoveryLimit);
  }

  if (auto port = parse_port(endpoint)) {
    co_return co_await cdp::discover_cdp_url_with_timeout("127.0.0.1", *port, std::nullopt, kDiscoveryLimit);
  }
  co_return fail(
      fmt::format("Invalid CDP target: {}. Use ws://, http://, or a port number.", redact_endpoint(endpoint)));
}

awaitable<Result<BrowserManager>> BrowserManager::connect_cdp_inner(runtime::Runtime& runtime, std::string endpoint,
                                                                    std::optional<cdp::HandshakeHeaders> headers,
                                                                    bool provider) {
  auto ws_url = co_await resolve_cdp_url(endpoint);
  if (!ws_url) co_return fail(ws_url.error());
  cdp::HandshakeHeaders extra = headers ? std::move(*headers) : cdp::HandshakeHeaders();
  auto client = co_await cdp::CdpClient::connect_with_headers(runtime.executor(), *ws_url, std::move(extra));
  if (!client) co_return fail(redact_endpoint_in(client.error(), *ws_url));

  BrowserManager manager(runtime, *ws_url, std::move(*client));
  manager.provider = provider;
  Result<void> ready;
  if (provider) {
    manager.pages.push_back(PageInfo{"provider-page", "", "", "", "page", std::nullopt, 1});
    manager.active_index = 0;
    manager.next_tab_id = 2;
    struct Step {
      const char* method;
      bool essential;
    };
    static constexpr std::array kProviderSteps{Step{"Page.enable", true}, Step{"Runtime.enable", true},
                                               Step{"Runtime.runIfWaitingForDebugger", false},
                                               Step{"Network.enable", true}, Step{"WebMCP.enable", false}};
    for (const Step& step : kProviderSteps) {
      auto sent = co_await manager.client->send_command(step.method);
      if (!sent && step.essential) {
        ready = fail(sent.error());
        break;
      }
    }
  } else {
    ready = co_await manager.discover_and_attach_targets();
  }
  if (!ready) {
    co_await manager.close_with_timeout(kFailedConnectCloseLimit);
    co_return fail(ready.error());
  }
  co_return std::move(manager);
}

awaitable<Result<BrowserManager>> BrowserManager::connect_cdp(runtime::Runtime& runtime, std::string endpoint) {
  return connect_cdp_inner(runtime, std::move(endpoint), std::nullopt, false);
}

}  // namespace corvane::browser
