#include "cli/src/cli/answer.hpp"

#include <fmt/format.h>

#include "cli/src/cli/plain_text.hpp"
#include "cli/src/cli/renderers.hpp"

namespace corvane::cli {

using Json = nlohmann::json;

namespace {

const std::string* text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_true(const Json& object, std::string_view key) {
  return object.is_object() && object.contains(key) && object[key] == true;
}

std::string text_of(const Json& object, std::string_view key) {
  const auto* text = text_member(object, key);
  return text ? *text : std::string();
}

// An engine text for standard error, with the hints it calls for.
std::string engine_text(std::string_view label, std::string_view text, const Json& command,
                        const ShowOptions& options) {
  return fmt::format("{}{}\n", label, block_text(text)) + hints(text, command, options.typed);
}

// `find` answers an empty list where the other locators fail to find one:
// the program fails as it does for them.
bool nothing_found(const Json& data, const Json& command) {
  return command.is_object() && command.value("action", "") == "find" && data.contains("elements") &&
         data["elements"].is_array() && data["elements"].empty();
}

}  // namespace

Shown show_answer(const Json& answer, const Json& command, const ShowOptions& options) {
  Shown shown;
  if (const auto* warning = text_member(answer, "warning"))
    shown.err += engine_text("Warning: ", *warning, command, options);
  const bool success = is_true(answer, "success");
  if (!success) {
    shown.status = 1;
    const auto* error = text_member(answer, "error");
    shown.err += error ? engine_text("", *error, command, options) : json_text(answer) + "\n";
  }
  if (options.whole_answer) {
    shown.out = json_text(answer) + "\n";
    return shown;
  }
  if (!success) return shown;
  static const Json kNoData = Json::object();
  const Json& data = answer.contains("data") ? answer["data"] : kNoData;
  if (!data.is_object()) {
    shown.out = json_text(data) + "\n";
    return shown;
  }
  if (is_true(data, "confirmation_required")) {
    const std::string id = line_text(text_of(data, "confirmation_id"));
    shown.out = fmt::format("confirmation required for {}: run `corvane confirm {}` to go ahead or `corvane deny {}`\n",
                            line_text(text_of(data, "action")), id, id);
    return shown;
  }
  if (is_true(data, "confirmed") && data.contains("result") && data["result"].is_object()) {
    Shown held = show_answer(data["result"], Json{{"action", text_of(data, "action")}}, {.typed = options.typed});
    held.err = shown.err + held.err;
    return held;
  }
  if (nothing_found(data, command)) {
    shown.status = 1;
    shown.err += fmt::format("No element matches '{}'\n", line_text(text_of(data, "selector")));
    return shown;
  }
  if (const auto* note = text_member(data, "note")) shown.err += hints(*note, command, options.typed);
  shown.out = render_data(data, {.command = command, .followed = options.followed});
  return shown;
}

}  // namespace corvane::cli
