#include "cli/src/native/tab_binding/binding_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/tab_binding/private_file.hpp"
#include "cli/src/native/tab_binding/tab_binding.hpp"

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

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

Result<std::filesystem::path> binding_path_for_namespace(std::string_view session,
                                                         std::optional<std::string_view> ns) {
  return connection::session_file(connection::get_socket_dir_for_namespace(ns), session, "target");
}

std::string binding_text(const TabBinding& binding) {
  // Members in file order, so not through a sorted generic object.
  json::Json target = binding.targetId;
  json::Json url = binding.url;
  return fmt::format("{{\"targetId\":{},\"url\":{},\"pinned\":{}}}", json::dump(target), json::dump(url),
                     binding.pinned ? "true" : "false");
}

Result<TabBinding> parse_binding(std::string_view text) {
  auto record = json::from_text<BindingRecord>(text);
  if (!record) return fail(std::move(record.error()));
  return TabBinding{std::move(record->targetId), record->url.value_or(""), record->pinned.value_or(false)};
}

Result<std::optional<TabBinding>> load_for_namespace(std::string_view session, std::optional<std::string_view> ns) {
  auto path = binding_path_for_namespace(session, ns);
  if (!path) return fail(std::move(path.error()));
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<TabBinding>{};
    return fail(fmt::format("cannot read tab binding file {}: {}", path->string(), errno_text(errno)));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(fmt::format("cannot read tab binding file {}: {}", path->string(), errno_text(error)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto binding = parse_binding(text);
  if (!binding) return fail(fmt::format("corrupt tab binding file {}: {}", path->string(), binding.error()));
  return std::optional<TabBinding>(std::move(*binding));
}

Result<void> save_for_namespace(std::string_view session, std::optional<std::string_view> ns,
                                const TabBinding& binding) {
  auto path = binding_path_for_namespace(session, ns);
  if (!path) return fail(std::move(path.error()));
  TabBinding stored = binding;
  stored.url = sanitize_url(binding.url);
  std::string text = binding_text(stored);

  if (auto dir = connection::ensure_socket_dir_for_namespace(ns); !dir)
    return fail(fmt::format("cannot create socket dir {}: {}", path->parent_path().string(), dir.error()));

  const auto temp = temp_path_for(*path);
  auto replaced = replace_file(temp, *path, text);
  if (replaced) return {};
  const auto& failure = replaced.error();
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

void clear_for_namespace(std::string_view session, std::optional<std::string_view> ns) {
  if (auto path = binding_path_for_namespace(session, ns)) ::unlink(path->c_str());
}

}  // namespace corvane::tab_binding
