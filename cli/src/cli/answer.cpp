#include "cli/src/cli/answer.hpp"

#include <array>
#include <string_view>

namespace corvane::cli {

using Json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 8> kMainKeys = {"snapshot", "text", "title",   "url",
                                                      "result",   "path", "content", "value"};

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Shown show_answer(const Json& answer, bool whole_answer) {
  Shown shown;
  if (auto warning = answer.find("warning"); warning != answer.end() && warning->is_string())
    shown.err += "Warning: " + warning->get<std::string>() + "\n";
  const bool success = answer.value("success", false);
  if (!success) {
    shown.status = 1;
    auto error = answer.find("error");
    shown.err += (error != answer.end() && error->is_string() ? error->get<std::string>() : dumped(answer)) + "\n";
  }
  if (whole_answer) {
    shown.out = dumped(answer) + "\n";
    return shown;
  }
  auto data = answer.find("data");
  if (!success || data == answer.end() || !data->is_object()) return shown;
  for (auto key : kMainKeys) {
    auto value = data->find(key);
    if (value == data->end()) continue;
    shown.out = (value->is_string() ? value->get<std::string>() : dumped(*value)) + "\n";
    break;
  }
  return shown;
}

}  // namespace corvane::cli
