#include "cli/src/install/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "cli/src/install/browsers_dir.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::install {
namespace {

namespace fs = std::filesystem;
using testing::FixtureRequest;
using testing::FixtureResponse;
using testing::FixtureServer;

struct ZipEntry {
  std::string name;  // a trailing "/" makes a directory
  std::string content;
  std::optional<mode_t> mode;  // Unix mode, S_IFLNK for a symlink whose content is its target
};

// An archive built in memory with libzip.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_keep(buffer);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(archive, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      auto* data = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
    if (e.mode)
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(*e.mode) << 16);
  }
  EXPECT_EQ(zip_close(archive), 0);
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

const std::vector<ZipEntry> kBuild = {
    {"chrome-linux64/", "", std::nullopt},
    {"chrome-linux64/chrome", "#!/bin/sh\n", S_IFREG | 04777},
    {"chrome-linux64/locales/en-US.pak", "pak", S_IFREG | 0644},
    {"chrome-linux64/libfake.so", "elf", S_IFREG | 0755},
};

std::string index_json(std::string_view version, std::string_view archive_url) {
  return fmt::format(R"({{"timestamp":"x","channels":{{"Stable":{{"channel":"Stable","version":"{}",
    "downloads":{{"chrome":[{{"platform":"mac-x64","url":"https://127.0.0.1/mac.zip"}},
                            {{"platform":"linux64","url":"{}"}}]}}}}}}}})",
                     version, archive_url);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-installer-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    settings_.index_url = server_.url("/index.json");
    settings_.allow_loopback_http = true;
    settings_.browsers_dir = root_ / ".corvane" / "browsers";
    serve_index("131.0.1", server_.url("/chrome-linux64.zip"));
    serve_archive(make_zip(kBuild));
  }
  void TearDown() override { fs::remove_all(root_); }

  void serve_index(std::string version, std::string archive_url) {
    server_.route("/index.json", [=](const FixtureRequest&) {
      return FixtureResponse::text(index_json(version, archive_url));
    });
  }
  void serve_archive(std::string bytes) {
    server_.route("/chrome-linux64.zip", [bytes = std::move(bytes)](const FixtureRequest&) {
      FixtureResponse r;
      r.headers = {{"Content-Type", "application/zip"}};
      r.body = bytes;
      return r;
    });
  }
  Result<fs::path> install() {
    out_.str("");
    err_.str("");
    return install_chrome(settings_, out_, err_);
  }
  fs::path build_dir() const { return settings_.browsers_dir / "chrome-131.0.1"; }

  FixtureServer server_;
  fs::path root_;
  InstallSettings settings_;
  std::ostringstream out_, err_;
};

TEST_F(Installer, InstallsTheStableBuildWhereDiscoveryFindsIt) {
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, build_dir());
  EXPECT_EQ(out_.str(), fmt::format("Installing Chrome...\n"
                                    "  Downloading Chrome 131.0.1 for linux64\n"
                                    "  {}\n"
                                    "\u2713 Chrome 131.0.1 installed successfully\n"
                                    "  Location: {}\n",
                                    server_.url("/chrome-linux64.zip"), build_dir().string()));
  // The top directory is stripped; its own entry leaves an empty directory.
  EXPECT_EQ(names_in(build_dir()), (std::vector<std::string>{"chrome", "chrome-linux64", "libfake.so", "locales"}));
  EXPECT_EQ(mode_of(build_dir() / "chrome") & 07777, 0755u);  // setuid and write for others dropped
  EXPECT_EQ(mode_of(build_dir() / "locales/en-US.pak") & 07777, 0644u);
  // Nothing but the build is left in the browsers directory.
  EXPECT_EQ(names_in(settings_.browsers_dir), std::vector<std::string>{"chrome-131.0.1"});

  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", root_.c_str(), 1);
  auto found = cdp::find_chrome();
  if (old_home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
  EXPECT_EQ(found, build_dir() / "chrome");
}

// The levels made under the home directory are private even under an open
// umask: `~/.corvane` also holds the engine's private directories, which
// refuse one the group can write to.
TEST_F(Installer, MakesPrivateLevelsUnderAnOpenUmask) {
  const mode_t before = ::umask(002);
  auto installed = install();
  ::umask(before);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(mode_of(root_ / ".corvane") & 07777, 0700u);
  EXPECT_EQ(mode_of(settings_.browsers_dir) & 07777, 0700u);
}

TEST_F(Installer, AnInstalledBuildIsNotDownloadedAgain) {
  ASSERT_TRUE(install());
  auto again = install();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(out_.str(), "Installing Chrome...\n\u2713 Chrome 131.0.1 is already installed\n");
  EXPECT_EQ(server_.count("/chrome-linux64.zip"), 1u);
}

TEST_F(Installer, ALeftoverBuildWithoutExecutableIsReplaced) {
  fs::create_directories(build_dir() / "stale");
  ASSERT_TRUE(install());
  EXPECT_TRUE(fs::exists(build_dir() / "chrome"));
  EXPECT_FALSE(fs::exists(build_dir() / "stale"));
}

TEST_F(Installer, IndexFailures) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // {} is the index URL, {{}} the server's address
  };
  const std::string good_archive = server_.url("/chrome-linux64.zip");
  const Case cases[] = {
      {404, "nope", "Failed to fetch version info: server returned HTTP 404 Not Found for {}"},
      {503, "busy", "Failed to fetch version info: server returned HTTP 503 Service Unavailable for {}"},
      {200, "{", "Failed to parse version info: "},
      {200, R"({"channels":{"Beta":{}}})", "No Stable channel found in version info"},
      {200, index_json("1/../../x", good_archive), "No version string found"},
      {200, R"({"channels":{"Stable":{"version":"1","downloads":{"chrome":[]}}}})",
       "No download URL found for platform: linux64"},
      {200, index_json("1", "http://example.invalid/chrome.zip"),
       "Refusing download URL (not https on the download host): http://example.invalid/chrome.zip"},
      {200, index_json("1", "https://example.invalid/chrome.zip"),
       "Refusing download URL (not https on the download host): https://example.invalid/chrome.zip"},
  };
  for (const auto& c : cases) {
    server_.route("/index.json", [&](const FixtureRequest&) { return FixtureResponse::text(c.body, c.status); });
    auto installed = install();
    ASSERT_FALSE(installed) << c.body;
    std::string expected = fmt::format(fmt::runtime(c.error), settings_.index_url);
    EXPECT_TRUE(installed.error().starts_with(expected)) << installed.error() << "\nexpected: " << expected;
  }
  EXPECT_EQ(server_.count("/index.json"), std::size(cases));  // fetched once each, no retries
  EXPECT_EQ(server_.count("/chrome-linux64.zip"), 0u);
  EXPECT_FALSE(fs::exists(settings_.browsers_dir));
}

TEST_F(Installer, ArchiveNotFoundEndsAfterOneAttempt) {
  server_.route("/chrome-linux64.zip", [](const FixtureRequest&) { return FixtureResponse::text("no", 404); });
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Download failed: server returned HTTP 404 Not Found for " +
                                   server_.url("/chrome-linux64.zip"));
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(server_.count("/chrome-linux64.zip"), 1u);
  EXPECT_FALSE(fs::exists(build_dir()));
}

TEST_F(Installer, ServerErrorsAreTriedThreeTimes) {
  server_.route("/chrome-linux64.zip", [](const FixtureRequest&) { return FixtureResponse::text("busy", 503); });
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Download failed: server returned HTTP 503 Service Unavailable for " +
                                   server_.url("/chrome-linux64.zip"));
  EXPECT_EQ(err_.str(), "  Retrying download (attempt 2/3)\n  Retrying download (attempt 3/3)\n");
  EXPECT_EQ(server_.count("/chrome-linux64.zip"), 3u);
  EXPECT_FALSE(fs::exists(build_dir()));
}

TEST_F(Installer, ABodyCutShortIsRetried) {
  std::string archive = make_zip(kBuild);
  int calls = 0;
  server_.route("/chrome-linux64.zip", [&](const FixtureRequest&) {
    FixtureResponse r;
    r.body = archive;
    if (++calls == 1) r.cut_after = archive.size() / 2;
    return r;
  });
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_NE(err_.str().find("\n  Retrying download (attempt 2/3)\n"), std::string::npos) << err_.str();
  EXPECT_TRUE(fs::exists(build_dir() / "chrome"));
}

TEST_F(Installer, ATruncatedArchiveLeavesNothingBehind) {
  std::string archive = make_zip(kBuild);
  serve_archive(archive.substr(0, archive.size() - 30));
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Failed to read zip archive: ")) << installed.error();
  EXPECT_EQ(names_in(settings_.browsers_dir), std::vector<std::string>{});
}

TEST_F(Installer, RedirectsOffHttpsAreRefused) {
  server_.route("/chrome-linux64.zip",
                [](const FixtureRequest&) { return FixtureResponse::redirect("http://example.invalid/x.zip"); });
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Download failed: Refusing redirect off https: http://example.invalid/x.zip");
}

TEST_F(Installer, ProgressIsShownEveryFivePercentWhenTheLengthIsKnown) {
  std::string noise(400000, '\0');  // incompressible, so the archive stays this large
  std::uint32_t seed = 1;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  std::string archive = make_zip({{"chrome-linux64/chrome", noise, S_IFREG | 0755}});
  for (bool chunked : {false, true}) {
    server_.route("/chrome-linux64.zip", [&](const FixtureRequest&) {
      FixtureResponse r;
      r.body = archive;
      r.chunked = chunked;
      r.chunk_size = 1000;
      return r;
    });
    std::ostringstream err;
    auto bytes = download_bytes(server_.url("/chrome-linux64.zip"), settings_, err);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, archive);
    if (chunked) {
      EXPECT_EQ(err.str(), "\n");  // no length announced
      continue;
    }
    // "\r  0.1/0.4 MB (16%)" lines, each at least 5 points above the last.
    std::string shown = err.str();
    ASSERT_TRUE(shown.starts_with("\r  0.0/0.4 MB (") && shown.ends_with("%)\n")) << shown;
    std::vector<int> percents;
    for (size_t at = shown.find('('); at != std::string::npos; at = shown.find('(', at + 1))
      percents.push_back(std::atoi(shown.c_str() + at + 1));
    ASSERT_GE(percents.size(), 5u) << shown;
    for (size_t i = 0; i < percents.size(); ++i) EXPECT_GE(percents[i], (i == 0 ? 0 : percents[i - 1]) + 5) << shown;
    EXPECT_LE(percents.back(), 100);
  }
}

TEST(ExtractZip, KeepsEveryEntryInsideTheDirectory) {
  char tmpl[] = "/tmp/corvane-extract-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  fs::path dir = root / "build";
  fs::create_directories(dir);
  std::string archive = make_zip({
      {"../evil", "x", std::nullopt},
      {"/abs-evil", "x", std::nullopt},
      {"chrome-linux64/../../evil2", "x", std::nullopt},
      {"chrome-linux64/chrome", "bin", S_IFREG | 0755},
      {"chrome-linux64/out", "../../outside", S_IFLNK | 0777},  // escapes: skipped
      {"chrome-linux64/lib/up", "..", S_IFLNK | 0777},           // to the build dir: kept
      {"chrome-linux64/lib/me", "../chrome", S_IFLNK | 0777},
      {"chrome-linux64/lib/up/through-link", "x", std::nullopt},  // writes through a link: skipped
  });
  auto done = extract_zip(archive, dir);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(names_in(root), std::vector<std::string>{"build"});
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"chrome", "lib"}));
  EXPECT_EQ(fs::read_symlink(dir / "lib/me"), "../chrome");
  EXPECT_EQ(fs::read_symlink(dir / "lib/up"), "..");
  EXPECT_FALSE(fs::exists(dir / "through-link"));
  fs::remove_all(root);
}

// Each link is checked against the links made before it, whatever its text says.
TEST(ExtractZip, LinksAreFollowedThroughTheTreeAsBuilt) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::vector<std::string> kept;     // links made, below the build directory
    std::vector<std::string> skipped;  // links refused
  };
  const std::vector<Case> cases = {
      // A link to the build directory, then one that climbs past it through the first.
      {{{"chrome-linux64/lib/up", "..", S_IFLNK | 0777}, {"chrome-linux64/lib/esc", "up/..", S_IFLNK | 0777}},
       {"lib/up"},
       {"lib/esc"}},
      // Through a chain of two links.
      {{{"chrome-linux64/a/b/up", "..", S_IFLNK | 0777},
        {"chrome-linux64/a/b/up2", "up/..", S_IFLNK | 0777},
        {"chrome-linux64/a/b/esc", "up2/../..", S_IFLNK | 0777},
        {"chrome-linux64/a/b/in", "up2/b", S_IFLNK | 0777}},
       {"a/b/up", "a/b/up2", "a/b/in"},
       {"a/b/esc"}},
      // A climb past a name that a later link could point anywhere.
      {{{"chrome-linux64/later", "x/..", S_IFLNK | 0777}, {"chrome-linux64/x", ".", S_IFLNK | 0777}},
       {"x"},
       {"later"}},
      // A link to itself through another ends at the hop limit.
      {{{"chrome-linux64/d/l1", "l2", S_IFLNK | 0777},
        {"chrome-linux64/d/l2", "l1", S_IFLNK | 0777},
        {"chrome-linux64/d/l3", "l1/..", S_IFLNK | 0777}},
       {"d/l1", "d/l2"},
       {"d/l3"}},
      // Framework links: dangling when made, inside when filled.
      {{{"chrome-mac/F.framework/Versions/Current", "A", S_IFLNK | 0777},
        {"chrome-mac/F.framework/Resources", "Versions/Current/Resources", S_IFLNK | 0777},
        {"chrome-mac/F.framework/Versions/A/Resources/r", "x", std::nullopt}},
       {"F.framework/Versions/Current", "F.framework/Resources"},
       {}},
  };
  for (const auto& c : cases) {
    char tmpl[] = "/tmp/corvane-extract-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    fs::path dir = root / "build";
    fs::create_directories(dir);
    auto done = extract_zip(make_zip(c.entries), dir);
    ASSERT_TRUE(done) << done.error();
    for (const auto& link : c.kept) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    for (const auto& link : c.skipped) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / link))) << link;
    fs::remove_all(root);
  }
}

// The exiting entry, in a child process: texts on the standard streams and
// the exit status.
class RunInstall : public Installer {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Installer::SetUp();
    setenv("HOME", root_.c_str(), 1);
    setenv("CORVANE_INSTALL_INDEX_URL", settings_.index_url.c_str(), 1);
    unsetenv("CORVANE_COLOR");
    unsetenv("NO_COLOR");
  }
  // The child exits inside the test body, before TearDown: it removes its own
  // folder first.
  [[noreturn]] void exit_with(int status) {
    fs::remove_all(root_);
    std::exit(status);
  }
};

TEST_F(RunInstall, ExitsWithStatusOneAndTheErrorLine) {
  server_.route("/index.json", [](const FixtureRequest&) { return FixtureResponse::text("no", 404); });
  EXPECT_EXIT(exit_with(run_install() ? 0 : 1), ::testing::ExitedWithCode(1),
              "^\u2717 Failed to fetch version info: server returned HTTP 404 Not Found for "
              "http://127\\.0\\.0\\.1:[0-9]+/index\\.json\n$");
}

TEST_F(RunInstall, ReturnsNormallyOnSuccess) {
  EXPECT_EXIT(
      {
        bool installed = run_install();
        exit_with(installed && fs::exists(fs::path(std::getenv("HOME")) / ".corvane/browsers/chrome-131.0.1/chrome")
                      ? 0
                      : 2);
      },
      ::testing::ExitedWithCode(0), "^\r  0\\.0/0\\.0 MB \\(100%\\)\n$");  // standard error: progress only
}

}  // namespace
}  // namespace corvane::install
