#include "cli/src/native/actions/response.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {
namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

bool is_true(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Handler failures that reach the caller in the handler's words: every
// failure of the launch and of the reader (a read's "Read timeout must be
// greater than 0" is no time-out of the page), and the time-outs of the waits
// whose messages name what they waited for (a response, a download).
bool keeps_own_message(std::string_view action, std::string_view message) {
  struct OwnMessage {
    std::string_view action;
    std::string_view prefix;
  };
  static constexpr OwnMessage kOwnMessages[] = {
      {"launch", ""},
      {"read", ""},
      {"responsebody", "Timeout waiting for response matching '"},
      {"download", "Timeout waiting for download"},
      {"waitfordownload", "Timeout waiting for download"}};
  return std::ranges::any_of(kOwnMessages, [&](const OwnMessage& own) {
    return action == own.action && message.starts_with(own.prefix);
  });
}

}  // namespace

std::string command_id(const Json& command) {
  if (!command.is_object()) return {};
  auto it = command.find("id");
  return it != command.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json success_response(std::string_view id, Json data) {
  Json response = Json::object();
  response["id"] = id;
  response["success"] = true;
  response["data"] = std::move(data);
  return response;
}

Json error_response(std::string_view id, std::string_view message) {
  Json response = Json::object();
  response["id"] = id;
  response["success"] = false;
  response["error"] = message;
  if (auto code = envelope_error_code(message)) response["code"] = *code;
  return response;
}

Json coded_error_response(std::string_view id, std::string_view message, std::string_view code) {
  Json response = error_response(id, message);
  response["code"] = code;
  return response;
}

std::optional<std::string> envelope_error_code(std::string_view message) {
  if (message.starts_with("tab_gone:")) return std::string(codes::kTabGone);
  if (message.starts_with("webmcp_")) {
    auto sep = message.find(": ");
    if (sep != std::string_view::npos) return std::string(message.substr(0, sep));
  }
  return std::nullopt;
}

std::optional<std::string> handler_failure_code(std::string_view message) {
  if (starts_with_any(message, {"Frame execution context detached:", "Frame parent detached:"}) ||
      (message.starts_with("CDP error (") &&
       contains_any(message, {"Frame with the given frameId is not found", "Cannot find context with specified id",
                              "Cannot find context with specified unique id"}))) {
    return std::string(codes::kFrameDetached);
  }
  if (message.starts_with("stale_ref:")) return std::string(codes::kStaleRef);
  return std::nullopt;
}

Json handler_error_response(std::string_view id, std::string_view action, std::string_view handler_message) {
  Json response = error_response(id, keeps_own_message(action, handler_message) ? std::string(handler_message)
                                                                                : to_ai_friendly_error(handler_message));
  if (auto code = handler_failure_code(handler_message)) response["code"] = *code;
  return response;
}

void apply_unknown_ref_code(Json& response) {
  if (!response.is_object()) return;
  auto it = response.find("error");
  if (it == response.end() || !it->is_string()) return;
  if (it->get_ref<const std::string&>().find("Unknown ref:") != std::string::npos) {
    response["code"] = codes::kUnknownRef;
  }
}

std::string to_ai_friendly_error(std::string_view message) {
  const std::string lower = validation::lower_case(message);
  if (starts_with_any(lower, {"element not found", "no element found", "no element at index"})) {
    std::string_view base = message;
    while (base.ends_with('.')) base.remove_suffix(1);
    return fmt::format("{}. Verify the selector, role, or name is correct and the element exists in the DOM.", base);
  }
  if (lower.find("strict mode violation") != std::string::npos) {
    return "Element matched multiple results. Use a more specific selector.";
  }
  if (lower.find("element is not visible") != std::string::npos) {
    return "Element exists but is not visible. Wait for it to become visible or scroll it into view.";
  }
  if (lower.find("intercept") != std::string::npos) {
    return "Another element is covering the target element. Try scrolling or closing overlays.";
  }
  if (lower.find("timeout") != std::string::npos) {
    return "Operation timed out. The page may still be loading or the element may not exist.";
  }
  return std::string(message);
}

void inject_lifecycle(Json& response, const SessionLifecycle& session, LaunchFlags flags) {
  if (!response.is_object() || !is_true(response, "success")) return;
  auto data = response.find("data");
  if (data == response.end() || !data->is_object()) return;
  Json effective = Json::object();
  effective["browserLaunched"] = session.browser_launched;
  effective["engine"] = session.engine;
  effective["launchHash"] = session.launch_hash ? Json(*session.launch_hash) : Json(nullptr);
  Json lifecycle = Json::object();
  lifecycle["reused"] = flags.reused || is_true(*data, "reused");
  lifecycle["launched"] = flags.launched || is_true(*data, "launched");
  lifecycle["relaunchedBrowser"] = flags.relaunched || is_true(*data, "relaunchedBrowser");
  lifecycle["restartedBackground"] = false;
  lifecycle["restoreStatus"] = session.restore_status;
  lifecycle["saveStatus"] = session.save_status;
  lifecycle["effectiveLaunch"] = std::move(effective);
  (*data)["lifecycle"] = std::move(lifecycle);
}

std::optional<std::vector<std::string>> string_array_from_command(const Json& command, std::string_view key) {
  if (!command.is_object()) return std::nullopt;
  auto it = command.find(key);
  if (it == command.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : *it) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

Result<Json> parse_json_string(const Json& value, std::string_view label) {
  if (!value.is_string()) return fail(fmt::format("{} returned non-string value", label));
  auto parsed = json::parse(value.get_ref<const std::string&>());
  if (!parsed) return fail(fmt::format("{} returned invalid JSON: {}", label, parsed.error()));
  return parsed;
}

}  // namespace corvane::actions
