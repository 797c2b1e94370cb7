#include "cli/src/native/interaction/text_entry.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/page_call.hpp"
#include "cli/src/native/interaction/keyboard.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kFocus = "function() { this.focus(); }";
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

// The element, resolved and focused, emptied when asked.
awaitable<Result<void>> focus_element(const std::shared_ptr<cdp::CdpClient>& client,
                                      const std::string& page_session_id, std::string target, bool clear,
                                      const snapshot::RefMap& ref_map,
                                      const element::IframeSessions& iframe_sessions) {
  auto resolving = element::resolve_element_object_id(client, ref_map, page_session_id, iframe_sessions,
                                                      std::move(target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  if (!clear) {
    auto focusing = run_on(client, *object, kFocus);
    co_return co_await std::move(focusing);
  }
  // The two calls go out together: the client writes them in the order
  // started, and the page runs one session's calls in the order written.
  using namespace boost::asio::experimental::awaitable_operators;
  auto focusing = run_on(client, *object, kFocus);
  auto emptying = run_on(client, *object, kEmpty);
  auto both = co_await (std::move(focusing) && std::move(emptying));
  if (auto& focused = std::get<0>(both); !focused) co_return std::move(focused);
  co_return std::move(std::get<1>(both));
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
