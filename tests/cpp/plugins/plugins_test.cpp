// Plugin lists as CORVANE_PLUGINS gives them, and the look-ups by name and
// capability.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/plugins/plugins.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::plugins {
namespace {

using Names = std::vector<std::string>;

// Shortens each entry to "name=command". An unreadable list and an empty one both give an empty
// result, so callers must compare has_value() first.
Names names_of(const std::optional<PluginList>& list) {
  Names out;
  if (list)
    for (const auto& plugin : *list) out.push_back(plugin.name + "=" + plugin.command);
  return out;
}

TEST(PluginListText, ReadsStrictly) {
  struct Case {
    std::string text;
    std::optional<Names> read;  // nothing: unreadable
  };
  // An entry is an object or an array read by position. A short array leaves the rest empty, so []
  // gives "=", but a sixth element is refused. A known member given twice is refused even with
  // equal values, while repeats inside an unknown member don't matter. One bad entry refuses the
  // whole list, including the good entries before it.
  const std::vector<Case> cases = {
      {R"( [{"name":"a","command":"x"}, ["b","y",["--v"],["browser.provider"],null]] )", Names{"a=x", "b=y"}},
      {R"([{"name":"a","command":"x","extra":{"k":1,"k":2}}])", Names{"a=x"}},  // unknown members are skipped
      {R"([["a"], []])", Names{"a=", "="}},
      {"[]", Names{}},
      {R"([{"name":"a","name":"b","command":"x"}])", std::nullopt},
      {R"([{"name":"a","command":"x"},{"command":"y","command":"y"}])", std::nullopt},
      {R"([{"name":"a","command":"x"}] [])", std::nullopt},
      {R"([{"name":"a","command":"x"}],)", std::nullopt},
      {R"([{"name":"a","command":null}])", std::nullopt},
      {R"([{"name":"a","source":null}])", Names{"a="}},
      {R"([["a","x",[],[],null,"sixth"]])", std::nullopt},
      {R"([5])", std::nullopt},
      {R"({"name":"a"})", std::nullopt},
      {R"([{"name":"a",}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = read_plugin_list_text(c.text);
    // Must stop on a mismatch, since the comparison below dereferences the expected names whenever
    // a list was read.
    ASSERT_EQ(list.has_value(), c.read.has_value());
    if (list) {
      EXPECT_EQ(names_of(list), *c.read);
    }
  }
}

TEST(PluginListText, EntriesKeepEveryMember) {
  auto list = read_plugin_list_text(R"([["p","/bin/p",["-a","b"],["credential.read"],"home"]])");
  ASSERT_TRUE(list);
  // The fields stand in the same order as the elements of the array form, so this also pins that
  // order.
  const PluginConfig expected{"p", "/bin/p", {"-a", "b"}, {"credential.read"}, "home"};
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front(), expected);
}

// One process changes the variable between calls, so a value cached by the first call would fail
// the later checks.
TEST(PluginsFromEnv, IsReadAfreshAndEmptyWhenUnusable) {
  testing::ScopedEnv env;
  env.unset("CORVANE_PLUGINS");
  EXPECT_TRUE(plugins_from_env().empty());
  env.set("CORVANE_PLUGINS", R"([{"name":"a","command":"x"},{"name":"a","command":"y"}])");
  auto list = plugins_from_env();
  ASSERT_EQ(list.size(), 2u);
  // Both entries named "a" stay in the list, and the look-up picks the last, whose command is "y".
  // Names are compared with their case, so "A" finds nothing.
  EXPECT_EQ(find_plugin(list, "a")->command, "y");
  EXPECT_EQ(find_plugin(list, "A"), nullptr);
  env.set("CORVANE_PLUGINS", R"([{"name":"a","command":"x","command":"y"}])");
  EXPECT_TRUE(plugins_from_env().empty());
  // The byte 0xff can't occur in UTF-8, so the value is unusable as JSON text. It needs an
  // ordinary literal, because a raw string would keep the backslash escape as plain characters.
  env.set("CORVANE_PLUGINS", "[{\"name\":\"\xff\"}]");
  EXPECT_TRUE(plugins_from_env().empty());
}

TEST(ResolvedPlugins, TheLastDefinitionOfANameCounts) {
  const auto entry = [](std::string name, std::string command, Names capabilities) {
    return PluginConfig{std::move(name), std::move(command), {}, std::move(capabilities), std::nullopt};
  };
  // The later "a" declares nothing and hides the earlier one, so the capability must be checked
  // after the name is resolved, not before.
  const PluginList hidden = {entry("a", "x", {"launch.mutate"}), entry("a", "y", {})};
  EXPECT_TRUE(resolved_plugins_with_capability(hidden, kLaunchMutate).empty());

  // Entry "1" gives way to "3", the later "b". The order is that of the surviving entries, so "2"
  // comes before "3" even though the name "b" appeared first. Entry "4" drops out because
  // capabilities are compared with their case.
  const PluginList list = {entry("b", "1", {"launch.mutate"}), entry("a", "2", {"launch.mutate"}),
                           entry("b", "3", {"launch.mutate"}), entry("c", "4", {"Launch.Mutate"})};
  Names order;
  for (const auto* plugin : resolved_plugins_with_capability(list, kLaunchMutate)) order.push_back(plugin->command);
  EXPECT_EQ(order, (Names{"2", "3"}));
  EXPECT_EQ(plugin_policy_action("MyCloud", kBrowserProvider), "plugin:MyCloud:browser.provider");
}

}  // namespace
}  // namespace corvane::plugins
