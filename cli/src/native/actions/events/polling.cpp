#include "cli/src/native/actions/events/polling.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

awaitable<Result<void>> poll_until_true(cdp::CdpClient& client, std::string session_id, std::string expression,
                                        std::uint64_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    cdp::EvaluateParams params{expression, true, true};
    auto evaluating = client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), session_id);
    auto evaluated = co_await std::move(evaluating);
    if (!evaluated) co_return fail(std::move(evaluated.error()));
    const auto& value = evaluated->result.value;
    if (value && value->is_boolean() && value->get<bool>()) co_return Result<void>{};
    if (Clock::now() >= deadline) co_return fail(fmt::format("Wait timed out after {}ms", timeout_ms));
    timer.expires_after(std::chrono::milliseconds(kPollIntervalMs));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace corvane::actions
