#pragma once
// The command line's side of a session: finds the session's host on its
// control socket, starts one when there is none (or the one there died), and
// hands it one command.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::cli {

struct HostRequest {
  std::string session;
  std::string engine;  // empty: the engine's default
  nlohmann::json command;
};

// The session's answer to the command (the engine's response object), or a
// failure text: a session that a Python process owns (observable only), a
// host that would not start or ended during the command. Notes on the way
// (a dead host replaced) go to standard error.
Result<nlohmann::json> run_in_host(const HostRequest& request);

// The host program: beside this program, else where the build put it (a
// program run from its build tree); a failure naming both places when
// neither holds one.
Result<std::filesystem::path> host_program();

}  // namespace corvane::cli
