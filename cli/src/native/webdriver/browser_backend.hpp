#pragma once
// A page backend without the DevTools protocol (a WebDriver session). Every
// operation fails with "No active WebDriver session" when the backend holds
// no driver session, or with its HTTP client's failure.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

class BrowserBackend {
 public:
  virtual ~BrowserBackend() = default;

  virtual boost::asio::awaitable<Result<void>> navigate(std::string url) = 0;
  // The empty text when the driver reports none.
  virtual boost::asio::awaitable<Result<std::string>> get_url() = 0;
  virtual boost::asio::awaitable<Result<std::string>> get_title() = 0;
  virtual boost::asio::awaitable<Result<std::string>> get_content() = 0;
  virtual boost::asio::awaitable<Result<void>> back() = 0;
  virtual boost::asio::awaitable<Result<void>> forward() = 0;
  virtual boost::asio::awaitable<Result<void>> reload() = 0;
  virtual boost::asio::awaitable<Result<json::Json>> evaluate(std::string script) = 0;
  // The page as Base64 PNG text (the empty text when the driver's answer is
  // not a string). A backend without screenshots has no driver session for
  // them.
  virtual boost::asio::awaitable<Result<std::string>> screenshot() { co_return fail("No active WebDriver session"); }
  // The driver's cookie list exactly as it answered (null when its reply has
  // no value). A backend without cookies has no driver session for them.
  virtual boost::asio::awaitable<Result<json::Json>> get_cookies() { co_return fail("No active WebDriver session"); }
  // Finds the element by CSS selector, clears it and sends the value as keys.
  virtual boost::asio::awaitable<Result<void>> fill(std::string selector, std::string value) = 0;
  // Finds the element by CSS selector and clicks it.
  virtual boost::asio::awaitable<Result<void>> click(std::string selector) = 0;
  // Ends the driver session, whatever comes of it; never fails.
  virtual boost::asio::awaitable<void> close() { co_return; }
};

}  // namespace corvane::webdriver
