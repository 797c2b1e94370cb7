/*
 * Maps a session name and a kind to a path in the socket directory and writes or removes the small
 * file there, dropping errors on the way. The extensions writers choose between the two, so an
 * empty list leaves no file behind. Cleanup takes its paths from owned_side_files and relies on
 * the tab binding coming last. The provider session is kept in the engine state, not on disk.
 */
#include "cli/src/native/actions/launch/side_files.hpp"

#include <unistd.h>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/tab_binding/binding_file.hpp"
#include "cli/src/native/tab_binding/private_file.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::actions {

namespace {

using util::trim;

// Only computes the path; unlike write_side_file it does not ask for the directory to be created,
// so lookups and removals have no need of one.
Result<std::filesystem::path> side_file_path(std::string_view session, std::string_view kind) {
  return connection::session_file(connection::get_socket_dir(), session, kind);
}

void write_side_file(std::string_view session, std::string_view kind, std::string_view text) {
  auto dir = connection::ensure_socket_dir();
  if (!dir) return;
  auto path = connection::session_file(*dir, session, kind);
  if (!path) return;
  (void)tab_binding::replace_file(tab_binding::temp_path_for(*path), *path, text);
}

// The result of unlink is ignored, so removing a file that does not exist is harmless.
void remove_side_file(std::string_view session, std::string_view kind) {
  if (auto path = side_file_path(session, kind)) ::unlink(path->c_str());
}

}  // namespace

Result<std::filesystem::path> engine_file_path(std::string_view session) { return side_file_path(session, "engine"); }
Result<std::filesystem::path> provider_file_path(std::string_view session) {
  return side_file_path(session, "provider");
}
Result<std::filesystem::path> extensions_file_path(std::string_view session) {
  return side_file_path(session, "extensions");
}

void write_engine_file(std::string_view session, std::string_view engine) { write_side_file(session, "engine", engine); }
void write_provider_file(std::string_view session, std::string_view provider) {
  write_side_file(session, "provider", provider);
}
void remove_engine_file(std::string_view session) { remove_side_file(session, "engine"); }
void remove_provider_file(std::string_view session) { remove_side_file(session, "provider"); }

void write_extensions_file(std::string_view session) {
  auto value = env::get("CORVANE_EXTENSIONS");
  std::string_view text;
  // A value that is not valid UTF-8 is treated like an unset variable and removes the file. `text`
  // is a view into `value`, which must therefore outlive the write.
  if (value && validation::is_valid_utf8(*value)) text = trim(*value);
  if (text.empty()) remove_side_file(session, "extensions");
  else write_side_file(session, "extensions", text);
}

void write_extensions_file_from_paths(std::string_view session,
                                      const std::optional<std::vector<std::string>>& paths) {
  // No list and an empty list differ: the first falls back to the environment variable, the second
  // removes the file without consulting it.
  if (!paths) return write_extensions_file(session);
  std::string joined;
  for (const auto& path : *paths) {
    auto trimmed = trim(path);
    if (trimmed.empty()) continue;
    // The separator depends on what has been joined so far, not on the position, so blanks leave
    // no stray commas: {" /a ", "", "/b"} becomes "/a,/b".
    if (!joined.empty()) joined += ',';
    joined += trimmed;
  }
  if (joined.empty()) remove_side_file(session, "extensions");
  else write_side_file(session, "extensions", joined);
}

// A path that cannot be formed is left out, so the list holds between zero and three entries. Keep
// the binding last when adding a file, because remove_owned_side_files drops it from the end.
std::vector<std::filesystem::path> owned_side_files(const DaemonState& state) {
  std::vector<std::filesystem::path> files;
  if (auto engine = engine_file_path(state.session)) files.push_back(std::move(*engine));
  if (auto provider = provider_file_path(state.session)) files.push_back(std::move(*provider));
  std::optional<std::string_view> ns;
  if (state.namespace_name) ns = *state.namespace_name;
  if (auto binding = tab_binding::binding_path_for_namespace(state.session, ns)) files.push_back(std::move(*binding));
  return files;
}

void remove_owned_side_files(DaemonState& state) {
  auto files = owned_side_files(state);
  if (state.pin_tab && files.size() > 1) files.pop_back();  // a pinned session keeps its tab across engines
  for (const auto& file : files) ::unlink(file.c_str());
  // Once the file is gone, the remembered binding must go too; otherwise the next write would find
  // an unchanged tab equal to it and skip recreating the file.
  if (!state.pin_tab) state.persisted_tab_binding.reset();
}

void remember_active_provider_session(DaemonState& state, std::optional<ProviderSession> session,
                                      const plugins::PluginList& plugins) {
  // Only the record is replaced or cleared; the provider session it described is not ended here.
  if (!session) {
    state.active_provider_session.reset();
    return;
  }
  state.active_provider_session =
      ActiveProviderSession{std::move(session->provider), std::move(session->session_id), plugins};
}

}  // namespace corvane::actions
