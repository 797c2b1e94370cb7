#pragma once
// A W3C WebDriver client for a driver on this machine's loopback interface
// ("http://127.0.0.1:{port}"): one HTTP/1.1 request per connection, and one
// operation per endpoint the engine uses.
//
// Replies are read by their framing (Content-Length, chunked, or up to the
// end of the stream), within the client's reply limit. The status code plays
// no part: a W3C error reply is a value. The endpoint operations fail on it
// with "WebDriver error ({error}): {message}", and on a reply without a
// `value` with "WebDriver reply without a value"; `find_element` and
// `create_session` have messages of their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

// The W3C element key, and the older one drivers still send.
inline constexpr std::string_view kW3cElementKey = "element-6066-11e4-a52e-4f735466cecf";
inline constexpr std::string_view kLegacyElementKey = "ELEMENT";

struct ExchangeLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // From the request written to the reply read whole.
  std::chrono::milliseconds reply{std::chrono::seconds(60)};
};

// One request: the reply's JSON value (an empty object for an empty body).
// Fails with "Invalid URL: {}", "Connection timeout: {host:port}",
// "Connection failed: {}", "Write failed: {}", "Read failed: {}" (also when
// the reply limit passes, or the connection ends before a whole reply) or
// "Invalid JSON response: {} (body: {first 100 characters})".
boost::asio::awaitable<Result<json::Json>> http_request(std::string method, std::string url,
                                                        std::optional<json::Json> body, ExchangeLimits limits = {});

// Whether a TCP connection to 127.0.0.1:{port} opens within `limit`.
boost::asio::awaitable<bool> port_answers(std::uint16_t port, std::chrono::milliseconds limit);

// The element id in the `value` of a find-element reply: the W3C key's text,
// else (only when that key is absent) the older key's. Fails with "No element
// found by {strategy} '{selector}'" for the driver's "no such element", and
// with "No element ID in response" otherwise.
Result<std::string> element_id_from_value(const json::Json& value, std::string_view strategy,
                                          std::string_view selector);

class WebDriverClient {
 public:
  explicit WebDriverClient(std::uint16_t port);
  WebDriverClient(std::uint16_t port, std::string session_id);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& session_id() const { return session_id_; }
  void set_limits(ExchangeLimits limits) { limits_ = limits; }

  // Raw requests under the base address; the reply's value as it came.
  boost::asio::awaitable<Result<json::Json>> get(std::string path) const;
  boost::asio::awaitable<Result<json::Json>> post(std::string path, json::Json body) const;
  boost::asio::awaitable<Result<json::Json>> del(std::string path) const;

  // POST "/session" {capabilities: {alwaysMatch}}: the whole reply, the
  // session id kept. Fails with "No sessionId in response" (the earlier id
  // stays) or a request failure.
  boost::asio::awaitable<Result<json::Json>> create_session(json::Json capabilities);
  // DELETE "/session/{id}" when there is a session, whatever comes of it;
  // the id is forgotten.
  boost::asio::awaitable<void> delete_session();
  // POSTs `actions` as the whole body to "/session/{session_id}/actions".
  boost::asio::awaitable<Result<void>> execute_actions(std::string session_id, json::Json actions) const;

  // The endpoint operations fail with "No active WebDriver session" without
  // a session, and open no connection then.
  boost::asio::awaitable<Result<void>> navigate(std::string url) const;
  // The reply's text value; "WebDriver reply without a text value" for any
  // other.
  boost::asio::awaitable<Result<std::string>> get_url() const;
  boost::asio::awaitable<Result<std::string>> get_title() const;
  boost::asio::awaitable<Result<std::string>> get_page_source() const;
  // Base64 PNG text, not decoded.
  boost::asio::awaitable<Result<std::string>> screenshot() const;
  // The script's value.
  boost::asio::awaitable<Result<json::Json>> execute_script(std::string script, json::Json args) const;
  // The driver's cookie list as it wrote it.
  boost::asio::awaitable<Result<json::Json>> get_cookies() const;
  // Fails with "No element in response" or as `element_id_from_value`.
  boost::asio::awaitable<Result<std::string>> find_element(std::string strategy, std::string selector) const;
  boost::asio::awaitable<Result<void>> click_element(std::string element_id) const;
  boost::asio::awaitable<Result<void>> clear_element(std::string element_id) const;
  boost::asio::awaitable<Result<void>> send_keys(std::string element_id, std::string text) const;
  boost::asio::awaitable<Result<void>> back() const;
  boost::asio::awaitable<Result<void>> forward() const;
  boost::asio::awaitable<Result<void>> refresh() const;

 private:
  // "/session/{id}{rest}", or "No active WebDriver session".
  Result<std::string> session_path(std::string_view rest) const;
  // The endpoint's reply with a W3C error turned into a failure.
  boost::asio::awaitable<Result<json::Json>> command(std::string method, std::string rest,
                                                     std::optional<json::Json> body) const;
  boost::asio::awaitable<Result<void>> command_done(std::string method, std::string rest,
                                                    std::optional<json::Json> body) const;
  boost::asio::awaitable<Result<std::string>> command_text(std::string rest) const;

  std::string base_url_;
  std::optional<std::string> session_id_;
  ExchangeLimits limits_;
};

}  // namespace corvane::webdriver
