#pragma once
// Failures inside the engine are values: a result or the user's message.

#include <expected>
#include <string>

namespace corvane {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning a failure: `return fail("Browser not launched");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace corvane
