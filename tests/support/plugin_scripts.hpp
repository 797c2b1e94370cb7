#pragma once
// Plugin programs for tests: small shell scripts that log every request they
// get and answer it with a reply given to them.

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/json.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::testing {

inline constexpr const char* kPluginOk = R"({"protocol":"corvane.plugin.v1","success":true})";

// The reply of a plugin that succeeded, with `members` ("\"a\":1") added.
inline std::string plugin_reply(const std::string& members) {
  return R"({"protocol":"corvane.plugin.v1","success":true)" + (members.empty() ? "" : "," + members) + "}";
}

class PluginScripts {
 public:
  // A plugin that appends each request as one line to its log and prints
  // `reply` ("browser.close" always succeeds), then exits with `status`.
  plugins::PluginConfig plugin(const std::string& name, const std::string& reply,
                               std::vector<std::string> capabilities, int status = 0) {
    const auto program = dir_.write(name + ".sh", R"(#!/bin/sh
request=$(cat)
printf '%s\n' "$request" >> "$0.log"
case "$request" in
  *'"type":"browser.close"'*) printf '%s' '{"protocol":"corvane.plugin.v1","success":true}' ;;
  *) printf '%s' "$1" ;;
esac
exit "$2"
)");
    ::chmod(program.c_str(), 0700);
    return {name, program.string(), {reply, std::to_string(status)}, std::move(capabilities), std::nullopt};
  }

  // A plugin running the shell script `body`.
  plugins::PluginConfig script(const std::string& name, const std::string& body,
                               std::vector<std::string> capabilities) {
    const auto program = dir_.write(name + ".sh", "#!/bin/sh\n" + body);
    ::chmod(program.c_str(), 0700);
    return {name, program.string(), {}, std::move(capabilities), std::nullopt};
  }

  // The requests the plugin of that name was sent, in order.
  std::vector<json::Json> requests(const std::string& name) const {
    std::vector<json::Json> out;
    std::istringstream lines(read_file(dir_ / (name + ".sh.log")));
    for (std::string line; std::getline(lines, line);)
      if (auto value = json::parse(line)) out.push_back(std::move(*value));
    return out;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

}  // namespace corvane::testing
