/*
 * Turns one request line into a reply without running anything: "close" gives success and the
 * detach flag, "click" gives an error, and malformed JSON is answered as "unknown".
 */
#include "binding/dashboard/control_bridge.hpp"

#include "cli/src/connection/sidecar_files.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::binding::dashboard {

ControlAnswer answer_control_line(std::string_view line, std::string_view session) {
  std::string action = "unknown";
  if (auto request = json::parse(line); request && request->is_object()) {
    auto given = request->find("action");
    if (given != request->end() && given->is_string()) action = given->get<std::string>();
  }
  ControlAnswer answer;
  // Only the flag is set here; the caller does the detaching.
  answer.detach = action == "quit" || action == "exit" || action == "close";
  json::Json reply;
  if (answer.detach) {
    reply = {{"data", {{"action", action}, {"detached", true}, {"observable_only", true}}}, {"success", true}};
  } else {
    reply = {{"data", {{"action", action}, {"observable_only", true}}},
             {"error", connection::observable_only_message(session)},
             {"success", false}};
  }
  answer.reply = json::dump(reply);
  answer.reply += '\n';
  return answer;
}

}  // namespace corvane::binding::dashboard
