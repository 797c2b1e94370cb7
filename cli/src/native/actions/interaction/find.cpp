/*
 * Runs the subaction of a find command on an element already located and named by a selector.
 * execute_subaction checks the subaction and the active page, then reads the text itself or hands
 * a small command of its own to the fill, check, hover or click handler. validate_find_subaction
 * makes the same name check without touching the page. The remaining helpers look up a node's
 * reference and put readable names into answers.
 */
#include "cli/src/native/actions/interaction/find.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/interaction/click_commands.hpp"
#include "cli/src/native/actions/interaction/forms.hpp"
#include "cli/src/native/actions/interaction/keyboard.hpp"
#include "cli/src/native/element/resolve.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

constexpr std::array<std::string_view, 5> kSubactions = {"click", "fill", "check", "hover", "text"};

// The subaction's name, or the message naming the valid ones.
Result<std::string> subaction_of(const Json& command) {
  // A missing or non-text subaction counts as "click". The match is exact, so "Click" fails.
  const std::string* named = json::text_member(command, "subaction");
  std::string subaction = named ? *named : "click";
  if (std::find(kSubactions.begin(), kSubactions.end(), subaction) != kSubactions.end()) return subaction;
  return fail(fmt::format("Unknown action '{}' for find. Valid actions: {}.", subaction, fmt::join(kSubactions, ", ")));
}

}  // namespace

Result<void> validate_find_subaction(std::string_view action, const json::Json& command) {
  static constexpr std::array<std::string_view, 8> kFinders = {
      "nth", "getbyrole", "getbytext", "getbylabel", "getbytitle", "getbytestid", "getbyalttext", "getbyplaceholder"};
  // An action that is not a finder passes, whatever its `subaction` key holds.
  if (std::find(kFinders.begin(), kFinders.end(), action) == kFinders.end()) return {};
  if (auto subaction = subaction_of(command); !subaction) return fail(std::move(subaction.error()));
  return {};
}

awaitable<Result<Json>> execute_subaction(DaemonState& state, const Json& command, std::string selector) {
  auto subaction = subaction_of(command);
  if (!subaction) co_return fail(std::move(subaction.error()));
  // Required for every subaction, though just the text branch uses the result. Without a browser
  // the command fails here, so handle_click's WebDriver route is not reached from find.
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  if (*subaction == "fill") {
    const std::string* value = json::text_member(command, "value");
    if (!value) co_return fail("Missing 'value' for fill subaction");
    Json fill{{"selector", std::move(selector)}, {"value", *value}};
    auto filling = handle_fill(state, fill);
    co_return co_await std::move(filling);
  }
  if (*subaction == "text") {
    auto reading = element::get_element_text(page->client, state.ref_map, page->session_id, state.iframe_sessions,
                                             std::move(selector));
    auto text = co_await std::move(reading);
    if (!text) co_return fail(std::move(text.error()));
    co_return Json{{"text", std::move(*text)}};
  }
  // Built afresh with the selector, so a `button` or `newTab` key in the find command does not
  // reach the handlers below.
  Json element{{"selector", std::move(selector)}};
  if (*subaction == "check") {
    auto checking = handle_check(state, element);
    co_return co_await std::move(checking);
  }
  if (*subaction == "hover") {
    auto hovering = handle_hover(state, element);
    co_return co_await std::move(hovering);
  }
  // A plain click: no approach, whatever the session's input mode.
  element["inputMode"] = "instant";
  auto clicking = handle_click(state, element);
  co_return co_await std::move(clicking);
}

std::optional<std::string> ref_of(const snapshot::RefMap& refs, std::int64_t backend_node_id,
                                  const std::optional<std::string>& frame_id) {
  // Node and frame must both match, and an absent frame matches only an absent frame. The first
  // match in the map's order is returned.
  for (const auto& [id, entry] : refs.entries())
    if (entry.backend_node_id == backend_node_id && entry.frame_id == frame_id) return id;
  return std::nullopt;
}

std::string role_and_name(std::string_view role, std::string_view name) {
  return name.empty() ? std::string(role) : fmt::format("{} \"{}\"", role, name);
}

// Replaces top-level texts that equal the whole selector: with selector "@e1" and name "Save",
// {clicked: "@e1"} becomes {clicked: "Save"}. Nested values and partial matches stay.
Json named_answer(Json data, std::string_view selector, const std::string& name) {
  if (!data.is_object()) return data;
  for (auto& [key, value] : data.items())
    if (value.is_string() && value.get_ref<const std::string&>() == selector) value = name;
  return data;
}

}  // namespace corvane::actions
