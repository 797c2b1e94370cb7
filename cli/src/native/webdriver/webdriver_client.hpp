#pragma once
// The HTTP side of a W3C WebDriver session: commands sent under the driver's
// base address ("http://127.0.0.1:4723").

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

class WebDriverClient {
 public:
  explicit WebDriverClient(std::string base_url) : base_url_(std::move(base_url)) {}

  // POSTs `body` unchanged to "/session/{id}/actions". Fails with "Connection
  // failed: {}", "Connection timeout: {}", "Read failed: {}", "Invalid JSON
  // response: {} (body: {})", or "WebDriver error ({error}): {message}" when
  // the driver answers with a W3C error.
  boost::asio::awaitable<Result<void>> execute_actions(std::string session_id, json::Json body) const;

  // The reply's JSON document of one command; fails as above.
  boost::asio::awaitable<Result<json::Json>> post(std::string path, json::Json body) const;
  boost::asio::awaitable<Result<json::Json>> get(std::string path) const;

  // GET "/session/{id}/cookie": the reply's `value` as the driver gave it
  // (null when it has none); fails as above.
  boost::asio::awaitable<Result<json::Json>> get_cookies(std::string session_id) const;

  const std::string& base_url() const { return base_url_; }

 private:
  boost::asio::awaitable<Result<json::Json>> send(std::string method, std::string path,
                                                  std::optional<json::Json> body) const;

  std::string base_url_;
};

}  // namespace corvane::webdriver
