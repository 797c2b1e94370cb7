#pragma once
// The page backend of a WebDriver session (desktop Safari through
// safaridriver, Safari on iOS through Appium): each page operation as one or
// more requests of its client. Elements are found by CSS selector.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/webdriver/browser_backend.hpp"
#include "cli/src/native/webdriver/webdriver_client.hpp"

namespace corvane::webdriver {

class WebDriverBackend : public BrowserBackend {
 public:
  explicit WebDriverBackend(WebDriverClient client) : client_(std::move(client)) {}

  boost::asio::awaitable<Result<void>> navigate(std::string url) override;
  boost::asio::awaitable<Result<std::string>> get_url() override;
  boost::asio::awaitable<Result<std::string>> get_title() override;
  boost::asio::awaitable<Result<std::string>> get_content() override;
  boost::asio::awaitable<Result<json::Json>> evaluate(std::string script) override;
  boost::asio::awaitable<Result<std::string>> screenshot() override;
  boost::asio::awaitable<Result<void>> click(std::string selector) override;
  // Nothing is typed when the clear fails.
  boost::asio::awaitable<Result<void>> fill(std::string selector, std::string value) override;
  // Deletes the session once; later operations fail with "No active
  // WebDriver session".
  boost::asio::awaitable<void> close() override;
  boost::asio::awaitable<Result<void>> back() override;
  boost::asio::awaitable<Result<void>> forward() override;
  boost::asio::awaitable<Result<void>> reload() override;
  boost::asio::awaitable<Result<json::Json>> get_cookies() override;

  const WebDriverClient& client() const { return client_; }

 private:
  WebDriverClient client_;
};

}  // namespace corvane::webdriver
