// The automatic save's files: their names, which one a restore takes, and
// how a candidate replaces the final file.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/restore_files.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::read_file;

TEST(RestoreFiles, NamesFollowKeySessionAndEncryption) {
  const fs::path dir = "/s";
  auto plain = auto_state_paths(dir, "work", "default", false, 4242);
  EXPECT_EQ(plain.final_file, "/s/work-default.json");
  EXPECT_EQ(plain.previous, "/s/work-default.json.previous");
  EXPECT_EQ(plain.candidate, "/s/.tmp/work-default-candidate-4242.json");
  auto sealed = auto_state_paths(dir, "work", "default", true, 7);
  EXPECT_EQ(sealed.final_file, "/s/work-default.json.enc");
  EXPECT_EQ(sealed.previous, "/s/work-default.json.enc.previous");
  EXPECT_EQ(sealed.candidate, "/s/.tmp/work-default-candidate-7.json");
  // Key a-b under session c and key a under session b-c were both a-b-c.
  auto longer_key = auto_state_paths(dir, "a-b", "c", false, 1);
  auto longer_session = auto_state_paths(dir, "a", "b-c", false, 1);
  EXPECT_EQ(longer_key.final_file, "/s/a~b.c.json");
  EXPECT_EQ(longer_key.candidate, "/s/.tmp/a~b.c-candidate-1.json");
  EXPECT_EQ(longer_session.final_file, "/s/a.b-c.json");
  EXPECT_EQ(longer_session.candidate, "/s/.tmp/a.b-c-candidate-1.json");
}

TEST(RestoreFiles, ARestoreTakesTheNewestFileOfTheKey) {
  struct File {
    std::string name;
    int age_seconds;
  };
  struct Case {
    const char* label;
    std::vector<File> files;
    std::string key;
    std::string chosen;  // empty: none
  };
  const Case cases[] = {
      {"the session's own file before a longer key's newer one",
       {{"work-default.json", 60}, {"work-x-default.json.enc", 10}}, "work", "work-default.json"},
      {"the own previous file before a longer key's newer one",
       {{"work-default.json.previous", 60}, {"work-x-default.json", 10}}, "work", "work-default.json.previous"},
      {"the newer of the own plain and encrypted files",
       {{"work-default.json", 60}, {"work-default.json.enc", 30}, {"work-x-default.json", 10}}, "work",
       "work-default.json.enc"},
      {"never a longer key's file, nor a name that may be one",
       {{"work~x.default.json.enc", 10}, {"work-y-default.json", 60}}, "work", ""},
      {"another session's file when the session has none", {{"work-other.json", 10}}, "work", "work-other.json"},
      {"another session's file under the new name", {{"work.agent-1.json", 10}, {"work~x.default.json", 1}}, "work",
       "work.agent-1.json"},
      {"other keys and names are not state", {{"workday-default.json", 1}, {"work-a.txt", 1}, {"work.json", 1}},
       "work", ""},
      {"a previous file beside its final one", {{"work-default.json", 60}, {"work-default.json.previous", 1}}, "work",
       "work-default.json"},
      {"a previous file left alone", {{"work-default.json.previous", 60}}, "work", "work-default.json.previous"},
      {"an encrypted previous file left alone", {{"work-default.json.enc.previous", 60}}, "work",
       "work-default.json.enc.previous"},
      {"a key that is no session name", {{"a b-default.json", 1}}, "a b", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& file : c.files) {
      dir.write(file.name);
      fs::last_write_time(dir / file.name, now - std::chrono::seconds(file.age_seconds));
    }
    auto chosen = find_auto_state_file(dir.path(), c.key, "default");
    if (c.chosen.empty()) {
      EXPECT_EQ(chosen, std::nullopt) << c.label;
    } else {
      EXPECT_EQ(chosen, dir / c.chosen) << c.label;
    }
  }
  EXPECT_EQ(find_auto_state_file("/nonexistent/sessions", "work", "default"), std::nullopt);
}

TEST(RestoreFiles, PairsWhoseNamesMetNeverShareAFile) {
  struct Pair {
    std::string key, session;
  };
  struct Case {
    const char* label;
    std::vector<std::string> files;            // before the restores, each with its name as content
    std::vector<Pair> restores;                // in this order
    std::vector<std::string> chosen;           // by each restore, after any move; empty: none
    std::vector<std::string> after;            // the directory at the end
  };
  const Case cases[] = {
      {"each pair its own file", {"a~b.c.json", "a.b-c.json"}, {{"a-b", "c"}, {"a", "b-c"}},
       {"a~b.c.json", "a.b-c.json"}, {"a.b-c.json", "a~b.c.json"}},
      {"the earlier shared file goes to the first pair that looks, and only to it", {"a-b-c.json"},
       {{"a", "b-c"}, {"a-b", "c"}}, {"a.b-c.json", ""}, {"a.b-c.json"}},
      {"the same, the other pair first", {"a-b-c.json"}, {{"a-b", "c"}, {"a", "b-c"}}, {"a~b.c.json", ""},
       {"a~b.c.json"}},
      {"an earlier file is left to the other pair once this one has its own", {"a-b-c.json", "a.b-c.json"},
       {{"a", "b-c"}, {"a-b", "c"}}, {"a.b-c.json", "a~b.c.json"}, {"a.b-c.json", "a~b.c.json"}},
      {"all generations move, encrypted ones too", {"work-x-default.json.enc", "work-x-default.json.enc.previous"},
       {{"work-x", "default"}}, {"work~x.default.json.enc"},
       {"work~x.default.json.enc", "work~x.default.json.enc.previous"}},
      {"a previous generation alone moves and stands in", {"a-b-c-d.json.previous"}, {{"a-b", "c-d"}},
       {"a~b.c-d.json.previous"}, {"a~b.c-d.json.previous"}},
      {"an earlier name that was the pair's alone is its name still", {"work-default.json", "work-x-default.json"},
       {{"work", "default"}, {"work", "other"}}, {"work-default.json", "work-default.json"},
       {"work-default.json", "work-x-default.json"}},
      {"another session's earlier shared file is nobody's", {"a-b-c.json"}, {{"a", "s"}, {"a-b", "s"}}, {"", ""},
       {"a-b-c.json"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const auto& name : c.files) dir.write(name, name);
    for (std::size_t i = 0; i < c.restores.size(); ++i) {
      auto chosen = find_auto_state_file(dir.path(), c.restores[i].key, c.restores[i].session);
      if (c.chosen[i].empty()) {
        EXPECT_EQ(chosen, std::nullopt) << c.label << " #" << i;
      } else {
        EXPECT_EQ(chosen, dir / c.chosen[i]) << c.label << " #" << i;
      }
    }
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path())) after.push_back(entry.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.after) << c.label;
  }
  // A move never replaces a file: the own name taken meanwhile stays.
  ScratchDir dir;
  dir.write("a-b-c.json", "earlier");
  dir.write("a.b-c.json.enc", "own");
  EXPECT_EQ(find_auto_state_file(dir.path(), "a", "b-c"), dir / "a.b-c.json.enc");
  EXPECT_EQ(read_file(dir / "a.b-c.json.enc"), "own");
  EXPECT_EQ(read_file(dir / "a-b-c.json"), "earlier");
}

TEST(RestoreFiles, PromotionKeepsTheLastGoodFileUntilTheNewOneIsIn) {
  ScratchDir dir;
  auto paths = auto_state_paths(dir.path(), "work", "default", false, 1);
  fs::create_directories(paths.candidate.parent_path());

  // The first save: no previous generation is made.
  dir.write(".tmp/work-default-candidate-1.json", "first");
  ASSERT_TRUE(promote_auto_state(paths.candidate, paths));
  EXPECT_EQ(read_file(paths.final_file), "first");
  EXPECT_FALSE(fs::exists(paths.previous));
  EXPECT_FALSE(fs::exists(paths.candidate));

  // A later save replaces it and drops the previous generation.
  dir.write(".tmp/work-default-candidate-1.json", "second");
  ASSERT_TRUE(promote_auto_state(paths.candidate, paths));
  EXPECT_EQ(read_file(paths.final_file), "second");
  EXPECT_FALSE(fs::exists(paths.previous));

  // A candidate that cannot be moved in: the old file is put back.
  auto failed = promote_auto_state(paths.candidate, paths);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to promote state " + paths.candidate.string() + " to " +
                                     paths.final_file.string() + ": ",
                                 0),
            0u)
      << failed.error();
  EXPECT_EQ(read_file(paths.final_file), "second");
  EXPECT_FALSE(fs::exists(paths.previous));
}

}  // namespace
}  // namespace corvane::actions
