#include "cli/src/native/state/state_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "cli/src/native/state/state_files.hpp"
#include "cli/src/native/state/storage_state.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::state {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultDays = 30;
constexpr std::uint64_t kSecondsPerDay = 86'400;

// The file's modification time in seconds since the epoch, when it reads.
std::optional<std::int64_t> modified_seconds(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtime);
}

Json file_entry(const fs::path& path, std::string shown_path) {
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  return Json{{"encrypted", is_encrypted_state_path(shown_path)},
              {"filename", path_text(path.filename())},
              {"modified", known && st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0},
              {"path", std::move(shown_path)},
              {"size", known ? static_cast<std::uint64_t>(st.st_size) : 0}};
}

// The state files directly inside the sessions directory; an unreadable
// listing is the error code.
std::vector<fs::path> state_files_in(const fs::path& dir, std::error_code& error) {
  std::vector<fs::path> files;
  fs::directory_iterator it(dir, error);
  if (error) return files;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (is_state_file(it->path())) files.push_back(it->path());
  }
  return files;
}

// unlink(2): a directory is never removed.
bool remove_file(const fs::path& path, std::string* why = nullptr) {
  if (::unlink(path.c_str()) == 0) return true;
  if (why) *why = std::strerror(errno);
  return false;
}

const std::string* text_key(const Json& command, std::string_view key) { return json::text_member(command, key); }

Result<Json> state_list(std::optional<std::string_view> ns) {
  const fs::path dir = get_sessions_dir_for_namespace(ns);
  Json data{{"directory", path_text(dir)}, {"files", Json::array()}};
  std::error_code missing;
  if (!fs::exists(dir, missing)) return data;
  std::error_code error;
  auto files = state_files_in(dir, error);
  if (error && files.empty()) return fail(fmt::format("Failed to read sessions dir: {}", error.message()));
  for (const auto& file : files) data["files"].push_back(file_entry(file, path_text(file)));
  return data;
}

Result<Json> state_clear(const Json& command, std::optional<std::string_view> ns) {
  if (const std::string* path = text_key(command, "path")) {
    // Only a state file: the command never deletes another kind of file.
    if (!is_state_file(*path)) return fail(fmt::format("Failed to delete state: not a state file: {}", *path));
    std::string why;
    if (!remove_file(*path, &why)) return fail(fmt::format("Failed to delete state: {}", why));
    return Json{{"deleted", *path}};
  }
  std::error_code error;
  std::uint64_t deleted = 0;
  for (const auto& file : state_files_in(get_sessions_dir_for_namespace(ns), error))
    if (remove_file(file)) ++deleted;
  return Json{{"deleted", deleted}};
}

// A name that stays one file name in the file's own directory.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<Json> state_rename(const Json& command) {
  const std::string* path = text_key(command, "path");
  if (!path) return fail("Missing 'path' parameter");
  const std::string* name = text_key(command, "name");
  if (!name) return fail("Missing 'name' parameter");
  if (!is_plain_name(*name)) return fail(fmt::format("Invalid state name '{}'", *name));
  std::error_code error;
  if (fs::symlink_status(*path, error).type() == fs::file_type::not_found)
    return fail(fmt::format("State file not found: {}", *path));
  std::string file_name = *name + ".json";
  if (is_encrypted_state_path(*path)) file_name += ".enc";
  const fs::path to = fs::path(*path).parent_path() / file_name;
  fs::rename(*path, to, error);
  if (error) return fail(fmt::format("Failed to rename state: {}", error.message()));
  return Json{{"from", *path}, {"renamed", true}, {"to", path_text(to)}};
}

std::uint64_t days_of(const Json& command) {
  const Json* days = json::member(command, "days");
  if (days && days->is_number_unsigned()) return days->get<std::uint64_t>();
  if (days && days->is_number_integer() && days->get<std::int64_t>() >= 0) return days->get<std::uint64_t>();
  return kDefaultDays;
}

}  // namespace

std::optional<Result<Json>> dispatch_state_command_for_namespace(const Json& command,
                                                                 std::optional<std::string_view> ns) {
  const std::string* action = text_key(command, "action");
  if (!action) return std::nullopt;
  if (*action == "state_list") return state_list(ns);
  if (*action == "state_show") {
    const std::string* path = text_key(command, "path");
    if (!path) return fail("Missing 'path' parameter");
    return state_show(*path);
  }
  if (*action == "state_clear") return state_clear(command, ns);
  if (*action == "state_clean") return Result<Json>(state_clean_for_namespace(days_of(command), ns));
  if (*action == "state_rename") return state_rename(command);
  return std::nullopt;
}

Result<Json> state_show(const std::string& path) {
  std::string text;
  const bool encrypted = is_encrypted_state_path(path);
  std::optional<std::string> key;
  if (encrypted) {
    key = encryption_key();
    if (!key) return fail("Encrypted state file requires CORVANE_ENCRYPTION_KEY");
  }
  auto read = util::read_regular_file(path, kMaxStateBytes, util::Links::follow);
  if (!read) return fail(fmt::format("Failed to read state file: {}", read.error().reason));
  if (encrypted) {
    auto plain = decrypt_data(read->text, *key);
    if (!plain) return fail(std::move(plain.error()));
    text = std::move(*plain);
    if (!validation::is_valid_utf8(text)) return fail("Decrypted state is not valid UTF-8: invalid utf-8 sequence");
  } else {
    text = std::move(read->text);
    if (!validation::is_valid_utf8(text)) return fail("Failed to read state file: stream did not contain valid UTF-8");
  }
  auto document = state_from_text(text);
  if (!document) return fail(fmt::format("Invalid state file: {}", document.error()));
  Json data = file_entry(path, path);
  data["summary"] = fmt::format("{} cookies, {} origins", document->cookies.size(), document->origins.size());
  data["state"] = to_state_json(*document);
  return data;
}

Json state_clean_for_namespace(std::uint64_t days, std::optional<std::string_view> ns) {
  Json data{{"cleaned", 0}, {"days", days}, {"keptCount", 0}};
  // A limit beyond the clock's range keeps every file.
  const std::uint64_t limit = days > std::numeric_limits<std::int64_t>::max() / kSecondsPerDay
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : days * kSecondsPerDay;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::error_code error;
  std::uint64_t cleaned = 0;
  std::uint64_t kept = 0;
  for (const auto& file : state_files_in(get_sessions_dir_for_namespace(ns), error)) {
    auto modified = modified_seconds(file);
    const bool old = modified && now > *modified && static_cast<std::uint64_t>(now - *modified) > limit;
    if (old && remove_file(file)) ++cleaned;
    else ++kept;
  }
  data["cleaned"] = cleaned;
  data["keptCount"] = kept;
  return data;
}

}  // namespace corvane::state
