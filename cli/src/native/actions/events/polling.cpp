/*
 * Waits for a page expression by giving the shared poll loop a check to repeat.
 */
#include "cli/src/native/actions/events/polling.hpp"

#include "cli/src/native/actions/waits/wait_primitives.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

awaitable<Result<void>> poll_until_true(cdp::CdpClient& client, std::string session_id, std::string expression,
                                        std::uint64_t timeout_ms) {
  // The lambda's references stay valid because this coroutine's frame holds the parameters until
  // the await ends.
  auto polling = poll(timeout_ms, [&] { return evaluates_true(client, session_id, expression); });
  co_return co_await std::move(polling);
}

}  // namespace corvane::actions
