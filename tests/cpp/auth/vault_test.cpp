// The credential vault on its files: names, the key and its file, the
// profile file's format, and what loads and what fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "cli/src/native/auth/credentials.hpp"
#include "cli/src/native/auth/key.hpp"
#include "cli/src/native/auth/vault.hpp"
#include "cli/src/util/base64.hpp"
#include "cli/src/util/json.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::auth {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::read_file;

// The same 16 bytes twice, 00 to ff in steps of 0x11, so single bytes of the parsed key are easy
// to predict.
const std::string kHexKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Equally well formed but different, for the cases where a file was sealed with one key and is
// opened with another.
const std::string kOtherHexKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Returns the permission bits of the path itself: lstat does not follow a link. If the call fails,
// the zeroed struct gives 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Leaves the optional selectors unset. Tests search files and messages for parts of this password,
// so it must not occur there by chance.
AuthProfile sample(std::string name = "site") {
  return {.name = std::move(name), .url = "https://example.test/login", .username = "ada", .password = "s3cret!"};
}

// A fresh home with no key configured.
class VaultTest : public ::testing::Test {
 protected:
  ScratchDir home;
  ScopedEnv env;
  // Pointing HOME at a scratch directory keeps the tests away from the user's own vault, and
  // removing the variable keeps a key from the outer environment from deciding the results.
  void SetUp() override { env.set("HOME", home.path().string()).unset(kEncryptionKeyVariable); }
  fs::path base() const { return home / ".corvane"; }
  fs::path key_file() const { return base() / ".encryption-key"; }
};

TEST(ProfileNames, FollowTheNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The accented letter is two bytes outside ASCII, which shows that only ASCII letters count.
  const Case cases[] = {{"Work_site-2", true}, {"a", true},       {"", false},          {"a.b", false},
                        {"a/b", false},        {"a b", false},    {"caf\xC3\xA9", false}, {"..", false}};
  for (const auto& c : cases) {
    auto result = validate_profile_name(c.name);
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(result.error(), "Invalid profile name '" + c.name + "'. Must match /^[a-zA-Z0-9_-]+$/");
    }
  }
}

TEST(KeyText, IsSixtyFourHexDigitsWithSpaceAround) {
  std::string upper = kHexKey;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool valid;
  };
  // White space is dropped at the ends only. The cases have 63 and 65 digits, then 64 characters
  // with a "g" among them, then 64 with a space in the middle (32 + 1 + 31), so neither the length
  // nor the digit check alone would be enough.
  const Case cases[] = {{kHexKey, true},
                        {" " + upper + "\n", true},
                        {"\xC2\xA0" + kHexKey + "\xE3\x80\x80", true},  // Unicode white space
                        {kHexKey.substr(1), false},
                        {kHexKey + "0", false},
                        {kHexKey.substr(1) + "g", false},
                        {kHexKey.substr(0, 32) + " " + kHexKey.substr(33), false},
                        {"", false}};
  for (const auto& c : cases) {
    auto key = parse_key_hex(c.text);
    EXPECT_EQ(key.has_value(), c.valid) << c.text;
    // Bytes 1 and 31 show that two digits make one byte and that the order is kept: digits 3 and 4
    // are "11", the last two are "ff".
    if (key) {
      EXPECT_EQ((*key)[1], 0x11);
      EXPECT_EQ((*key)[31], 0xff);
    }
  }
}

TEST_F(VaultTest, TheVariableDecidesAloneWhenSet) {
  // A valid key file is there, yet a set variable is the only source.
  fs::create_directories(base());
  // The file holds a different valid key, so falling back to it would show up as a wrong key or as
  // a missing error.
  std::ofstream(key_file()) << kOtherHexKey << "\n";
  const std::string malformed =
      "CORVANE_ENCRYPTION_KEY should be a 64-character hex string (256 bits) for login profiles: state files take a "
      "passphrase and are encrypted with this one, login profiles are not. Generate one with: openssl rand -hex 32";
  struct Case {
    std::string value;
    std::string error;  // empty: the variable's key
  };
  const std::string empty =
      "CORVANE_ENCRYPTION_KEY is empty. Set it to a 64-character hex string (256 bits) for login profiles, generated "
      "with: openssl rand -hex 32, or unset it to use the key file.";
  // Cutting two digits or adding two keeps whole bytes, 31 and 33 of them, so the exact length is
  // checked and not just that digits pair up.
  const Case cases[] = {{" " + kHexKey + "\n", ""}, {"", empty}, {kHexKey.substr(2), malformed},
                        {kHexKey + "00", malformed}, {"a passphrase", malformed}};
  for (const auto& c : cases) {
    env.set(kEncryptionKeyVariable, c.value);
    auto key = get_encryption_key();
    // The variant that may create a key has to agree with the plain lookup here, in its errors
    // too: a malformed variable must not lead to a newly generated key.
    auto ensured = ensure_encryption_key();
    if (c.error.empty()) {
      ASSERT_TRUE(key) << key.error();
      EXPECT_EQ(*key, *parse_key_hex(kHexKey));
      EXPECT_EQ(ensured, key);
    } else {
      EXPECT_EQ(key.error(), c.error) << c.value;
      EXPECT_EQ(ensured.error(), c.error);
    }
  }
  // None of the cases may have rewritten the key file.
  EXPECT_EQ(read_file(key_file()), kOtherHexKey + "\n");
}

// Temporaries that killed saves left hold whole profiles: a save removes
// those whose process is gone, not a running save's.
TEST_F(VaultTest, ASaveRemovesTheTemporariesOfGoneSaves) {
  // A child that exits at once yields a process id that is known to have ended. Without the wait
  // it would stay a zombie, whose id still counts as existing.
  const pid_t gone = ::fork();
  // Uses _exit so that the child does not run the test program's exit handlers or flush buffers
  // copied from the parent.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path dead = get_profile_path("site").string() + fmt::format(".tmp.{}", gone);
  // Belongs to a profile that is not being saved, so the clean-up has to cover the whole directory
  // and not just the saved name.
  const fs::path other_dead = get_profile_path("other").string() + fmt::format(".tmp.{}", gone);
  // The parent process stands in for another running save: its id is in use during the test and
  // differs from this process's own.
  const fs::path live = get_profile_path("busy").string() + fmt::format(".tmp.{}", ::getppid());
  for (const auto& path : {dead, other_dead, live}) {
    // Nothing has been saved yet, so the directory must be made by hand or the streams below would
    // silently fail to open.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "{\"password\": \"in the clear\"}";
  }
  ASSERT_TRUE(save_profile(sample()));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(other_dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(load_profile("site"));
}

TEST_F(VaultTest, FirstSaveCreatesThePrivateKeyFileAndSaysSoOnce) {
  ::testing::internal::CaptureStderr();
  // With neither variable nor key file, the save has to generate a key, and the notice goes to
  // stderr.
  ASSERT_TRUE(save_profile(sample()));
  const std::string first = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "[corvane] Auto-generated encryption key at " + key_file().string() +
                       " -- back up this file or set CORVANE_ENCRYPTION_KEY\n");

  const std::string key_text = read_file(key_file());
  // 64 digits and the final newline. The search below gives 64, the newline's index, so all the
  // digits before it are lower-case hexadecimal.
  ASSERT_EQ(key_text.size(), 65u);
  EXPECT_EQ(key_text.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_EQ(key_text.back(), '\n');
  // The key and the profile are readable by the owner alone, and both directories can be entered
  // by the owner alone.
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(base()), 0700u);
  EXPECT_EQ(mode_of(base() / "auth"), 0700u);
  EXPECT_EQ(mode_of(get_profile_path("site")), 0600u);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_profile(sample("other")));
  // The second save finds the key file, so it neither prints the notice nor replaces the key. A
  // new key would make the first profile unreadable.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(key_file()), key_text);
  auto loaded = load_profile("other");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->password, "s3cret!");
}

TEST_F(VaultTest, ProfileFileIsThePrettyPayloadAndNeverThePassword) {
  env.set(kEncryptionKeyVariable, kHexKey);
  AuthProfile profile = sample();
  profile.submitSelector = "#go";
  ASSERT_TRUE(save_profile(profile));
  const std::string first = read_file(get_profile_path("site"));
  // The user name is looked for as well as the password: the whole profile is sealed, not just one
  // field.
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  EXPECT_EQ(first.find("ada"), std::string::npos);

  auto parsed = json::parse(first);
  ASSERT_TRUE(parsed);
  std::string keys;
  for (const auto& [key, value] : parsed->items()) keys += (keys.empty() ? "" : ",") + key;
  EXPECT_EQ(keys, "authTag,data,encrypted,iv,version");
  const std::string iv = (*parsed)["iv"], tag = (*parsed)["authTag"];
  // Base64 turns each 3 bytes into 4 characters: 12 bytes of iv give 16, and 16 bytes of tag give
  // 24 with padding.
  EXPECT_EQ(iv.size(), 16u);
  EXPECT_EQ(tag.size(), 24u);
  // Comparing the full text also pins the key order, the two-space indent and the lack of a final
  // newline.
  EXPECT_EQ(first, "{\n  \"authTag\": \"" + tag + "\",\n  \"data\": \"" + (*parsed)["data"].get<std::string>() +
                       "\",\n  \"encrypted\": true,\n  \"iv\": \"" + iv + "\",\n  \"version\": 1\n}");

  // The sealed text is the profile's compact JSON in field order.
  auto opened = decrypt_profile(*json::from_text<EncryptedPayload>(first), *parse_key_hex(kHexKey));
  ASSERT_TRUE(opened) << opened.error();
  // Unset selectors are left out of the sealed text instead of being written as null; only the one
  // set above appears.
  EXPECT_EQ(write_profile(*opened),
            R"({"name":"site","url":"https://example.test/login","username":"ada","password":"s3cret!",)"
            R"("submitSelector":"#go"})");

  // Saving the same profile under the same key must still change all three fields, because each
  // save uses a new iv.
  ASSERT_TRUE(save_profile(profile));
  auto second = json::parse(read_file(get_profile_path("site")));
  EXPECT_NE((*second)["iv"], (*parsed)["iv"]);
  EXPECT_NE((*second)["authTag"], (*parsed)["authTag"]);
  EXPECT_NE((*second)["data"], (*parsed)["data"]);
}

TEST_F(VaultTest, LoadingJudgesTheFileAsWritten) {
  env.set(kEncryptionKeyVariable, kHexKey);
  ASSERT_TRUE(save_profile(sample()));
  const Json good = *json::parse(read_file(get_profile_path("site")));
  // Each variant starts from a copy of the good payload, so the changes do not add up from case to
  // case.
  auto variant = [&](auto change) {
    Json payload = good;
    change(payload);
    return payload.dump(2);
  };
  std::string flipped_tag = good["authTag"];
  // Swapping one base64 letter for another keeps the text decodable, so the failure has to come
  // from checking the tag and not from decoding it.
  flipped_tag[0] = flipped_tag[0] == 'A' ? 'B' : 'A';

  struct Case {
    std::string label;
    std::string text;
    std::string outcome;  // "ok" or the message's beginning
  };
  // The version and the encrypted mark must be present with a fitting type, but their values are
  // not judged: version 2 loads, while 4294967296, one past 32 bits, does not. Each decoding error
  // names its own field. Text that fits neither form gets one common message, and bytes that are
  // not UTF-8 get another.
  const Case cases[] = {
      {"version 2", variant([](Json& p) { p["version"] = 2; }), "ok"},
      {"not marked encrypted", variant([](Json& p) { p["encrypted"] = false; }), "ok"},
      {"extra key", variant([](Json& p) { p["note"] = "x"; }), "ok"},
      {"plain profile", R"({"name":"p","url":"","username":"u","password":"pw","usernameSelector":null})", "ok"},
      {"altered tag", variant([&](Json& p) { p["authTag"] = flipped_tag; }), "Decryption failed: "},
      {"short tag", variant([&](Json& p) { p["authTag"] = util::encode_base64("12345678"); }), "Decryption failed: "},
      {"iv of 8 bytes", variant([](Json& p) { p["iv"] = util::encode_base64("12345678"); }), "Invalid iv length: "},
      {"iv unpadded", variant([](Json& p) { p["iv"] = "AAAAAAAAAAAAAAA"; }), "Invalid base64 iv: "},
      {"tag not base64", variant([](Json& p) { p["authTag"] = "!!!!"; }), "Invalid base64 authTag: "},
      {"data not base64", variant([](Json& p) { p["data"] = "A"; }), "Invalid base64 data: "},
      {"no version", variant([](Json& p) { p.erase("version"); }),
       "Profile is not a valid encrypted or unencrypted payload"},
      {"version past 32 bits", variant([](Json& p) { p["version"] = 4294967296ull; }),
       "Profile is not a valid encrypted or unencrypted payload"},
      {"text after the object", good.dump(2) + " x", "Profile is not a valid encrypted or unencrypted payload"},
      {"empty", "", "Profile is not a valid encrypted or unencrypted payload"},
      {"binary", std::string("\xFF\xFE\x00\x01", 4),
       "Profile is not valid UTF-8 -- it may use an older incompatible binary format"},
  };
  for (const auto& c : cases) {
    // Truncation removes the previous case's text, and the temporary stream closes at the end of
    // the statement, so the bytes are on file before the load.
    std::ofstream(get_profile_path("case"), std::ios::binary | std::ios::trunc) << c.text;
    auto loaded = load_profile("case");
    if (c.outcome == "ok") {
      EXPECT_TRUE(loaded) << c.label << ": " << loaded.error();
    } else {
      ASSERT_FALSE(loaded) << c.label;
      // A reverse search from position 0 can match only at the start, so this tests for a prefix;
      // the rest of the message is left open.
      EXPECT_EQ(loaded.error().rfind(c.outcome, 0), 0u) << c.label << ": " << loaded.error();
      // An error message must not quote any of the profile's secret content.
      EXPECT_EQ(loaded.error().find("s3cret"), std::string::npos);
    }
  }
  std::ofstream(get_profile_path("case"), std::ios::trunc)
      << R"({"name":"p","url":"","username":"u","password":"pw","usernameSelector":null})";
  // A null selector in a plain profile reads as absent, not as an empty string.
  EXPECT_FALSE(load_profile("case")->usernameSelector.has_value());

  // Another key: the file cannot be opened.
  env.set(kEncryptionKeyVariable, kOtherHexKey);
  EXPECT_EQ(load_profile("site").error().rfind("Decryption failed: ", 0), 0u);
}

TEST_F(VaultTest, ABadKeyFileFailsBothWaysAndStays) {
  fs::create_directories(base());
  std::ofstream(key_file()) << "not a key\n";
  const std::string message = "Invalid encryption key in " + key_file().string() + ". Expected 64-character hex string.";
  // The save must report the broken key file instead of generating a new key over it, which would
  // lose whatever the old text could still be recovered to.
  EXPECT_EQ(save_profile(sample()).error(), message);
  // The profile is looked up before the key, so a missing profile is reported as missing even
  // while the key file is bad.
  EXPECT_EQ(load_profile("site").error(), "Auth profile 'site' not found");
  // The empty fields are enough for the text to be taken as a sealed payload. The key error comes
  // first, before the iv or tag is examined.
  std::ofstream(get_profile_path("site")) << R"({"authTag":"","data":"","encrypted":true,"iv":"","version":1})";
  EXPECT_EQ(load_profile("site").error(), message);
  EXPECT_EQ(read_file(key_file()), "not a key\n");
}

TEST_F(VaultTest, LoadingWithoutAnyKeyCreatesNothing) {
  // Saving with the variable set leaves no key file behind, so once it is unset there is no key at
  // all.
  env.set(kEncryptionKeyVariable, kHexKey);
  ASSERT_TRUE(save_profile(sample()));
  env.unset(kEncryptionKeyVariable);
  EXPECT_EQ(load_profile("site").error(), "Encryption key required. Set CORVANE_ENCRYPTION_KEY or ensure " +
                                              key_file().string() + " exists.");
  // Only saving may generate a key. One made while loading could not open the existing profile and
  // would hide the real cause.
  EXPECT_FALSE(fs::exists(key_file()));
  // The listing shows the profile as an entry it could not open.
  EXPECT_EQ(credentials_list(), (Json{{"profiles", {{{"error", "Failed to decrypt"}, {"name", "site"}}}}}));
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(VaultTest, RefusesDirectoriesAndKeyFilesThatAreNotOurs) {
  ScratchDir elsewhere;
  // A base directory that is a link.
  fs::create_directory_symlink(elsewhere.path(), base());
  auto saved = save_profile(sample());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Failed to create auth dir: ", 0), 0u) << saved.error();
  EXPECT_NE(saved.error().find("symbolic link"), std::string::npos);
  // Removes the link itself, not the directory that it points to.
  fs::remove(base());

  // A key file that is a link is neither read nor replaced.
  fs::create_directories(base() / "auth");
  // Both directories get owner-only modes, so the link in place of the key file is the one
  // remaining reason to refuse.
  fs::permissions(base(), fs::perms::owner_all);
  fs::permissions(base() / "auth", fs::perms::owner_all);
  // The planted key is valid, so a refusal can come only from the link and not from the content.
  std::ofstream(elsewhere / "planted") << kHexKey << "\n";
  fs::create_symlink(elsewhere / "planted", key_file());
  saved = save_profile(sample());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Failed to read encryption key file: ", 0), 0u) << saved.error();
  fs::remove(key_file());
  // This link points nowhere. A check that follows links would report no key file, and creating
  // one would then write through the link to a place outside the vault.
  fs::create_symlink(elsewhere / "missing", key_file());
  saved = save_profile(sample());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Failed to read encryption key file: ", 0), 0u) << saved.error();
  EXPECT_FALSE(fs::exists(elsewhere / "missing"));
}

TEST_F(VaultTest, TheListingShowsEveryJsonFileInTheAuthDirectory) {
  env.set(kEncryptionKeyVariable, kHexKey);
  ASSERT_TRUE(save_profile(sample("good")));
  ASSERT_TRUE(credentials_set("plain", "u", "", std::nullopt));
  std::ofstream(get_profile_path("binary"), std::ios::binary) << std::string("\x80\x81", 2);
  // A directory with a profile's name is listed as an entry that failed to open; it does not stop
  // the listing.
  fs::create_directory(get_profile_path("folder"));
  // Neither of these two files is listed: one has another extension, the other has no name before
  // it.
  std::ofstream(get_auth_dir() / "notes.txt") << "x";
  std::ofstream(get_auth_dir() / ".json") << "x";
  // The key is switched for one save and then switched back, so the listing meets a profile that
  // the current key cannot open.
  env.set(kEncryptionKeyVariable, kOtherHexKey);
  ASSERT_TRUE(save_profile(sample("other_key")));
  env.set(kEncryptionKeyVariable, kHexKey);

  std::map<std::string, Json> by_name;
  const Json listed = credentials_list();
  // Keyed by name, so the checks do not depend on the order of the listing.
  for (const auto& entry : listed["profiles"]) by_name[entry["name"]] = entry;
  const Json failed = "Failed to decrypt";
  // The five are good, plain, binary, folder and other_key.
  EXPECT_EQ(by_name.size(), 5u);
  EXPECT_EQ(by_name["good"], (Json{{"name", "good"}, {"url", "https://example.test/login"}, {"username", "ada"}}));
  EXPECT_EQ(by_name["plain"], (Json{{"name", "plain"}, {"url", ""}, {"username", "u"}}));
  for (const char* name : {"binary", "folder", "other_key"}) EXPECT_EQ(by_name[name]["error"], failed) << name;

  // Showing never carries the password; deleting takes one file.
  EXPECT_EQ(credentials_get("plain"),
            (Json{{"hasPassword", true}, {"name", "plain"}, {"url", ""}, {"username", "u"}}));
  // Here the unset selectors appear as null, unlike in the sealed text, and the password is not
  // mentioned at all.
  EXPECT_EQ(auth_show("plain")->dump(),
            R"({"profile":{"name":"plain","passwordSelector":null,"submitSelector":null,"url":"","username":"u",)"
            R"("usernameSelector":null}})");
  EXPECT_EQ(credentials_delete("good"), (Json{{"deleted", "good"}}));
  // Deleting a second time is an error, so a caller can tell whether a profile was really removed.
  EXPECT_EQ(credentials_delete("good").error(), "Auth profile 'good' not found");
  // The name rule refuses this before it is used as a path, which would lead out of the auth
  // directory.
  EXPECT_EQ(credentials_delete("../x").error(), "Invalid profile name '../x'. Must match /^[a-zA-Z0-9_-]+$/");
  EXPECT_TRUE(fs::exists(get_profile_path("plain")));
}

TEST(CredentialsWithoutADirectory, ListEmptyAndCreateNothingOnBadNames) {
  ScratchDir home;
  ScopedEnv env;
  // This test does not use the fixture, so it has to redirect HOME and clear the key variable
  // itself.
  env.set("HOME", home.path().string()).unset(kEncryptionKeyVariable);
  EXPECT_EQ(credentials_list(), (Json{{"profiles", Json::array()}}));
  EXPECT_EQ(auth_save("a/b", "", "u", "p", {}).error(), "Invalid profile name 'a/b'. Must match /^[a-zA-Z0-9_-]+$/");
  EXPECT_EQ(credentials_get("missing").error(), "Auth profile 'missing' not found");
  // Checked after all three calls: listing, a save refused for its name and a failed lookup must
  // each leave the home directory untouched.
  EXPECT_FALSE(fs::exists(home / ".corvane"));
}

}  // namespace
}  // namespace corvane::auth
