/*
 * Reads a document's address by running a small function in the active page, or in one of its
 * frames, and gives no value when the session or the evaluation fails.
 */
#include "cli/src/native/actions/page/document_address.hpp"

#include "adapter/documents/evaluation.hpp"

namespace corvane::actions {

boost::asio::awaitable<std::optional<std::string>> document_address(DaemonState& state,
                                                                    std::optional<std::string> frame_id) {
  // The caller must make sure that state.browser is set, as it is dereferenced unchecked.
  auto session = state.browser->active_session_id();
  if (!session) co_return std::nullopt;
  // The function starts from the document it is handed and takes that document's own window, so a
  // frame yields its own address and not the top page's.
  auto evaluating = documents::evaluation::evaluate_body(*state.browser, std::move(*session), state.iframe_sessions,
                                                         "(root) => root.defaultView.location.href",
                                                         std::move(frame_id));
  auto href = co_await std::move(evaluating);
  if (!href) co_return std::nullopt;
  co_return href->is_string() ? href->get<std::string>() : std::string();
}

}  // namespace corvane::actions
