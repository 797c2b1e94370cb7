/*
 * Checks the code that prepares private output directories and writes output files, using real
 * files in scratch folders. The tests plant a state on disk (a link, a FIFO, an open mode, a full
 * disk, a dead writer's leftover), make the call, then compare the error text and what is left on
 * disk. Whole writes through write_file and piecewise ones through OutputFile are held to the same
 * outcome: an old file stays intact until its replacement is finished. The umask belongs to the
 * whole process, so the tests that change it put it back before their first assertion can return.
 */
#include "cli/src/connection/output_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::ScratchDir;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const fs::path& path) {
  // The struct starts zeroed, so a path that lstat cannot read gives mode 0 and fails a comparison
  // with 0700 or 0600. Since lstat does not follow links, a link in place of a directory would
  // show its own mode.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // The mask keeps the set-id and sticky bits along with the permissions: a directory of mode
  // 02700 would not pass for 0700.
  return st.st_mode & 07777;
}

TEST(OutputDir, PrivateLevelsUnderHome) {
  ScratchDir home;
  // HOME points into the scratch folder, so the default location under the home directory is built
  // there and not in the real one.
  ScopedEnv env("HOME", home.path().string());
  auto dir = ensure_output_dir("screenshots");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home / ".corvane/tmp/screenshots");
  // Every level is checked, not just the last: a private folder below a parent that others can
  // write to could still be renamed or replaced by them.
  for (const char* level : {".corvane", ".corvane/tmp", ".corvane/tmp/screenshots"})
    EXPECT_EQ(mode_of(home / level), 0700u) << level;
  EXPECT_TRUE(ensure_output_dir("screenshots"));  // again: the same checks pass
}

TEST(OutputDir, RefusesLinksAndSharedDirectories) {
  ScratchDir base;
  fs::create_directory(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "linked");
  fs::create_directory(base / "open");
  ::chmod((base / "open").c_str(), 0777);
  base.write("file");
  // Each base already exists in a form that must be refused, and the error must contain the given
  // text. The "open" row also fixes the advice: the mode is printed in octal, as chmod takes it,
  // with the full path to run it on.
  const struct {
    const char* base;
    std::string message;
  } cases[] = {
      {"linked", "is a symbolic link"},
      {"open", fmt::format("can be written by other users (mode 777); run chmod 700 {}", (base / "open").string())},
      {"file", "is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto dir = ensure_private_dirs(base / c.base, {"shots"});
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().find(c.message), std::string::npos) << dir.error();
    // The check follows links, so for "linked" it looks inside "elsewhere": it shows that nothing
    // was made through the link before the refusal.
    EXPECT_FALSE(fs::exists(base / c.base / "shots"));
  }
}

TEST(OutputDir, NewFilesNeverReplaceOrFollow) {
  ScratchDir dir;
  // The stem and extension give the name tried first. When it is taken, a number goes between
  // them, starting at 2: shot-1.png, then shot-1-2.png, then shot-1-3.png.
  auto first = write_new_file(dir.path(), "shot-1", "png", "one");
  auto second = write_new_file(dir.path(), "shot-1", "png", "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, dir / "shot-1.png");
  EXPECT_EQ(*second, dir / "shot-1-2.png");
  EXPECT_EQ(read(*first), "one");
  EXPECT_EQ(read(*second), "two");

  // A link planted under the next name is passed over, its target untouched.
  dir.write("target", "keep");
  // The link takes the number 3, so the next write has to end up at shot-1-4.png. A writer that
  // opened the link would have put "three" into "target".
  fs::create_symlink(dir / "target", dir / "shot-1-3.png");
  auto third = write_new_file(dir.path(), "shot-1", "png", "three");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, dir / "shot-1-4.png");
  EXPECT_EQ(read(dir / "target"), "keep");

  EXPECT_EQ(mode_of(*first), 0600u);

  // The folder is not made on demand. The error is the bare system text with no path in front,
  // unlike the one from make_private_levels.
  auto missing = write_new_file(dir / "absent", "x", "png", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Levels made for the browsers (`~/.corvane/browsers`) are private whatever
// the umask: the output directories below `~/.corvane` refuse a shared one.
TEST(OutputDir, MadeLevelsArePrivateUnderAnOpenUmask) {
  ScratchDir home;
  ::mkdir((home / "kept").c_str(), 0755);
  // With umask 002 a plain mkdir asking for 0777 would give 0775, which the group can write to.
  // Levels that come out as 0700 therefore owe it to the mode asked for and not to the umask. The
  // old value is restored before the first ASSERT, which would leave the test early.
  const mode_t umask_before = ::umask(002);
  auto made = make_private_levels(home / "kept" / ".corvane" / "browsers");
  // The second call finds all the levels in place and must succeed just the same.
  auto again = make_private_levels(home / "kept" / ".corvane" / "browsers");
  ::umask(umask_before);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(again);
  EXPECT_EQ(mode_of(home / "kept"), 0755u);  // an existing level stays as it is
  EXPECT_EQ(mode_of(home / "kept/.corvane"), 0700u);
  EXPECT_EQ(mode_of(home / "kept/.corvane/browsers"), 0700u);
  // Ties the two functions together: the .corvane made by make_private_levels has to pass the
  // stricter check that ensure_private_dirs applies to a base it finds.
  EXPECT_TRUE(ensure_private_dirs(home / "kept" / ".corvane", {"tmp", "screenshots"}));

  // A plain file where a parent directory is needed stops the creation. The error names the full
  // path that was asked for, then the system's text.
  home.write("plain");
  auto blocked = make_private_levels(home / "plain" / "below");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), fmt::format("{}: Not a directory", (home / "plain" / "below").string()));
}

// write_file in a thread, bounded: a writer stuck in its open is let go by a
// reader of the FIFO, so the test ends either way.
Result<void> write_bounded(const fs::path& path, std::string_view bytes) {
  std::promise<Result<void>> promise;
  auto future = promise.get_future();
  // The lambda holds references to the locals and the parameters, so the thread must be joined on
  // every way out of this function.
  std::thread writer([&] { promise.set_value(write_file(path, bytes)); });
  const bool in_time = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  int reader = -1;
  // Opening a FIFO for reading with O_NONBLOCK returns at once, even without a writer, and its
  // presence lets a blocked open for writing go on.
  if (!in_time) reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  // The join comes before the reader is closed: a write to a FIFO whose last reader has gone
  // raises SIGPIPE, which by default would end the whole test program.
  writer.join();
  if (reader >= 0) ::close(reader);
  // Whatever the late write returned is dropped. Being stuck is the finding, and this text matches
  // none of the errors the test expects.
  if (!in_time) return fail("blocked in the open");
  return future.get();
}

TEST(OutputDir, AGivenPathMustBeARegularFile) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "lonely.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "read.fifo").c_str(), 0600), 0);
  // With a reader present, opening this FIFO for writing would succeed, so the refusal has to come
  // from the file's type. O_NONBLOCK keeps this open from waiting for a writer.
  const int reader = ::open((dir / "read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fs::create_directory(dir / "folder");
  // In the last row the explicit length 5 keeps the NUL and ".png" in the string. Passed on as a C
  // string, that path would end at the NUL and name the file "cut", so the write would land
  // somewhere other than asked.
  const struct {
    const char* name;
    fs::path path;
    std::string error;
  } cases[] = {
      {"FIFO without a reader", dir / "lonely.fifo", "not a regular file"},
      {"FIFO with a reader", dir / "read.fifo", "not a regular file"},
      {"device", "/dev/null", "not a regular file"},
      {"folder", dir / "folder", "Is a directory"},
      {"NUL byte", fs::path(std::string((dir / "cut").string()) + std::string("\0.png", 5)), "path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wrote = write_bounded(c.path, "bytes");
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), c.error);
  }
  char buffer[8];
  // On an empty non-blocking FIFO, read gives 0 when no writer has it open and -1 when one does.
  // Either is below 1, while a single byte written would give at least 1.
  EXPECT_LT(::read(reader, buffer, sizeof buffer), 1);  // nothing went into the FIFO
  ::close(reader);
  EXPECT_FALSE(fs::exists(dir / "cut"));

  // The NUL rule holds for the folder argument too. Cut short, this path would also have named
  // "cut".
  auto nul_dir = write_new_file(fs::path(std::string((dir / "cut").string()) + std::string("\0d", 2)), "x", "png", "");
  ASSERT_FALSE(nul_dir);
  EXPECT_EQ(nul_dir.error(), "path holds a NUL byte");
  // The list of levels is empty, so the error can only come from the check of the base path
  // itself.
  EXPECT_EQ(ensure_private_dirs(fs::path(std::string("a\0b", 3)), {}).error(), "path holds a NUL byte");
}

// A tmpfs of 64 KiB mounted on a scratch folder, unmounted afterwards; not
// mounted where the test may not mount.
class SmallDisk {
 public:
  SmallDisk() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0; }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it. The
    // destructor's body runs before the members are destroyed, so the tmpfs is gone by the time
    // dir_ goes.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
};

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Hidden
// names are included, which is how a leftover temporary shows up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A replacement that cannot be finished leaves the old file as it was and
// nothing beside it, whether it is written whole or piece by piece.
TEST(OutputDir, AFullDiskLeavesTheOldFileWhole) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const fs::path old_file = disk.path() / "state.json";
  ASSERT_TRUE(write_file(old_file, R"({"cookies": [], "origins": []})"));
  // 256 KiB is four times the size of the disk, so the write cannot fit whatever else is stored
  // there.
  const std::string big(256 * 1024, 'x');

  auto whole = write_file(old_file, big);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "No space left on device");
  EXPECT_EQ(corvane::testing::read_file(old_file), R"({"cookies": [], "origins": []})");

  auto pieces = OutputFile::replace(old_file);
  ASSERT_TRUE(pieces) << pieces.error();
  Result<void> wrote;
  // Offers up to 8 * 32 = 256 KiB to a disk of 64 KiB and stops at the first piece that fails. The
  // default Result counts as success, which lets the loop start.
  for (int i = 0; i < 8 && wrote; ++i) wrote = pieces->write(big.substr(0, 32 * 1024));
  EXPECT_FALSE(wrote);
  // The drop also has to come before the remount below: Linux refuses to make a file system
  // read-only while a file on it is open for writing.
  pieces = fail("dropped");  // a writer that gives up drops the file unclosed
  EXPECT_EQ(corvane::testing::read_file(old_file), R"({"cookies": [], "origins": []})");

  auto fresh = write_file(disk.path() / "new.har", big);
  ASSERT_FALSE(fresh);
  // One name left covers all three failed writes: no temporary from the two replacements, and no
  // partial new.har, which had no earlier file to fall back on.
  EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"state.json"});

  // A folder that became read-only refuses the write and keeps the file.
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
  auto read_only = write_file(old_file, "{}");
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error(), "Read-only file system");
  EXPECT_EQ(corvane::testing::read_file(old_file), R"({"cookies": [], "origins": []})");
}

// A file that another is moved over is dropped as the destructor drops it:
// what it wrote is removed, and the file moved in is the one finished.
TEST(OutputDir, AFileOverwrittenByAnotherIsDropped) {
  // Lambdas without captures convert to plain function pointers, so one loop body can run both
  // ways of opening a file.
  struct Case {
    const char* label;
    Result<OutputFile> (*open)(const fs::path& dir);
  } cases[] = {
      {"replace", [](const fs::path& dir) { return OutputFile::replace(dir / "trace.json"); }},
      {"create_new", [](const fs::path& dir) { return OutputFile::create_new(dir, "shot", "png"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    // Both files are open in the same folder at once. In the "replace" case they even aim at the
    // same trace.json, so each needs an unfinished name of its own.
    auto first = c.open(dir.path());
    auto second = c.open(dir.path());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->write("first") && second->write("second"));
    // The name is taken before the move, because afterwards "second" no longer stands for an open
    // file.
    const std::string kept = second->unfinished_path().filename().string();
    *first = std::move(*second);
    // The first file's unfinished data must be gone as soon as the move is done, before any close.
    // The one name left is that of the file moved in.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{kept});
    ASSERT_TRUE(first->close());
    EXPECT_EQ(corvane::testing::read_file(first->path()), "second");
    // After close only the final name is left. In the "replace" case the unfinished name has given
    // way to trace.json.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{first->path().filename().string()});
  }
}

// A writer killed in the middle of its write leaves the old file whole; the
// next write removes the dead writer's temporary, not a live one's.
TEST(OutputDir, AWriterKilledMidWriteLeavesTheOldFile) {
  ScratchDir dir;
  const fs::path target = dir / "trace.json";
  dir.write("trace.json", "old");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit or the signal, so it never runs the rest of the test or
  // the test program's exit handlers. SIGKILL also keeps the destructor of "file" from running,
  // which is what leaves the temporary behind.
  if (child == 0) {
    auto file = OutputFile::replace(target);
    // The byte goes into the pipe only after the write has returned, so a parent that has read it
    // knows there is a half-written file to find.
    if (!file || !file->write("half of the new") || ::write(ready[1], "w", 1) != 1) ::_exit(1);
    ::pause();  // killed here, between two writes
    ::_exit(0);
  }
  ::close(ready[1]);
  // The writer's word that it wrote; a writer that failed ends, closing the pipe.
  pollfd word{ready[0], POLLIN, 0};
  const int limit = static_cast<int>(corvane::testing::scaled(std::chrono::seconds(10)).count());
  char signal = 0;
  // If the child ends early, poll reports the closed pipe and read returns 0, so the result is
  // false without waiting for the limit. This needs the parent's own copy of the write end closed
  // first, or the pipe would stay open.
  const bool wrote = ::poll(&word, 1, limit) == 1 && ::read(ready[0], &signal, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // The child is killed and reaped before the result is asserted, so a failed test leaves no
  // process behind. Until it is reaped, a zombie still counts as existing for kill(pid, 0), which
  // would blur the line between dead and live writers.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(wrote) << "the writer did not write its first piece";
  EXPECT_EQ(corvane::testing::read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the old file and the dead writer's temporary

  // The parent process is sure to exist and is not this one, so its pid makes the name look like
  // the temporary of another writer still at work.
  const std::string live = fmt::format(".trace.json.tmp.{}-0", ::getppid());  // a running process
  dir.write(live, "busy");
  ASSERT_TRUE(write_file(target, "new"));
  EXPECT_EQ(corvane::testing::read_file(target), "new");
  // The dead writer's temporary is gone and the live one stays. It comes first because '.' sorts
  // before 't'.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{live, "trace.json"}));
}

// A temporary's name gives the name it stands for and its writer; any other
// name, nothing.
TEST(OutputDir, ATemporarysNameGivesItsFileAndWriter) {
  struct Case {
    // The suffix is an extension repeated at the end of the temporary's name, or empty when
    // nothing follows the number.
    std::string_view entry, suffix;
    std::optional<std::pair<std::string_view, pid_t>> read;
  };
  // The form is a dot, the file's name, ".tmp.", the pid, "-", a number and the suffix. The last
  // ".tmp." is the one that counts: ".a.tmp.webm.tmp.7-12.webm" without its suffix splits into
  // "a.tmp.webm" and pid 7. A hyphen in the name, as in "x-1.mp4", does no harm. The rows with
  // nothing each break one part: another suffix, no leading dot, an empty name, a pid that is
  // empty, not a number or zero, or a missing number. Pid 0 names no single process: kill takes it
  // as the caller's group.
  const Case cases[] = {
      {".clip.webm.tmp.4242-0.webm", ".webm", std::pair{"clip.webm", 4242}},
      {".a.tmp.webm.tmp.7-12.webm", ".webm", std::pair{"a.tmp.webm", 7}},
      {".trace.json.tmp.31-3", "", std::pair{"trace.json", 31}},
      {".x-1.mp4.tmp.5-0.mp4", ".mp4", std::pair{"x-1.mp4", 5}},
      {".clip.webm.tmp.4242-0.webm", ".mp4", std::nullopt},
      {"clip.webm.tmp.4242-0.webm", ".webm", std::nullopt},
      {"..tmp.4242-0.webm", ".webm", std::nullopt},
      {".clip.webm.tmp.-0.webm", ".webm", std::nullopt},
      {".clip.webm.tmp.42x-0.webm", ".webm", std::nullopt},
      {".clip.webm.tmp.4242-.webm", ".webm", std::nullopt},
      {".clip.webm.tmp.4242.webm", ".webm", std::nullopt},
      {".clip.webm.tmp.0-0.webm", ".webm", std::nullopt},
      {".clip.webm.4242-0.webm", ".webm", std::nullopt},
      {".webm", ".webm", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(replacement_temporary(c.entry, c.suffix), c.read) << c.entry;
}

// Whatever was at the path, the file written is private, and a link there is
// refused with its target untouched.
TEST(OutputDir, AReplacedFileIsPrivateAndNeverALink) {
  ScratchDir dir;
  dir.write("shared.json", "old");
  ::chmod((dir / "shared.json").c_str(), 0644);
  dir.write("elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "link.json");
  // A link to nothing is the harder case: a check that follows links reports that no file is
  // there, and a plain open for writing would create the target.
  fs::create_symlink(dir / "absent", dir / "dangling.json");
  // With umask 0 nothing is taken away from the mode asked for, so 0600 below must come from the
  // writer itself. The 0644 of the old shared.json must not carry over either.
  const mode_t umask_before = ::umask(0);
  auto over_shared = write_file(dir / "shared.json", "new");
  auto fresh = write_file(dir / "fresh.json", "new");
  ::umask(umask_before);
  ASSERT_TRUE(over_shared && fresh);
  EXPECT_EQ(mode_of(dir / "shared.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "fresh.json"), 0600u);
  for (const char* link : {"link.json", "dangling.json"}) {
    SCOPED_TRACE(link);
    auto refused = write_file(dir / link, "new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "symbolic link");
    auto piecewise = OutputFile::replace(dir / link);
    ASSERT_FALSE(piecewise);
    EXPECT_EQ(piecewise.error(), "symbolic link");
  }
  EXPECT_EQ(corvane::testing::read_file(dir / "elsewhere"), "keep");
  // Had the dangling link been followed by either kind of write, this file would now exist.
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(OutputDir, AGivenPathIsWrittenAsGiven) {
  ScratchDir dir;
  // The old content is longer than the new, so a write over it that did not cut the file would
  // leave a tail behind "short".
  dir.write("out.pdf", "a much longer earlier content");
  ASSERT_TRUE(write_file(dir / "out.pdf", "short"));
  EXPECT_EQ(read(dir / "out.pdf"), "short");
  auto missing = write_file(dir / "absent" / "out.pdf", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(OutputDir, AnOutputTargetIsCheckedBeforeAnotherWriterFillsIt) {
  ScratchDir dir;
  dir.write("old.webm", "old");
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0500);
  fs::create_symlink(dir / "old.webm", dir / "link.webm");
  ASSERT_EQ(::mkfifo((dir / "pipe.webm").c_str(), 0600), 0);
  // The accepted rows cover a name that is still free and a regular file already there. Each other
  // row must be refused up front with the same text a write to such a path gives.
  const struct {
    const char* name;
    fs::path path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"new file", dir / "new.webm", ""},
      {"existing file", dir / "old.webm", ""},
      {"symbolic link", dir / "link.webm", "symbolic link"},
      {"FIFO", dir / "pipe.webm", "not a regular file"},
      {"folder", dir / "folder", "Is a directory"},
      {"missing folder", dir / "absent" / "x.webm", "No such file or directory"},
      {"NUL byte", fs::path((dir / "cut").string() + std::string("\0.webm", 6)), "path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_output_target(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      // An accepted absolute path comes back unchanged.
      EXPECT_EQ(*checked, c.path);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
  // Root writes anywhere: the read-only folder refuses only other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(check_output_target(dir / "locked" / "x.webm").error(), "Permission denied");
  }
  // A relative path comes back joined to the current directory, so it still names the same file
  // for a writer that runs in another one.
  EXPECT_EQ(*check_output_target("relative.webm"), fs::current_path() / "relative.webm");
  ::chmod((dir / "locked").c_str(), 0700);
}

}  // namespace
}  // namespace corvane::connection
