#pragma once
// One-fact side files that other processes read without asking the engine:
// "<session>.engine", "<session>.provider" and "<session>.extensions" in the
// socket directory of CORVANE_NAMESPACE. Best effort: every failure is
// ignored. Also the provider session of the current browser.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/actions/launch/remote_browsers.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

Result<std::filesystem::path> engine_file_path(std::string_view session);
Result<std::filesystem::path> provider_file_path(std::string_view session);
Result<std::filesystem::path> extensions_file_path(std::string_view session);

void write_engine_file(std::string_view session, std::string_view engine);
void write_provider_file(std::string_view session, std::string_view provider);
void remove_engine_file(std::string_view session);
void remove_provider_file(std::string_view session);
// CORVANE_EXTENSIONS trimmed at both ends; the file is removed when that
// leaves nothing (or the variable is unset).
void write_extensions_file(std::string_view session);
// The paths trimmed, blanks dropped, joined with ","; removed when none
// remain. Without a list, as `write_extensions_file`.
void write_extensions_file_from_paths(std::string_view session,
                                      const std::optional<std::vector<std::string>>& paths);

// The files that go with the session (on close, on drop, and through a guard
// when its host is killed): the engine file, the provider file and the tab
// binding file, last.
std::vector<std::filesystem::path> owned_side_files(const DaemonState& state);
// Removes them (a pinned session keeps its tab binding); the tab binding is
// written afresh by the next browser.
void remove_owned_side_files(DaemonState& state);

// Stores the provider session with a copy of the plugins that opened it, or
// forgets it when there is none.
void remember_active_provider_session(DaemonState& state, std::optional<ProviderSession> session,
                                      const plugins::PluginList& plugins);

}  // namespace corvane::actions
