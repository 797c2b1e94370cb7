#include "cli/src/native/cdp/types.hpp"

#include <fmt/format.h>

namespace corvane::cdp {

Result<std::string> string_or_int(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return json::dump(value);
  return fail(fmt::format("expected string or integer, got {}", json::dump(value)));
}

Result<std::optional<std::vector<std::string>>> opt_vec_string_or_int(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) return fail(json::invalid_type(json::describe(value), "a sequence"));
  std::vector<std::string> ids;
  ids.reserve(value.size());
  for (const auto& element : value) {
    if (element.is_string()) ids.push_back(element.get<std::string>());
    else if (element.is_number()) ids.push_back(json::dump(element));
    else return fail(fmt::format("expected string or integer in array, got {}", json::dump(element)));
  }
  return ids;
}

}  // namespace corvane::cdp
