#pragma once
// What a session host took from the environment and the options it started
// with (the start settings of protocol.hpp and `--engine`), which its engine
// never reads again: a later command-line request that gives one of them
// with another value is refused before it runs, saying what to do instead.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::cli {

class StartSettings {
 public:
  // The start settings a host runs with: the variables that are set, and
  // the engine (the option, else CORVANE_ENGINE, else "chrome").
  StartSettings(std::map<std::string, std::string> variables, std::string engine);
  // Those of this process's environment, with the host's `--engine`.
  static StartSettings of_environment(const std::optional<std::string>& engine);

  // The refusal of a request whose `settings` or `engine` give a value
  // other than the host's, naming each with the command that sets it and
  // the way to a new host; nothing when every given value agrees.
  std::optional<std::string> refusal(const nlohmann::json& request, std::string_view session, pid_t host) const;

 private:
  std::map<std::string, std::string> variables_;
  std::string engine_;
};

}  // namespace corvane::cli
