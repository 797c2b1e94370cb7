#pragma once
// Values shared between tasks behind an async lock of their own.

#include "cli/src/runtime/async_mutex.hpp"
#include "cli/src/runtime/async_rw_lock.hpp"

#include <utility>

namespace corvane::runtime {

// Readers take `lock.read()`, writers `lock.write()`, and touch `value` only
// while they hold it.
template <class T>
struct Locked {
  AsyncRwLock lock;
  T value{};
};

// The same behind an exclusive lock: touch `value` only while holding
// `lock.lock()`.
template <class T>
struct Guarded {
  AsyncMutex lock;
  T value{};
};

// A copy of the value, taken under its lock.
template <class T>
boost::asio::awaitable<T> read_value(Guarded<T>& part) {
  auto locking = part.lock.lock();
  auto guard = co_await std::move(locking);
  co_return part.value;
}
template <class T>
boost::asio::awaitable<T> read_value(Locked<T>& part) {
  auto locking = part.lock.read();
  auto guard = co_await std::move(locking);
  co_return part.value;
}

// Replaces the value under its lock.
template <class T>
boost::asio::awaitable<void> store_value(Guarded<T>& part, T value) {
  auto locking = part.lock.lock();
  auto guard = co_await std::move(locking);
  part.value = std::move(value);
}
template <class T>
boost::asio::awaitable<void> store_value(Locked<T>& part, T value) {
  auto locking = part.lock.write();
  auto guard = co_await std::move(locking);
  part.value = std::move(value);
}

}  // namespace corvane::runtime
