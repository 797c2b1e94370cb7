/*
 * Maps page operations onto requests of the one client it owns, passing the client's failures on
 * unchanged. The session lives in that client, so ending it there makes later operations fail
 * without any extra state here. Operations are lazy coroutines: a request is sent when its
 * operation is awaited, not when it is created.
 */
#include "cli/src/native/webdriver/webdriver_backend.hpp"

namespace corvane::webdriver {

using boost::asio::awaitable;
using json::Json;

namespace {

constexpr const char* kCssSelector = "css selector";

}  // namespace

awaitable<Result<void>> WebDriverBackend::navigate(std::string url) {
  auto op = client_.navigate(std::move(url));
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverBackend::get_url() {
  auto op = client_.get_url();
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverBackend::get_title() {
  auto op = client_.get_title();
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverBackend::get_content() {
  auto op = client_.get_page_source();
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverBackend::evaluate(std::string script) {
  // The script gets an empty argument list, so any values it needs must be part of its text.
  auto op = client_.execute_script(std::move(script), Json::array());
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverBackend::screenshot() {
  auto op = client_.screenshot();
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverBackend::click(std::string selector) {
  // The lookup is a request of its own and yields an element ID for the click. If it fails, no
  // click is sent.
  auto finding = client_.find_element(kCssSelector, std::move(selector));
  auto element = co_await std::move(finding);
  if (!element) co_return fail(std::move(element.error()));
  auto op = client_.click_element(std::move(*element));
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverBackend::fill(std::string selector, std::string value) {
  auto finding = client_.find_element(kCssSelector, std::move(selector));
  auto element = co_await std::move(finding);
  if (!element) co_return fail(std::move(element.error()));
  // The ID is copied here because send_keys needs it again; that last use may move it.
  auto clearing = client_.clear_element(*element);
  if (auto cleared = co_await std::move(clearing); !cleared) co_return fail(std::move(cleared.error()));
  auto op = client_.send_keys(std::move(*element), std::move(value));
  co_return co_await std::move(op);
}

awaitable<void> WebDriverBackend::close() {
  // The client forgets its session ID before it sends the request, so a second close sends
  // nothing.
  auto op = client_.delete_session();
  co_await std::move(op);
}

awaitable<Result<void>> WebDriverBackend::back() {
  auto op = client_.back();
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverBackend::forward() {
  auto op = client_.forward();
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverBackend::reload() {
  auto op = client_.refresh();
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverBackend::get_cookies() {
  auto op = client_.get_cookies();
  co_return co_await std::move(op);
}

}  // namespace corvane::webdriver
