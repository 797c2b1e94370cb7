/*
 * Builds and sends the protocol commands that limit or shape what a target's session may do on the
 * network. The functions that return Json only build parameters, which leaves sending and ordering
 * to the caller; the coroutines send their commands, wait for the replies and return an error as a
 * failed Result. A script that throws still gets a successful reply, so
 * install_domain_filter_script also puts that reply through script_failure, which takes its
 * message from exception_text.
 */
#include "cli/src/native/actions/tasks/network_controls.hpp"

#include <fmt/format.h>

#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/targets.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/network/filter_script.hpp"

namespace corvane::network {

using json::Json;

// The `*` pattern pauses every request of the session until it is answered. With `handle_auth`
// authentication challenges wait for an answer too, so pass true only where something gives one.
Json catch_all_fetch_params(bool handle_auth) {
  Json params{{"patterns", Json::array({Json{{"urlPattern", "*"}}})}};
  if (handle_auth) params["handleAuthRequests"] = true;
  return params;
}

namespace {

// The host as a literal of the URL pattern syntax.
std::string pattern_literal(std::string_view host) {
  std::string out;
  for (char c : host) {
    // Bytes from 0x80 up pass unescaped, since a backslash between them would break a UTF-8
    // character. A `*` inside a host is escaped and stays a literal: `a*b` becomes `a\*b`.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
                       static_cast<unsigned char>(c) >= 0x80;
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

Json allowing(std::string_view host) {
  return Json{{"urlPattern", fmt::format("*://{}:*/*", host)}, {"block", false}};
}

}  // namespace

Json worker_block_patterns(const std::vector<std::string>& hosts) {
  Json patterns = Json::array();
  for (const auto& host : hosts) {
    if (host.starts_with("*.")) {
      const std::string suffix = pattern_literal(std::string_view(host).substr(2));
      patterns.push_back(allowing(suffix));
      patterns.push_back(allowing("*." + suffix));
    } else {
      patterns.push_back(allowing(pattern_literal(host)));
    }
  }
  // These must follow the allowing patterns, because the first pattern that matches decides. With
  // no hosts only these four remain and block all http, https, ws and wss addresses.
  for (const char* scheme : {"http", "https", "ws", "wss"})
    patterns.push_back(Json{{"urlPattern", fmt::format("{}://*:*/*", scheme)}, {"block", true}});
  return Json{{"urlPatterns", std::move(patterns)}};
}

std::optional<std::string> script_failure(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto details = reply.find("exceptionDetails");
  if (details == reply.end()) return std::nullopt;
  return fmt::format("Failed to apply domain filter to the current execution context: {}", exception_text(*details));
}

boost::asio::awaitable<Result<void>> install_domain_filter_fetch(cdp::CdpClient& client, std::string session_id,
                                                                 bool handle_auth) {
  auto op = client.send_command("Fetch.enable", catch_all_fetch_params(handle_auth), std::move(session_id));
  auto enabled = co_await std::move(op);
  if (!enabled) co_return fail(std::move(enabled.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> install_domain_filter_script(cdp::CdpClient& client, std::string session_id,
                                                                  const std::vector<std::string>& hosts) {
  auto script = domain_filter_script(hosts);
  // Registering reaches only documents created later, hence the separate run below for the current
  // one. Registering first means that a navigation between the two commands still gets the script.
  auto add = client.send_command("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}}, session_id);
  auto added = co_await std::move(add);
  if (!added) co_return fail(std::move(added.error()));
  auto run = client.send_command("Runtime.evaluate", Json{{"expression", std::move(script)}}, std::move(session_id));
  auto evaluated = co_await std::move(run);
  if (!evaluated) co_return fail(std::move(evaluated.error()));
  if (auto thrown = script_failure(*evaluated)) co_return fail(std::move(*thrown));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> set_extra_headers(cdp::CdpClient& client, std::string session_id,
                                                       const std::map<std::string, std::string>& headers) {
  // Starts as an object so that an empty map is sent as `{}` and not as null.
  Json object = Json::object();
  for (const auto& [name, value] : headers) object[name] = value;
  Json params = Json::object();
  params["headers"] = std::move(object);
  auto op = client.send_command("Network.setExtraHTTPHeaders", std::move(params), std::move(session_id));
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> set_offline(cdp::CdpClient& client, std::string session_id, bool offline) {
  // -1 turns throughput throttling off and 0 adds no latency, so `offline` alone decides the
  // effect.
  Json params{{"downloadThroughput", -1}, {"latency", 0}, {"offline", offline}, {"uploadThroughput", -1}};
  auto op = client.send_command("Network.emulateNetworkConditions", std::move(params), std::move(session_id));
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

bool target_supports_network_controls(const cdp::TargetInfo& info) {
  return info.type == "iframe" || info.type == "worker" || info.type == "shared_worker" ||
         info.type == "service_worker" || browser::should_track_target(info) ||
         (info.type == "page" && browser::start_pages().owns_target(info.targetId));
}

// Tries the exception's description first, then the general `text`, then a fixed phrase, so
// details of any shape give a message.
std::string exception_text(const Json& details) {
  if (details.is_object()) {
    auto exception = details.find("exception");
    if (exception != details.end() && exception->is_object()) {
      auto description = exception->find("description");
      if (description != exception->end() && description->is_string()) return description->get<std::string>();
    }
    auto text = details.find("text");
    if (text != details.end() && text->is_string()) return text->get<std::string>();
  }
  return "unknown JavaScript error";
}

}  // namespace corvane::network
