#pragma once
// The engine facade: the one object through which the binding reaches an
// engine session. It owns the session state; every operation but creation
// needs exclusive access (the binding keeps the Engine behind one async mutex).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "adapter/options.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions { struct DaemonState; }

namespace corvane::adapter {

using Json = nlohmann::json;

class Engine {
 public:
  // The session state from the environment with the options applied
  // (`configure`); fails with its text.
  static Result<Engine> create(EngineOptions options);

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

  // One command through the confirmation scope and the dispatcher; every
  // failure is a response with `success` false. An `error` containing
  // "Unknown ref:" gets `code` "unknown_ref". Dropping the running operation
  // ends its dispatch scope.
  boost::asio::awaitable<Json> execute(Json command);
  // Starts the dashboard stream server ("py-dashboard-enable"); fails with
  // the dispatcher's error text, or "failed to start dashboard stream".
  boost::asio::awaitable<Result<void>> enable_stream(std::optional<std::uint16_t> port);
  // Stops the stream server when one runs ("py-dashboard-disable"); the
  // answer is ignored.
  boost::asio::awaitable<void> disable_stream();
  // The dispatcher's own shutdown ("py-drop-shutdown"): closes the browser as
  // `close` does, whatever the action policy says. The answer is ignored.
  boost::asio::awaitable<void> shutdown();
  // Invalidates every element reference; the generation now in force.
  std::uint64_t invalidate_refs();

  actions::DaemonState& state() { return *state_; }
  const actions::DaemonState& state() const { return *state_; }

 private:
  explicit Engine(std::unique_ptr<actions::DaemonState> state);
  std::unique_ptr<actions::DaemonState> state_;
};

}  // namespace corvane::adapter
