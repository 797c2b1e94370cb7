#pragma once
// Spawning a task whose result is kept, and collecting it: the result, or
// the description of how the task ended abnormally.

#include <expected>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cli/src/native/recording/recorder.hpp"

namespace corvane::recording {

namespace detail {
template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> operation, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(operation));
}
}  // namespace detail

template <class T>
TaskWithResult<T> spawn_with_result(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> operation) {
  TaskWithResult<T> task;
  task.handle = runtime::spawn(executor, detail::keep_result(std::move(operation), task.result));
  return task;
}

// Waits for the task: its result, or how it ended without one.
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> collect(TaskWithResult<T> task) {
  try {
    auto joining = task.handle.join();
    co_await std::move(joining);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
  if (!*task.result) co_return std::unexpected(std::string("task was cancelled"));
  co_return std::move(**task.result);
}

}  // namespace corvane::recording
