#include "cli/src/native/webdriver/webdriver_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/src/util/http.hpp"

namespace corvane::webdriver {

using boost::asio::awaitable;
using json::Json;

namespace {

constexpr std::chrono::seconds kRequestLimit{60};
constexpr std::chrono::seconds kConnectLimit{10};

std::string transport_failure(const http::Error& error) {
  switch (error.kind) {
    case http::ErrorKind::connect: return fmt::format("Connection failed: {}", error.message);
    case http::ErrorKind::timeout: return fmt::format("Connection timeout: {}", error.message);
    default: return fmt::format("Read failed: {}", error.message);
  }
}

}  // namespace

awaitable<Result<Json>> WebDriverClient::post(std::string path, Json body) const {
  auto op = send("POST", std::move(path), std::move(body));
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverClient::get(std::string path) const {
  auto op = send("GET", std::move(path), std::nullopt);
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverClient::get_cookies(std::string session_id) const {
  auto op = get(fmt::format("/session/{}/cookie", session_id));
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  const Json* value = json::member(*reply, "value");
  co_return value ? *value : Json();
}

awaitable<Result<Json>> WebDriverClient::send(std::string method, std::string path, std::optional<Json> body) const {
  http::Request request;
  request.method = std::move(method);
  request.url = base_url_ + path;
  if (body) {
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    request.body = json::dump(*body);
  }
  request.timeout = kRequestLimit;
  request.connect_timeout = kConnectLimit;
  auto fetching = http::fetch_async(std::move(request));
  auto response = co_await std::move(fetching);
  if (!response) co_return fail(transport_failure(response.error()));
  auto document = json::parse(response->body);
  if (!document) co_return fail(fmt::format("Invalid JSON response: {} (body: {})", document.error(), response->body));
  // A W3C error: {"value": {"error": ..., "message": ...}}.
  const Json* value = json::member(*document, "value");
  const std::string* error = value ? json::text_member(*value, "error") : nullptr;
  if (error) {
    const std::string* message = json::text_member(*value, "message");
    co_return fail(fmt::format("WebDriver error ({}): {}", *error, message ? *message : ""));
  }
  co_return std::move(*document);
}

awaitable<Result<void>> WebDriverClient::execute_actions(std::string session_id, Json body) const {
  std::string path = fmt::format("/session/{}/actions", session_id);
  auto posting = post(std::move(path), std::move(body));
  if (auto posted = co_await std::move(posting); !posted) co_return fail(std::move(posted.error()));
  co_return Result<void>{};
}

}  // namespace corvane::webdriver
