/*
 * Turns a session's tab binding into a small JSON file and back. Load, save and clear all derive
 * the file from the session and namespace, so they must be given the same pair to meet on one
 * file. A save strips the URL, builds the text and hands it to replace_file; a load reads a
 * bounded amount and parses it, telling a missing file apart from a damaged one.
 */
#include "cli/src/native/tab_binding/binding_file.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/tab_binding/private_file.hpp"
#include "cli/src/native/tab_binding/tab_binding.hpp"
#include "cli/src/util/file_read.hpp"

namespace corvane::tab_binding {

namespace {

// The file as written; `url` and `pinned` may be missing.
struct BindingRecord {
  std::string targetId;
  std::optional<std::string> url;
  std::optional<bool> pinned;

  static constexpr auto json_record() {
    return json::record("TabBinding", json::field("targetId", &BindingRecord::targetId),
                        json::field("url", &BindingRecord::url), json::field("pinned", &BindingRecord::pinned));
  }
};

constexpr std::size_t kMaxBindingBytes = std::size_t(1) << 20;

}  // namespace

Result<std::filesystem::path> binding_path_for_namespace(std::string_view session,
                                                         std::optional<std::string_view> ns) {
  return connection::session_file(connection::get_socket_dir_for_namespace(ns), session, "target");
}

// The braces are doubled for fmt, and json::dump quotes and escapes both strings, giving for
// example {"targetId":"T1","url":"","pinned":false}.
std::string binding_text(const TabBinding& binding) {
  // Members in file order, so not through a sorted generic object.
  json::Json target = binding.targetId;
  json::Json url = binding.url;
  return fmt::format("{{\"targetId\":{},\"url\":{},\"pinned\":{}}}", json::dump(target), json::dump(url),
                     binding.pinned ? "true" : "false");
}

// Absent optional members fall back to an empty URL and an unpinned tab: {"targetId":"T1"} gives
// T1, "" and false.
Result<TabBinding> parse_binding(std::string_view text) {
  auto record = json::from_text<BindingRecord>(text);
  if (!record) return fail(std::move(record.error()));
  return TabBinding{std::move(record->targetId), record->url.value_or(""), record->pinned.value_or(false)};
}

Result<std::optional<TabBinding>> load_for_namespace(std::string_view session, std::optional<std::string_view> ns) {
  auto path = binding_path_for_namespace(session, ns);
  if (!path) return fail(std::move(path.error()));
  // Never blocks on the open (a FIFO), never follows a link, and reads only
  // a regular file of bounded size.
  auto read = util::read_regular_file(*path, kMaxBindingBytes, util::Links::refuse);
  if (!read) {
    // No file is the normal state of an unbound session and succeeds with nothing; other read
    // errors are reported.
    if (read.error().error == ENOENT) return std::optional<TabBinding>{};
    return fail(fmt::format("cannot read tab binding file {}: {}", path->string(), read.error().reason));
  }
  const std::string& text = read->text;
  auto binding = parse_binding(text);
  if (!binding) return fail(fmt::format("corrupt tab binding file {}: {}", path->string(), binding.error()));
  return std::optional<TabBinding>(std::move(*binding));
}

Result<void> save_for_namespace(std::string_view session, std::optional<std::string_view> ns,
                                const TabBinding& binding) {
  auto path = binding_path_for_namespace(session, ns);
  if (!path) return fail(std::move(path.error()));
  // Works on a copy, so the caller's binding keeps its full URL while the file gets the stripped
  // one.
  TabBinding stored = binding;
  stored.url = sanitize_url(binding.url);
  std::string text = binding_text(stored);

  // Must come before the temporary is created, because that lies in the same directory.
  if (auto dir = connection::ensure_socket_dir_for_namespace(ns); !dir)
    return fail(fmt::format("cannot create socket dir {}: {}", path->parent_path().string(), dir.error()));

  const auto temp = temp_path_for(*path);
  auto replaced = replace_file(temp, *path, text);
  if (replaced) return {};
  const auto& failure = replaced.error();
  // Rename leaves the switch because its message names both paths; the other steps concern the
  // temporary alone.
  switch (failure.step) {
    case ReplaceFailure::Step::Create:
      return fail(fmt::format("cannot create tab binding file {}: {}", temp.string(), failure.reason));
    case ReplaceFailure::Step::Write:
      return fail(fmt::format("cannot write tab binding file {}: {}", temp.string(), failure.reason));
    case ReplaceFailure::Step::Sync:
      return fail(fmt::format("cannot sync tab binding file {}: {}", temp.string(), failure.reason));
    case ReplaceFailure::Step::Rename:
      break;
  }
  return fail(fmt::format("cannot rename tab binding file {} to {}: {}", temp.string(), path->string(),
                          failure.reason));
}

// A rejected session name deletes nothing, and unlink's result is dropped, so clearing an absent
// file is no error.
void clear_for_namespace(std::string_view session, std::optional<std::string_view> ns) {
  if (auto path = binding_path_for_namespace(session, ns)) ::unlink(path->c_str());
}

}  // namespace corvane::tab_binding
