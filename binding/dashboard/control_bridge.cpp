#include "binding/dashboard/control_bridge.hpp"

#include <fmt/format.h>

#include "cli/src/util/json.hpp"

namespace corvane::binding::dashboard {

ControlAnswer answer_control_line(std::string_view line, std::string_view session) {
  std::string action = "unknown";
  if (auto request = json::parse(line); request && request->is_object()) {
    auto given = request->find("action");
    if (given != request->end() && given->is_string()) action = given->get<std::string>();
  }
  ControlAnswer answer;
  answer.detach = action == "quit" || action == "exit" || action == "close";
  json::Json reply;
  if (answer.detach) {
    reply = {{"data", {{"action", action}, {"detached", true}, {"observable_only", true}}}, {"success", true}};
  } else {
    reply = {{"data", {{"action", action}, {"observable_only", true}}},
             {"error", fmt::format("Session '{}' is owned by pycorvane and is observable-only in the dashboard. "
                                   "Use the Python Browser object for control commands",
                                   session)},
             {"success", false}};
  }
  answer.reply = json::dump(reply);
  answer.reply += '\n';
  return answer;
}

}  // namespace corvane::binding::dashboard
