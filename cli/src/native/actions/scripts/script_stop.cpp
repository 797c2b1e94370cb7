/*
 * Sends the command that ends a running page script when a ScriptStop is destroyed while it still
 * holds its client. A destructor cannot await, so it hands the sending to the executor as a
 * detached coroutine. Calling `answered` first empties the client, and the destructor then does
 * nothing.
 */
#include "cli/src/native/actions/scripts/script_stop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "cli/src/native/cdp/client.hpp"

namespace corvane::actions {

namespace {

// Takes the client and session id by value: the coroutine runs on after the ScriptStop is gone,
// and its frame keeps the client alive until the send ends.
boost::asio::awaitable<void> terminate_execution(std::shared_ptr<cdp::CdpClient> client, std::string session_id) {
  auto sending = client->send_command_no_wait("Runtime.terminateExecution", std::nullopt, std::move(session_id));
  (void)co_await std::move(sending);
}

}  // namespace

ScriptStop::ScriptStop(boost::asio::any_io_executor executor, std::shared_ptr<cdp::CdpClient> client,
                       std::string session_id)
    : executor_(std::move(executor)), client_(std::move(client)), session_id_(std::move(session_id)) {}

ScriptStop::~ScriptStop() {
  if (!client_) return;
  try {
    boost::asio::co_spawn(executor_, terminate_execution(std::move(client_), std::move(session_id_)),
                          boost::asio::detached);
  } catch (const std::exception&) {
    // Best effort: a runtime that is shutting down takes no new work.
  }
}

}  // namespace corvane::actions
