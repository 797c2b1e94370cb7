// The state file commands on a sessions directory below a scratch home.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "cli/src/native/state/state_commands.hpp"
#include "cli/src/native/state/state_files.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::state {
namespace {

using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;

constexpr const char* kDocument =
    R"({"cookies":[{"name":"a","value":"1","domain":"d","path":"/"}],"origins":[{"origin":"http://x","localStorage":[]},{"origin":"http://y","localStorage":[]}]})";

class StateCommands : public ::testing::Test {
 protected:
  ScratchDir home;
  ScopedEnv env;
  std::filesystem::path sessions;

  void SetUp() override {
    env.set("HOME", home.path().string()).unset("CORVANE_ENCRYPTION_KEY");
    sessions = ensure_sessions_dir_for_namespace(std::nullopt).value();
  }
  std::string file(const std::string& name, const std::string& content = kDocument) {
    return home.write(".corvane/sessions/" + name, content).string();
  }
  Result<Json> run(Json command) {
    auto answer = dispatch_state_command_for_namespace(command, std::nullopt);
    if (!answer) return fail("not a state command");
    return std::move(*answer);
  }
  static void age(const std::string& path, long seconds) {
    struct utimbuf times {};
    times.actime = times.modtime = ::time(nullptr) - seconds;
    ::utime(path.c_str(), &times);
  }
};

TEST_F(StateCommands, ListsStateFilesOnly) {
  file("work-default.json");
  file("work-default.json.previous");
  file("work-default.json.enc");
  file("notes.txt");
  file(".tmp/work-default-candidate-1.json");
  auto listed = run({{"action", "state_list"}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["directory"], sessions.string());
  std::map<std::string, bool> names;
  for (const auto& entry : (*listed)["files"])
    names[entry["filename"].get<std::string>()] = entry["encrypted"].get<bool>();
  EXPECT_EQ(names, (std::map<std::string, bool>{
                       {"work-default.json", false}, {"work-default.json.previous", false}, {"work-default.json.enc", true}}));
  env.set("HOME", (home / "elsewhere").string());
  auto empty = run({{"action", "state_list"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["files"], Json::array());
}

TEST_F(StateCommands, ShowsTheSummary) {
  auto path = file("s.json");
  auto shown = run({{"action", "state_show"}, {"path", path}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["summary"], "1 cookies, 2 origins");
  EXPECT_EQ((*shown)["filename"], "s.json");
  EXPECT_EQ((*shown)["state"]["cookies"][0]["expires"], 0.0);

  struct Case {
    Json command;
    std::string error;
  } cases[] = {
      {{{"action", "state_show"}}, "Missing 'path' parameter"},
      {{{"action", "state_show"}, {"path", file("e.json.enc", std::string(12, 'x'))}},
       "Encrypted state file requires CORVANE_ENCRYPTION_KEY"},
      {{{"action", "state_show"}, {"path", file("bad.json", "{}")}},
       "Invalid state file: missing field `cookies` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto answer = run(c.command);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.error);
  }
  env.set("CORVANE_ENCRYPTION_KEY", "k");
  auto short_file = run({{"action", "state_show"}, {"path", (sessions / "e.json.enc").string()}});
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error(), "Ciphertext too short");
}

TEST_F(StateCommands, CleansByAgeAndCountsWhatWentAndStayed) {
  auto old_file = file("old.json");
  auto fresh = file("fresh.json.enc");
  auto future = file("future.json");
  file("notes.txt");
  age(old_file, 3 * 86400);
  age(fresh, 10);
  age(future, -3600);
  auto cleaned = run({{"action", "state_clean"}, {"days", 1}});
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, (Json{{"cleaned", 1}, {"days", 1}, {"keptCount", 2}}));
  EXPECT_FALSE(std::filesystem::exists(old_file));
  for (Json days : {Json(-1), Json(1.5), Json("2")}) {
    auto defaulted = run({{"action", "state_clean"}, {"days", days}});
    EXPECT_EQ((*defaulted)["days"], 30) << days;
  }
  auto all = run({{"action", "state_clean"}, {"days", 0}});
  EXPECT_EQ(*all, (Json{{"cleaned", 1}, {"days", 0}, {"keptCount", 1}}));  // the future file stays
  EXPECT_TRUE(std::filesystem::exists(future));
  auto huge = run({{"action", "state_clean"}, {"days", Json(std::uint64_t{1} << 62)}});
  EXPECT_EQ((*huge)["keptCount"], 1);
}

TEST_F(StateCommands, ClearsStateFilesOnly) {
  auto one = file("a.json");
  file("b.json.enc");
  auto notes = file("notes.txt");
  auto deleted = run({{"action", "state_clear"}, {"path", one}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ((*deleted)["deleted"], one);
  auto refused = run({{"action", "state_clear"}, {"path", notes}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to delete state: not a state file: " + notes);
  auto gone = run({{"action", "state_clear"}, {"path", one}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Failed to delete state: No such file or directory");
  auto rest = run({{"action", "state_clear"}});
  EXPECT_EQ((*rest)["deleted"], 1);
  EXPECT_TRUE(std::filesystem::exists(notes));
}

TEST_F(StateCommands, RenamesWithinTheDirectoryKeepingTheEncryptedForm) {
  auto encrypted = file("work-default.json.enc");
  auto renamed = run({{"action", "state_rename"}, {"path", encrypted}, {"name", "home-default"}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, (Json{{"from", encrypted}, {"renamed", true}, {"to", (sessions / "home-default.json.enc").string()}}));
  auto previous = file("work-default.json.previous");
  auto plain = run({{"action", "state_rename"}, {"path", previous}, {"name", "home-default"}});
  EXPECT_EQ((*plain)["to"], (sessions / "home-default.json").string());

  struct Case {
    Json command;
    std::string error;
  } cases[] = {
      {{{"action", "state_rename"}}, "Missing 'path' parameter"},
      {{{"action", "state_rename"}, {"path", "x.json"}}, "Missing 'name' parameter"},
      {{{"action", "state_rename"}, {"path", (sessions / "none.json").string()}, {"name", "n"}},
       "State file not found: " + (sessions / "none.json").string()},
  };
  for (const auto& c : cases) {
    auto answer = run(c.command);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../up", "a/b", std::string("a\0b", 3)}) {
    auto answer = run({{"action", "state_rename"}, {"path", (sessions / "home-default.json").string()}, {"name", name}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Invalid state name '" + name + "'");
  }
  EXPECT_TRUE(std::filesystem::exists(sessions / "home-default.json"));
}

TEST_F(StateCommands, LeavesOtherActionsAlone) {
  EXPECT_FALSE(dispatch_state_command_for_namespace(Json{{"action", "state_save"}}, std::nullopt));
  EXPECT_FALSE(dispatch_state_command_for_namespace(Json::object(), std::nullopt));
}

}  // namespace
}  // namespace corvane::state
