// corvane: the command line. Reads one command's words, runs the command in
// the session's background host and shows the answer.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/src/cli/answer.hpp"
#include "cli/src/cli/client.hpp"
#include "cli/src/cli/grammar.hpp"
#include "cli/src/cli/protocol.hpp"
#include "cli/src/util/env.hpp"

namespace {

constexpr int kUsageStatus = 2;

void write_out(FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// A name that stays one file name in the socket directory; the host checks
// the rest of the session name rules.
bool usable_session_name(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

int run(const std::vector<std::string>& words) {
  if (words.size() == 1 && (words[0] == "--version" || words[0] == "-V")) {
    std::puts(CORVANE_VERSION);
    return 0;
  }
  auto read = corvane::cli::read_command_line(words);
  if (auto* usage = std::get_if<corvane::cli::UsageError>(&read)) {
    write_out(stderr, fmt::format("corvane: {}\n", usage->message));
    return kUsageStatus;
  }
  auto& invocation = std::get<corvane::cli::Invocation>(read);
  if (corvane::env::get_non_empty(corvane::cli::kPrintCommandVariable.data())) {
    // Tests of the grammar: the JSON command, not run.
    write_out(stdout, invocation.command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return 0;
  }
  if (invocation.install) {
    std::string program = corvane::cli::host_program().string();
    const char* argv[] = {program.c_str(), "--install", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    write_out(stderr, fmt::format("corvane: cannot run the installer {}: {}\n", program, std::strerror(errno)));
    return 1;
  }
  std::string session = invocation.session;
  if (session.empty()) session = corvane::env::get("CORVANE_SESSION").value_or("");
  if (session.empty()) session = "default";
  if (!usable_session_name(session)) {
    write_out(stderr, fmt::format("corvane: Invalid session name '{}'. Only alphanumeric characters, hyphens, and "
                                  "underscores are allowed.\n",
                                  session));
    return kUsageStatus;
  }
  auto answer = corvane::cli::run_in_host({.session = session, .engine = invocation.engine,
                                           .command = std::move(invocation.command)});
  if (!answer) {
    write_out(stderr, fmt::format("corvane: {}\n", answer.error()));
    return 1;
  }
  auto shown = corvane::cli::show_answer(*answer, invocation.whole_answer);
  write_out(stdout, shown.out);
  write_out(stderr, shown.err);
  return shown.status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  int status = run(words);
  std::fflush(stdout);
  return status;
}
