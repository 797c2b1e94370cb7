#include "cli/src/color/color.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::color {
namespace {

// The switch is decided once per process, so each case runs in a child.
// Returns 1 when colour was on, 0 when off, another value on a fault.
int colour_in_child(std::optional<std::string> corvane_color, std::optional<std::string> no_color,
                    bool change_after_first_use = false) {
  pid_t pid = fork();
  if (pid == 0) {
    auto apply = [](const char* name, const std::optional<std::string>& value) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    };
    apply("CORVANE_COLOR", corvane_color);
    apply("NO_COLOR", no_color);
    bool on = is_enabled();
    if (change_after_first_use) {
      apply("CORVANE_COLOR", on ? std::optional<std::string>("0") : std::optional<std::string>("1"));
      if (is_enabled() != on) _exit(7);
    }
    // The indicators and cyan follow the same switch.
    bool consistent = on ? success_indicator() == "\x1b[32m\u2713\x1b[0m" &&
                               error_indicator() == "\x1b[31m\u2717\x1b[0m" && cyan("x") == "\x1b[36mx\x1b[0m"
                         : success_indicator() == "\u2713" && error_indicator() == "\u2717" && cyan("x") == "x";
    _exit(consistent ? (on ? 1 : 0) : 9);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Color, TheSwitchFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> corvane_color;
    std::optional<std::string> no_color;
    int on;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0},
      {"", std::nullopt, 1},
      {"1", std::nullopt, 1},
      {"yes", std::nullopt, 1},
      {"off", std::nullopt, 1},
      {"FALSE", std::nullopt, 0},
      {"No", std::nullopt, 0},
      {"0", std::nullopt, 0},
      {"1", "", 0},   // NO_COLOR by presence alone
      {"1", "0", 0},
      {"\xff", std::nullopt, 0},  // not valid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_in_child(c.corvane_color, c.no_color), c.on)
        << "CORVANE_COLOR=" << c.corvane_color.value_or("<unset>") << " NO_COLOR=" << c.no_color.value_or("<unset>");
  }
}

TEST(Color, LaterChangesOfTheEnvironmentHaveNoEffect) {
  EXPECT_EQ(colour_in_child("1", std::nullopt, true), 1);
  EXPECT_EQ(colour_in_child(std::nullopt, std::nullopt, true), 0);
}

}  // namespace
}  // namespace corvane::color
