/*
 * Turns form commands into operations on the page and shapes their answers. Most handlers resolve
 * a target, read their values, await one interaction operation and echo the selector or the
 * values. Check and uncheck share a coroutine that also carries the click's outcome into the
 * session state: pointer position, button state and a release still owed. Multiselect goes its own
 * way, evaluating a script in the browser and reading the answer from the object it returns.
 */
#include "cli/src/native/actions/interaction/forms.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/emulation/emulation.hpp"
#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"
#include "cli/src/native/interaction/forms.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

// `values` as a list (one text, or the texts of an array), else `value`.
std::vector<std::string> select_values(const Json& command) {
  // An array wins even when it is empty, so `values` [] with `value` "a" gives an empty list. A
  // `values` that is neither text nor array is passed over in favour of `value`.
  if (const Json* values = member(command, "values")) {
    if (values->is_string()) return {values->get<std::string>()};
    if (values->is_array()) return collect_string_items(*values);
  }
  if (const std::string* value = text_member(command, "value")) return {*value};
  return {};
}

using CheckOperation = awaitable<Result<std::optional<interaction::ClickOutcome>>> (*)(
    std::shared_ptr<cdp::CdpClient>, std::string, const snapshot::RefMap&, std::string,
    const element::IframeSessions&);

// `operation` is the check or the uncheck of the interaction layer; both have the same signature,
// so the handling of the click is written once. `answer` is the key under which the selector is
// returned.
awaitable<Result<Json>> check_command(DaemonState& state, const Json& command, CheckOperation operation,
                                      const char* answer) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto checking = operation(target->page.client, target->page.session_id, state.ref_map, target->selector,
                            state.iframe_sessions);
  auto outcome = co_await std::move(checking);
  if (!outcome) co_return fail(std::move(outcome.error()));
  Json data{{answer, std::move(target->selector)}};
  // Without an outcome no click was reported, and the pointer and the cursor history stay as they
  // were.
  if (const auto& click = *outcome) {
    state.pointer.x = click->page_x;
    state.pointer.y = click->page_y;
    if (click->dialog_opened) {
      // The press is held in the page until the dialog command releases it.
      state.pending_release = click->release;
      // The value 1 is the left button's bit in the protocol's button mask. It is set just when a
      // release is owed, so that later pointer input knows the button is still down.
      if (click->release) state.pointer.buttons = 1;
      data["dialogOpened"] = true;
    }
    // Recorded after the button state is settled, so a click held by a dialog enters the history
    // with its button down.
    recording::record_cursor(*state.cursor_history, state.pointer.x, state.pointer.y, state.pointer.buttons);
  }
  co_return data;
}

}  // namespace

awaitable<Result<Json>> handle_check(DaemonState& state, const Json& command) {
  co_return co_await check_command(state, command, &interaction::check, "checked");
}

awaitable<Result<Json>> handle_uncheck(DaemonState& state, const Json& command) {
  co_return co_await check_command(state, command, &interaction::uncheck, "unchecked");
}

awaitable<Result<Json>> handle_select(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  std::vector<std::string> values = select_values(command);
  auto selecting = interaction::select_option(target->page.client, target->page.session_id, target->selector,
                                              state.ref_map, state.iframe_sessions, values);
  if (auto selected = co_await std::move(selecting); !selected) co_return fail(std::move(selected.error()));
  // The answer repeats the values asked for; it is not read back from the element.
  co_return Json{{"selected", std::move(values)}};
}

awaitable<Result<Json>> handle_multiselect(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto selector = required_text(command, "selector");
  if (!selector) co_return fail(std::move(selector.error()));
  const Json* values = member(command, "values");
  // Without `values` the list is empty, and the script then deselects every option.
  const Json listed(values ? collect_string_items(*values) : std::vector<std::string>());
  // Doubled braces are fmt's escape for a single one; the two plain pairs take the selector as a
  // script literal and the values as a JSON array. With "a" and "c" listed, options a, b, c end as
  // selected, unselected, selected. The result is read from the element after the change event's
  // listeners have run, so it shows what the page kept: a value that no option has is missing from
  // it.
  std::string expression = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return {{ __cv_miss: true }};"
      " const vals = {}; for (const option of el.options) option.selected = vals.includes(option.value);"
      " el.dispatchEvent(new Event('change', {{ bubbles: true }}));"
      " return {{ selected: Array.from(el.selectedOptions).map((option) => option.value) }}; }})()",
      js_literal(*selector), json::dump(listed));
  auto evaluating = state.browser->evaluate(std::move(expression));
  auto result = co_await std::move(evaluating);
  if (!result) co_return fail(std::move(result.error()));
  // A missing element comes back as an ordinary value, not as a script exception, and becomes an
  // error here, where the selector can be named.
  if (const Json* miss = member(*result, "__cv_miss"); miss && *miss == Json(true))
    co_return fail(fmt::format("No element found: {}", *selector));
  const Json* selected = member(*result, "selected");
  co_return Json{{"selected", selected ? *selected : Json::array()}};
}

awaitable<Result<Json>> handle_clear(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto clearing = interaction::clear_value(target->page.client, target->page.session_id, target->selector,
                                           state.ref_map, state.iframe_sessions);
  if (auto cleared = co_await std::move(clearing); !cleared) co_return fail(std::move(cleared.error()));
  co_return Json{{"cleared", std::move(target->selector)}};
}

awaitable<Result<Json>> handle_selectall(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto selecting = interaction::select_all(target->page.client, target->page.session_id, target->selector,
                                           state.ref_map, state.iframe_sessions);
  if (auto selected = co_await std::move(selecting); !selected) co_return fail(std::move(selected.error()));
  // "selected" holds the selector here, whereas select and multiselect put option values under the
  // same key.
  co_return Json{{"selected", std::move(target->selector)}};
}

awaitable<Result<Json>> handle_setvalue(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  // Checked after the target, so a command that lacks both is answered with the target's error.
  auto value = required_text(command, "value");
  if (!value) co_return fail(std::move(value.error()));
  auto setting = interaction::set_value(target->page.client, target->page.session_id, target->selector, *value,
                                        state.ref_map, state.iframe_sessions);
  if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  // Both texts are moved here because the operation that used them is over.
  co_return Json{{"set", std::move(target->selector)}, {"value", std::move(*value)}};
}

awaitable<Result<Json>> handle_upload(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto selector = required_text(command, "selector");
  if (!selector) co_return fail(std::move(selector.error()));
  std::vector<std::string> files;
  // `file` is read when `files` is absent or not an array. An empty `files` array still wins, and
  // an empty list is passed on to the upload as it is.
  if (const Json* listed = member(command, "files"); listed && listed->is_array()) files = collect_string_items(*listed);
  else if (const std::string* file = text_member(command, "file")) files = {*file};
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  // Counted before the list is moved into the call; afterwards its size would no longer tell how
  // many files were given.
  const auto count = files.size();
  auto uploading = interaction::upload_files(page->client, page->session_id, *selector, std::move(files),
                                             state.ref_map, state.iframe_sessions);
  if (auto uploaded = co_await std::move(uploading); !uploaded) co_return fail(std::move(uploaded.error()));
  co_return Json{{"selector", std::move(*selector)}, {"uploaded", count}};
}

}  // namespace corvane::actions
