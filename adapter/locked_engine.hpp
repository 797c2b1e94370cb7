#pragma once
// The Engine behind its FIFO async mutex: commands, the maintenance task and
// the shut-down steps take the mutex before they touch the engine.

#include <utility>

#include "adapter/engine.hpp"
#include "cli/src/runtime/async_mutex.hpp"

namespace corvane::adapter {

struct LockedEngine {
  explicit LockedEngine(Engine e) : engine(std::move(e)) {}
  runtime::AsyncMutex mutex;
  Engine engine;
};

}  // namespace corvane::adapter
