#include "cli/src/native/interaction/text_entry.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/page_call.hpp"
#include "cli/src/native/interaction/keyboard.hpp"
#include "cli/src/native/interaction/text_target.js.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kEmpty =
    "function() { this.select && this.select(); this.value = '';"
    " this.dispatchEvent(new Event('input', { bubbles: true })); }";

// Runs the function; only a protocol failure counts.
awaitable<Result<void>> run_on(const std::shared_ptr<cdp::CdpClient>& client, const element::ResolvedObject& object,
                               std::string_view function) {
  auto calling = element::call_function_on(client, object, std::string(function));
  auto reply = co_await std::move(calling);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Result<void>{};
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
  return fmt::format("Element is not a text field: {} ({}). Fill or type into an input, a textarea or an editable "
                     "element",
                     target, what);
}

// The element, resolved and focused, emptied when asked. Nothing is changed
// in an element that does not take typed text or did not take the focus: the
// browser would give the text to whatever element has it.
awaitable<Result<void>> focus_element(const std::shared_ptr<cdp::CdpClient>& client,
                                      const std::string& page_session_id, std::string target, bool clear,
                                      const snapshot::RefMap& ref_map,
                                      const element::IframeSessions& iframe_sessions) {
  auto resolving = element::resolve_element_object_id(client, ref_map, page_session_id, iframe_sessions, target);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  auto focusing = element::call_function_on(client, *object, std::string(page_js::text_target));
  auto focused = co_await std::move(focusing);
  if (!focused) co_return fail(std::move(focused.error()));
  if (focused->exceptionDetails) co_return fail(element::thrown_error(*focused->exceptionDetails));
  if (const auto& answer = focused->result.value; answer && answer->is_object())
    co_return fail(refusal(*answer, target));
  if (!clear) co_return Result<void>{};
  auto emptying = run_on(client, *object, kEmpty);
  co_return co_await std::move(emptying);
}

}  // namespace

awaitable<Result<void>> fill(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id, std::string target,
                             std::string value, const snapshot::RefMap& ref_map,
                             const element::IframeSessions& iframe_sessions) {
  auto preparing = focus_element(client, page_session_id, std::move(target), true, ref_map, iframe_sessions);
  if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
  cdp::InsertTextParams params{std::move(value)};
  auto op = client->send_command_typed<json::Json>("Input.insertText", std::move(params), page_session_id);
  if (auto inserted = co_await std::move(op); !inserted) co_return fail(std::move(inserted.error()));
  co_return Result<void>{};
}

awaitable<Result<void>> type_text(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                  std::string target, std::string text, bool clear,
                                  std::optional<std::uint64_t> delay_ms, const snapshot::RefMap& ref_map,
                                  const element::IframeSessions& iframe_sessions) {
  auto preparing = focus_element(client, page_session_id, std::move(target), clear, ref_map, iframe_sessions);
  if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
  auto typing = type_text_into_active_context(client, std::move(page_session_id), std::move(text), delay_ms);
  co_return co_await std::move(typing);
}

}  // namespace corvane::interaction
