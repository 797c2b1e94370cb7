// corvane: the command line. Reads one command's words, runs the command in
// the session's background host and shows the answer.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/src/cli/answer.hpp"
#include "cli/src/cli/client.hpp"
#include "cli/src/cli/grammar.hpp"
#include "cli/src/cli/protocol.hpp"
#include "cli/src/cli/renderers.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"

namespace {

constexpr int kUsageStatus = 2;

void write_out(FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

int run(const std::vector<std::string>& words) {
  if (words.size() == 1 && (words[0] == "--version" || words[0] == "-V")) {
    std::puts(CORVANE_VERSION);
    return 0;
  }
  if (!words.empty() && (words[0] == "--help" || words[0] == "-h" || words[0] == "help")) {
    write_out(stdout, corvane::cli::usage_text());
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
    auto found = corvane::cli::host_program();
    if (!found) {
      write_out(stderr, fmt::format("corvane: {}\n", found.error()));
      return 1;
    }
    std::string program = found->string();
    const char* argv[] = {program.c_str(), "--install", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    write_out(stderr, fmt::format("corvane: cannot run the installer {}: {}\n", program, std::strerror(errno)));
    return 1;
  }
  // A --session given empty is refused, not taken for none.
  const std::string session =
      invocation.session.value_or(corvane::env::get_non_empty("CORVANE_SESSION").value_or("default"));
  // Refused before a host is started for it.
  if (!corvane::validation::is_valid_session_name(session)) {
    write_out(stderr, fmt::format("corvane: {}\n", corvane::validation::session_name_error(session)));
    return kUsageStatus;
  }
  const corvane::cli::HostRequest request{
      .session = session, .engine = invocation.engine, .command = std::move(invocation.command)};
  auto answer = corvane::cli::run_in_host(request);
  if (!answer) {
    write_out(stderr, fmt::format("corvane: {}\n", answer.error()));
    return 1;
  }
  corvane::cli::ShowOptions options{.whole_answer = invocation.whole_answer,
                                    .typed = {.words = words, .pattern = invocation.pattern}};
  // What the plain rendering needs beyond the answer; without it the answer is shown as it is.
  std::optional<nlohmann::json> followed;
  if (auto extra = invocation.whole_answer ? std::nullopt : corvane::cli::follow_up(request.command, *answer))
    if (auto more = corvane::cli::run_in_host({.session = session, .engine = invocation.engine, .command = *extra});
        more && more->value("success", false) && more->contains("data"))
      options.followed = &followed.emplace(std::move((*more)["data"]));
  auto shown = corvane::cli::show_answer(*answer, request.command, options);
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
