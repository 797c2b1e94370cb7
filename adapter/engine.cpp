#include "adapter/engine.hpp"

#include "adapter/confirmation.hpp"
#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/actions/response.hpp"
#include "cli/src/native/actions/state.hpp"

namespace corvane::adapter {

Engine::Engine(std::unique_ptr<actions::DaemonState> state) : state_(std::move(state)) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

Result<Engine> Engine::create(EngineOptions options) {
  auto state = configure(std::move(options));
  if (!state) return fail(std::move(state.error()));
  return Engine(std::move(*state));
}

boost::asio::awaitable<Json> Engine::execute(Json command) {
  actions::DaemonState& state = *state_;
  Json response = co_await confirmation::dispatch(
      state.approved_actions, [&] { return actions::execute_command(state, std::move(command)); });
  actions::apply_unknown_ref_code(response);
  co_return response;
}

boost::asio::awaitable<Result<void>> Engine::enable_stream(std::optional<std::uint16_t> port) {
  Json command = Json::object();
  command["action"] = "stream_enable";
  command["id"] = "py-dashboard-enable";
  if (port) command["port"] = *port;
  Json response = co_await execute(std::move(command));
  auto success = response.find("success");
  if (success != response.end() && *success == true) co_return Result<void>{};
  auto error = response.find("error");
  if (error != response.end() && error->is_string()) co_return fail(error->get<std::string>());
  co_return fail("failed to start dashboard stream");
}

boost::asio::awaitable<void> Engine::disable_stream() {
  if (!state_->stream_server) co_return;
  Json command = Json::object();
  command["action"] = "stream_disable";
  command["id"] = "py-dashboard-disable";
  co_await execute(std::move(command));
}

boost::asio::awaitable<void> Engine::shutdown() {
  actions::DaemonState& state = *state_;
  co_await confirmation::dispatch(state.approved_actions,
                                  [&] { return actions::run_internal_shutdown(state, "py-drop-shutdown"); });
}

std::uint64_t Engine::invalidate_refs() {
  state_->ref_map.invalidate_all_documents();
  return state_->ref_map.generation();
}

}  // namespace corvane::adapter
