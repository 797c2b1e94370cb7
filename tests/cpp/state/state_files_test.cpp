// State files: the encrypted form, reading by name with the ".enc" fallback,
// which names count, and where the sessions directory lies.

#include <sys/stat.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "cli/src/native/state/state_files.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::state {
namespace {

using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;

constexpr const char* kEmptyDocument = R"({"cookies":[],"origins":[]})";

TEST(StateEncryption, SealsWithAFreshNonceAndOpensOnlyUnderItsKey) {
  for (std::string key : {"secret", ""}) {  // an empty value is a key like any other
    auto first = encrypt_data(kEmptyDocument, key);
    auto second = encrypt_data(kEmptyDocument, key);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), std::string_view(kEmptyDocument).size() + 28);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(decrypt_data(*first, key).value_or("?"), kEmptyDocument);
    EXPECT_EQ(decrypt_data(*second, key).value_or("?"), kEmptyDocument);
    auto other = decrypt_data(*first, key + "x");
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().starts_with("Decryption failed: ")) << other.error();
  }
}

TEST(StateEncryption, RefusesShortAndDamagedData) {
  auto sealed = encrypt_data("x", "k");
  ASSERT_TRUE(sealed);
  std::string damaged = *sealed;
  damaged[13] ^= 1;
  struct Case {
    std::string data;
    std::string error;
  } cases[] = {
      {std::string(12, 'a'), "Ciphertext too short"},
      {"", "Ciphertext too short"},
      {std::string(13, 'a'), "Decryption failed: authentication failed"},  // no room for a tag
      {sealed->substr(0, sealed->size() - 1), "Decryption failed: authentication failed"},
      {damaged, "Decryption failed: authentication failed"},
  };
  for (const auto& c : cases) {
    auto opened = decrypt_data(c.data, "k");
    ASSERT_FALSE(opened) << c.data.size();
    EXPECT_EQ(opened.error(), c.error);
  }
}

TEST(StateFileNames, CountOnlyTheFourSuffixes) {
  struct Case {
    const char* path;
    bool state;
    bool encrypted;
  } cases[] = {{"a.json", true, false},          {"a.json.enc", true, true},
               {"a.json.previous", true, false}, {"a.json.enc.previous", true, true},
               {"/d/x.json", true, false},       {"a.JSON", false, false},
               {"a.json.tmp", false, false},     {"a.enc", false, false},
               {"dir/", false, false},           {"", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_state_file(c.path), c.state) << c.path;
    EXPECT_EQ(is_encrypted_state_path(c.path), c.encrypted) << c.path;
  }
}

TEST(StateFileNames, EachKeyAndSessionHaveANameOfTheirOwn) {
  struct Case {
    const char* key;
    const char* session;
    const char* stem;
    const char* earlier;  // empty: the name did not change
  } cases[] = {
      // Names no other pair gives stay as they were.
      {"default", "default", "default-default", ""},
      {"work", "default", "work-default", ""},
      {"w_x", "s", "w_x-s", ""},
      {"work", "my.session", "work-my.session", ""},
      {"-", "s", "--s", ""},
      {"\xC3\xA9", "s", "\xC3\xA9-s", ""},
      // Names that met: a "-" that may end the key or belong to it.
      {"a-b", "c", "a~b.c", "a-b-c"},
      {"a", "b-c", "a.b-c", "a-b-c"},
      {"a-b-c", "d", "a~b~c.d", "a-b-c-d"},
      {"a-b", "c-d", "a~b.c-d", "a-b-c-d"},
      {"a", "b-c-d", "a.b-c-d", "a-b-c-d"},
      {"work-x", "default", "work~x.default", "work-x-default"},
      {"work", "x-default", "work.x-default", "work-x-default"},
      {"work", "agent-1", "work.agent-1", "work-agent-1"},
      {"a-", "b", "a~.b", "a--b"},
      {"a", "-b", "a.-b", "a--b"},
      {"\xC3\xA9-x", "s", "\xC3\xA9~x.s", "\xC3\xA9-x-s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_file_stem(c.key, c.session), c.stem) << c.key << " " << c.session;
    const std::optional<std::string> earlier = *c.earlier ? std::optional<std::string>(c.earlier) : std::nullopt;
    EXPECT_EQ(earlier_state_file_stem(c.key, c.session), earlier) << c.key << " " << c.session;
    EXPECT_EQ(state_file_key(c.stem), std::optional<std::string>(c.key)) << c.stem;
    if (earlier) {
      EXPECT_EQ(state_file_key(*earlier), std::nullopt) << *earlier;
    }
  }
  // Other names tell no key.
  for (const char* stem : {"notes", "a b-s", "a~-b.c", ".s", "~x", "a b.c"})
    EXPECT_EQ(state_file_key(stem), std::nullopt) << stem;

  // Every pair of these keys and sessions: no two share a name, no name is
  // another pair's earlier one, and each name tells its key.
  const char* keys[] = {"a", "a-b", "a-b-c", "a-", "-", "-a", "a--b", "work", "work-x", "x", "x-y", "w_x", "\xC3\xA9",
                        "\xC3\xA9-x"};
  const char* sessions[] = {"c", "b-c", "b-c-d", "c-d", "d", "default", "x-default", "-b", "b", "y.z", "z", ".",
                            "a b", "~", "x~y.z", "s.t-u", "\xC3\xA9-x", "agent-1", "-", "--", "b.c", "a~b.c"};
  std::map<std::string, std::string> owner;
  std::set<std::string> earlier_names;
  for (const char* key : keys)
    for (const char* session : sessions) {
      const std::string pair = std::string(key) + " | " + session;
      const std::string stem = state_file_stem(key, session);
      auto [at, fresh] = owner.emplace(stem, pair);
      EXPECT_TRUE(fresh) << stem << " of " << pair << " and of " << at->second;
      EXPECT_EQ(state_file_key(stem), std::optional<std::string>(key)) << stem << " of " << pair;
      if (auto earlier = earlier_state_file_stem(key, session)) earlier_names.insert(*earlier);
    }
  for (const auto& name : earlier_names) EXPECT_FALSE(owner.contains(name)) << name << " of " << owner[name];
}

class StateFileReading : public ::testing::Test {
 protected:
  ScopedEnv env{"CORVANE_ENCRYPTION_KEY", std::nullopt};
  ScratchDir dir;

  std::string path(const char* name) { return (dir / name).string(); }
  void seal(const char* name, std::string_view text, std::string_view key) {
    dir.write(name, encrypt_data(text, key).value());
  }
};

TEST_F(StateFileReading, ReadsByTheNameAndFallsBackToTheEncryptedSibling) {
  seal("a.json.enc", kEmptyDocument, "k");
  dir.write("plain.json", kEmptyDocument);
  dir.write("fake.json.enc", kEmptyDocument);  // plain text under an encrypted name

  auto without_key = read_state_json(path("fake.json.enc"));
  ASSERT_FALSE(without_key);
  EXPECT_EQ(without_key.error(), "Encrypted state file requires CORVANE_ENCRYPTION_KEY");
  auto missing = read_state_json(path("a.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read state from " + path("a.json") + ": No such file or directory");

  env.set("CORVANE_ENCRYPTION_KEY", "k");
  EXPECT_EQ(read_state_json(path("a.json")).value_or("?"), kEmptyDocument);      // a.json falls back to a.json.enc
  EXPECT_EQ(read_state_json(path("a.json.enc")).value_or("?"), kEmptyDocument);
  EXPECT_EQ(read_state_json(path("plain.json")).value_or("?"), kEmptyDocument);  // plain stays plain with a key
  auto neither = read_state_json(path("none.json"));
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error(), "Failed to read state from " + path("none.json") + ": No such file or directory");

  env.set("CORVANE_ENCRYPTION_KEY", "other");
  auto wrong = read_state_json(path("a.json.enc"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Decryption failed: ")) << wrong.error();
}

TEST_F(StateFileReading, ValidationNamesTheReaderText) {
  dir.write("good.json", kEmptyDocument);
  dir.write("bad.json", R"({"origins":[]})");
  dir.write("binary.json", std::string("{\"cookies\":[\"\xff\"]}"));
  EXPECT_TRUE(validate_state_file(path("good.json")));
  auto bad = validate_state_file(path("bad.json"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid state file: missing field `cookies` at line 1 column 14");
  auto binary = validate_state_file(path("binary.json"));
  ASSERT_FALSE(binary);
  EXPECT_TRUE(binary.error().starts_with("Failed to read state from ")) << binary.error();
}

TEST_F(StateFileReading, WritesNewFilesPrivately) {
  ASSERT_TRUE(write_state_file(path("s.json"), kEmptyDocument));
  struct stat st {};
  ASSERT_EQ(::stat(path("s.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SessionsDirectory, FollowsTheNamespaceAndTheHome) {
  ScratchDir home;
  ScopedEnv env("HOME", home.path().string());
  const auto base = home.path() / ".corvane";
  EXPECT_EQ(get_sessions_dir_for_namespace(std::nullopt), base / "sessions");
  EXPECT_EQ(get_sessions_dir_for_namespace("My Team!"), base / "namespaces" / "my-team" / "state" / "sessions");
  EXPECT_EQ(get_sessions_dir_for_namespace("!!!"), base / "sessions");

  auto made = ensure_sessions_dir_for_namespace("My Team!");
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  for (auto level = *made; level != home.path(); level = level.parent_path()) {
    ASSERT_EQ(::lstat(level.c_str(), &st), 0) << level;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
}

}  // namespace
}  // namespace corvane::state
