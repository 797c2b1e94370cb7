#pragma once
// A WebDriver backend whose every page operation succeeds with nothing: test
// fakes derive from it and override only what they observe. Screenshots keep
// the interface's own default (no driver session).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/webdriver/browser_backend.hpp"

namespace corvane::testing {

class IdleBackend : public webdriver::BrowserBackend {
 public:
  template <class T>
  using Op = boost::asio::awaitable<Result<T>>;

  Op<void> navigate(std::string) override { co_return Result<void>{}; }
  Op<std::string> get_url() override { co_return std::string(); }
  Op<std::string> get_title() override { co_return std::string(); }
  Op<std::string> get_content() override { co_return std::string(); }
  Op<void> back() override { co_return Result<void>{}; }
  Op<void> forward() override { co_return Result<void>{}; }
  Op<void> reload() override { co_return Result<void>{}; }
  Op<json::Json> evaluate(std::string) override { co_return json::Json(); }
  Op<void> fill(std::string, std::string) override { co_return Result<void>{}; }
  Op<void> click(std::string) override { co_return Result<void>{}; }
};

}  // namespace corvane::testing
