#pragma once
// The AI model gateway, an OpenAI-compatible server: its settings, the one
// shared HTTP client, and chat-completions replies read as they arrive.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/http.hpp"

namespace corvane::commands {

// The hosted gateway used when AI_GATEWAY_URL is unset.
inline constexpr std::string_view kDefaultGatewayUrl = "https://api.openai.com";
inline constexpr std::string_view kDefaultModel = "anthropic/claude-sonnet-4.6";

// Read from the environment at each use; a value that is not valid UTF-8
// counts as unset.
struct GatewaySettings {
  std::string base_url;            // AI_GATEWAY_URL or the default, trailing "/" removed
  std::optional<std::string> key;  // AI_GATEWAY_API_KEY (an empty value counts as set)
  std::optional<std::string> model;  // AI_GATEWAY_MODEL

  static GatewaySettings from_env();
  std::string url(std::string_view path) const { return base_url + std::string(path); }
};

// The process's one HTTP client for the gateway: its connections are pooled
// and shared by every request.
std::shared_ptr<http::ConnectionPool> http_client();

// A request on the shared client with "Authorization: Bearer {key}" (and a
// JSON content type when it has a body).
http::Request gateway_request(std::string method, std::string url, std::string_view key, std::string body = {});

// One reply whose body is read chunk by chunk while the transfer runs; the
// transfer stops when the reply is dropped.
class GatewayReply {
 public:
  // Sends the request and waits for the reply's head; the client's failure
  // when the request cannot be sent or no head arrives.
  static boost::asio::awaitable<http::Outcome<std::unique_ptr<GatewayReply>>> open(http::Request request);

  ~GatewayReply();
  GatewayReply(const GatewayReply&) = delete;
  GatewayReply& operator=(const GatewayReply&) = delete;

  const http::ResponseHead& head() const { return head_; }
  bool ok() const { return head_.status >= 200 && head_.status <= 299; }
  // The next piece of the body; nothing once it ended or failed.
  boost::asio::awaitable<std::optional<std::string>> next();
  // The rest of the body; nothing when reading it failed.
  boost::asio::awaitable<std::optional<std::string>> rest();

  struct Transfer;

 private:
  explicit GatewayReply(std::shared_ptr<Transfer> transfer, http::ResponseHead head);
  std::shared_ptr<Transfer> transfer_;
  http::ResponseHead head_;
};

}  // namespace corvane::commands
