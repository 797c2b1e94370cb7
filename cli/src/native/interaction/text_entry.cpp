#include "cli/src/native/interaction/text_entry.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/page_call.hpp"
#include "cli/src/native/interaction/dialog_race.hpp"
#include "cli/src/native/interaction/element_call.hpp"
#include "cli/src/native/interaction/keyboard.hpp"
#include "cli/src/native/interaction/text_target.js.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kEmpty =
    "function() { this.select && this.select(); this.value = '';"
    " this.dispatchEvent(new Event('input', { bubbles: true })); }";
// Assigns a date or time field's value when a field of its type keeps it (it
// drops one it cannot read); a dropped value changes nothing.
constexpr std::string_view kAssignWhole =
    "function(value) { const probe = this.ownerDocument.createElement('input'); probe.type = this.type;"
    " probe.value = value; if (value !== '' && probe.value === '') return false; this.value = value;"
    " this.dispatchEvent(new Event('input', { bubbles: true }));"
    " this.dispatchEvent(new Event('change', { bubbles: true })); return true; }";

// The element, focused for text. `whole` is the input type of a date or time
// field, which takes its value whole (the browser edits its parts itself);
// `element` then describes it.
struct Field {
  element::ResolvedObject object;
  std::string element;
  std::optional<std::string> whole;
  bool dialog_opened = false;  // a focus or input handler opened a dialog
};

// Runs the function unless a dialog comes first (true); only a protocol
// failure counts.
awaitable<Result<bool>> run_unless_dialog(const std::shared_ptr<cdp::CdpClient>& client,
                                          const element::ResolvedObject& object, std::string_view function,
                                          const std::vector<std::string>& watched) {
  auto running = run_on(client, object, std::string(function), Thrown::ignored);
  auto racing = unless_dialog(*client, std::move(running), watched);
  auto ran = co_await std::move(racing);
  if (!ran) co_return true;
  if (!*ran) co_return fail(std::move(ran->error()));
  co_return false;
}

// Why the text_target page function refused the element, as the user's message.
std::string refusal(const json::Json& answer, std::string_view target) {
  const std::string* reason = json::text_member(answer, "refused");
  const std::string* element = json::text_member(answer, "element");
  const std::string_view what = element ? std::string_view(*element) : "";
  if (reason && *reason == "focus")
    return fmt::format("Element did not take the focus: {} ({}). The text would land in another element; make sure "
                       "it is shown and can be focused, or click it first",
                       target, what);
  if (reason && *reason == "disabled")
    return fmt::format("Element is disabled: {} ({}). Wait until the page enables it, or choose an enabled field",
                       target, what);
  if (reason && *reason == "readonly")
    return fmt::format("Element is read-only: {} ({}). Change it through the control the page offers, or use "
                       "setvalue to assign its value",
                       target, what);
  return fmt::format("Element is not a text field: {} ({}). Fill or type into an input, a textarea or an editable "
                     "element",
                     target, what);
}

// A value of the form a date or time input of this type takes.
std::string_view whole_example(std::string_view type) {
  if (type == "datetime-local") return "2024-05-01T13:45";
  if (type == "month") return "2024-05";
  if (type == "time") return "13:45";
  if (type == "week") return "2024-W18";
  return "2024-05-01";
}

// The element, resolved and focused, emptied when asked (a date or time field
// is not). Nothing is changed in an element that cannot be edited, does not
// take typed text or did not take the focus: the browser would give the text
// to whatever element has it. A dialog that its focus or input handler
// opens stops it (`dialog_opened`).
awaitable<Result<Field>> focus_element(const std::shared_ptr<cdp::CdpClient>& client,
                                      const std::string& page_session_id, std::string target, bool clear,
                                      const snapshot::RefMap& ref_map,
                                      const element::IframeSessions& iframe_sessions) {
  auto resolving = element::resolve_element_object_id(client, ref_map, page_session_id, iframe_sessions, target);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  const auto watched = page_dialog_sessions(page_session_id, iframe_sessions);
  auto checking = element::call_function_on(client, *object, std::string(page_js::text_target));
  auto focusing = unless_dialog(*client, std::move(checking), watched);
  auto focused = co_await std::move(focusing);
  Field field{std::move(*object), {}, std::nullopt};
  if (!focused) {
    field.dialog_opened = true;
    co_return field;
  }
  if (!*focused) co_return fail(std::move(focused->error()));
  if ((*focused)->exceptionDetails) co_return fail(element::thrown_error(*(*focused)->exceptionDetails));
  if (const auto& answer = (*focused)->result.value; answer && answer->is_object()) {
    const std::string* whole = json::text_member(*answer, "whole");
    if (!whole) co_return fail(refusal(*answer, target));
    field.whole = *whole;
    if (const std::string* element = json::text_member(*answer, "element")) field.element = *element;
  }
  if (!clear || field.whole) co_return field;
  auto emptying = run_unless_dialog(client, field.object, kEmpty, watched);
  auto emptied = co_await std::move(emptying);
  if (!emptied) co_return fail(std::move(emptied.error()));
  field.dialog_opened = *emptied;
  co_return field;
}

// Gives a date or time field the value, or fails when the field would drop it.
awaitable<Result<void>> assign_whole(const std::shared_ptr<cdp::CdpClient>& client, const Field& field,
                                     std::string_view target, std::string value) {
  auto assigning = element::call_function_on(client, field.object, std::string(kAssignWhole), {json::Json(value)});
  auto assigned = co_await std::move(assigning);
  if (!assigned) co_return fail(std::move(assigned.error()));
  if (assigned->exceptionDetails) co_return fail(element::thrown_error(*assigned->exceptionDetails));
  if (assigned->result.value == json::Json(true)) co_return Result<void>{};
  co_return fail(fmt::format("Value {} is not valid for {} ({}): give it in the form {}", json::dump(json::Json(value)),
                             target, field.element, whole_example(*field.whole)));
}

}  // namespace

awaitable<Result<bool>> fill(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id, std::string target,
                             std::string value, const snapshot::RefMap& ref_map,
                             const element::IframeSessions& iframe_sessions) {
  auto preparing = focus_element(client, page_session_id, target, true, ref_map, iframe_sessions);
  auto field = co_await std::move(preparing);
  if (!field) co_return fail(std::move(field.error()));
  if (field->dialog_opened) co_return true;
  if (field->whole) {
    auto assigning = assign_whole(client, *field, target, std::move(value));
    if (auto assigned = co_await std::move(assigning); !assigned) co_return fail(std::move(assigned.error()));
    co_return false;
  }
  cdp::InsertTextParams params{std::move(value)};
  InputEvent insert{"Input.insertText", json::to_json(params)};
  auto inserting = send_or_dialog(client, page_session_id, std::move(insert),
                                  page_dialog_sessions(page_session_id, iframe_sessions));
  co_return co_await std::move(inserting);
}

awaitable<Result<InputOutcome>> type_text(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                        std::string target, std::string text, bool clear,
                                        std::optional<std::uint64_t> delay_ms, const snapshot::RefMap& ref_map,
                                        const element::IframeSessions& iframe_sessions) {
  auto preparing = focus_element(client, page_session_id, target, clear, ref_map, iframe_sessions);
  auto field = co_await std::move(preparing);
  if (!field) co_return fail(std::move(field.error()));
  if (field->dialog_opened) co_return InputOutcome{true, std::nullopt};
  if (field->whole)
    co_return fail(fmt::format("Element is a date or time field: {} ({}). Typed keys do not reach its parts; use fill "
                               "with a value such as {}",
                               target, field->element, whole_example(*field->whole)));
  auto watched = page_dialog_sessions(page_session_id, iframe_sessions);
  auto typing = type_text_into_active_context(client, std::move(page_session_id), std::move(text), delay_ms,
                                              std::move(watched));
  co_return co_await std::move(typing);
}

}  // namespace corvane::interaction
