#include "cli/src/native/interaction/text_entry.hpp"

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/interaction/dialog_race.hpp"
#include "cli/src/native/interaction/element_call.hpp"
#include "cli/src/native/interaction/keyboard.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kFocus = "function() { this.focus(); }";
constexpr std::string_view kEmpty =
    "function() { this.select && this.select(); this.value = '';"
    " this.dispatchEvent(new Event('input', { bubbles: true })); }";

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

// The element, resolved and focused, emptied when asked; true when a dialog
// that its focus or input handler opened stopped it.
awaitable<Result<bool>> focus_element(const std::shared_ptr<cdp::CdpClient>& client,
                                      const std::string& page_session_id, std::string target, bool clear,
                                      const snapshot::RefMap& ref_map,
                                      const element::IframeSessions& iframe_sessions) {
  auto resolving = element::resolve_element_object_id(client, ref_map, page_session_id, iframe_sessions,
                                                      std::move(target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  const auto watched = page_dialog_sessions(page_session_id, iframe_sessions);
  auto focusing = run_unless_dialog(client, *object, kFocus, watched);
  auto focused = co_await std::move(focusing);
  if (!focused || *focused || !clear) co_return focused;
  auto emptying = run_unless_dialog(client, *object, kEmpty, watched);
  co_return co_await std::move(emptying);
}

}  // namespace

awaitable<Result<bool>> fill(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id, std::string target,
                             std::string value, const snapshot::RefMap& ref_map,
                             const element::IframeSessions& iframe_sessions) {
  auto preparing = focus_element(client, page_session_id, std::move(target), true, ref_map, iframe_sessions);
  auto prepared = co_await std::move(preparing);
  if (!prepared || *prepared) co_return prepared;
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
  auto preparing = focus_element(client, page_session_id, std::move(target), clear, ref_map, iframe_sessions);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return fail(std::move(prepared.error()));
  if (*prepared) co_return InputOutcome{true, std::nullopt};
  auto watched = page_dialog_sessions(page_session_id, iframe_sessions);
  auto typing = type_text_into_active_context(client, std::move(page_session_id), std::move(text), delay_ms,
                                              std::move(watched));
  co_return co_await std::move(typing);
}

}  // namespace corvane::interaction
