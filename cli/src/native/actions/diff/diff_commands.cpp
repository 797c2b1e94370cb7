/*
 * Compares accessibility snapshots as text, either the current page against a stored baseline or
 * two addresses visited one after the other. Both handlers capture into a copy of the session's
 * reference table and store it back after the last step that can fail. Both sides of a comparison
 * go through the same text preparation first, so they are compared in one form. The helpers at the
 * top decide whether a baseline argument is a file name or the snapshot text itself.
 */
#include "cli/src/native/actions/diff/diff_commands.hpp"

#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/diff/snapshot_diff.hpp"
#include "cli/src/native/snapshot/capture/capture.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// 64 MiB, or 67108864 bytes, handed to the file reader as its limit for a baseline.
constexpr std::size_t kBaselineLimit = 64 * 1024 * 1024;

// A file name ending: a dot and one to ten letters or digits, at least one
// a letter ("1.2" is a number, not a name).
bool has_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // "notes." fails because nothing follows the dot, and so does an ending of eleven characters.
  // The last dot counts, so "a.tar.gz" is judged on "gz".
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > 10) return false;
  bool letter = false;
  for (char c : name.substr(dot + 1)) {
    // The cast matters: passing a negative char to the <cctype> functions is undefined, and bytes
    // of non-ASCII text can be negative.
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte)) return false;
    letter = letter || std::isalpha(byte);
  }
  return letter;
}

// Snapshot text has lines "- role ..." (indented below the first); a path
// is one line with a directory separator or a file extension.
bool reads_as_path(std::string_view text) {
  if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) return false;
  auto start = text.find_first_not_of(' ');
  // Tested before the slash, so a one-line snapshot such as "- link /home" is kept as content and
  // not reported as a missing file.
  if (start != std::string_view::npos && text.substr(start).starts_with("- ")) return false;
  return text.find('/') != std::string_view::npos || has_extension(text);
}

Result<std::string> read_baseline_file(const std::filesystem::path& path) {
  auto read = util::read_regular_file(path, kBaselineLimit, util::Links::follow);
  if (!read) return fail(fmt::format("Failed to read baseline: {}", read.error().reason));
  std::string text = std::move(read->text);
  if (!validation::is_valid_utf8(text)) return fail("Failed to read baseline: stream did not contain valid UTF-8");
  // Newline first, then carriage return, so "a\r\n" becomes "a". A single newline is removed:
  // "a\n\n" keeps one.
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

snapshot::SnapshotOptions diff_snapshot_options(const Json& command) {
  snapshot::SnapshotOptions options;
  options.selector = text_key(command, "selector");
  options.compact = bool_key(command, "compact").value_or(false);
  // A depth that is not a non-negative integer is ignored, which leaves the default of the options
  // in place.
  if (const Json* depth = json::member(command, "maxDepth"))
    if (auto levels = non_negative_integer(*depth)) options.max_depth = static_cast<std::size_t>(*levels);
  return options;
}

// A snapshot of the page's top document into `refs`.
awaitable<Result<std::string>> top_snapshot(DaemonState& state, const std::string& session_id,
                                            snapshot::RefMap& refs) {
  const snapshot::SnapshotOptions options;  // the capture holds on to it until it is done
  auto capturing = snapshot::take_snapshot(state.browser->client, session_id, options, refs, std::nullopt,
                                           state.iframe_sessions);
  co_return co_await std::move(capturing);
}

}  // namespace

// Existence is tested before form, so a bare word that happens to name an entry in the working
// directory is read as a file. With no such entry, "old/page.txt" is an error while "hello" is
// returned as the baseline text.
Result<std::string> read_baseline(const Json* baseline) {
  if (!baseline || !baseline->is_string()) return std::string();
  const auto& text = baseline->get_ref<const std::string&>();
  std::error_code error;
  // A NUL byte would cut the name short: such text names no file.
  const bool nameable = !text.empty() && text.find('\0') == std::string::npos;
  // The error_code overload does not throw on a text too long to be a file name; that counts as
  // absent and the text goes on to the form check.
  if (nameable && std::filesystem::exists(text, error)) return read_baseline_file(text);
  if (reads_as_path(text)) return fail(fmt::format("Baseline file not found: {}", text));
  return text;
}

awaitable<Result<Json>> handle_diff_snapshot(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const auto options = diff_snapshot_options(command);

  // Every early return below drops this copy, so a failed capture or an unreadable baseline leaves
  // the session's references as they were.
  snapshot::RefMap refs = state.ref_map;
  refs.begin_snapshot();
  auto capturing = snapshot::take_snapshot(state.browser->client, *session, options, refs, state.selected_frame,
                                           state.iframe_sessions);
  auto current = co_await std::move(capturing);
  if (!current) co_return fail(std::move(current.error()));
  // Read after the capture, so when both would fail the caller sees the capture's error.
  auto baseline = read_baseline(json::member(command, "baseline"));
  if (!baseline) co_return fail(std::move(baseline.error()));

  const auto result = diff::diff_snapshots(diff::snapshot_comparison_text(*baseline),
                                           diff::snapshot_comparison_text(*current));
  state.ref_map = std::move(refs);
  co_return Json{{"diff", result.diff},
                 {"additions", result.additions},
                 {"removals", result.removals},
                 {"unchanged", result.unchanged},
                 {"changed", result.changed}};
}

awaitable<Result<Json>> handle_diff_url(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* first = json::text_member(command, "url1");
  if (!first) co_return fail("Missing 'url1' parameter");
  const std::string* second = json::text_member(command, "url2");
  if (!second) co_return fail("Missing 'url2' parameter");
  const std::string* wait_text = json::text_member(command, "waitUntil");
  const auto wait_until = wait_text ? browser::wait_until_from_str(*wait_text) : browser::WaitUntil::Load;
  // Both addresses are checked before the first navigation; a refused second address therefore
  // does not leave the page at the first.
  for (const std::string* address : {first, second}) {
    auto checking = check_allowed_url(state, *address);
    if (auto allowed = co_await std::move(checking); !allowed) co_return fail(std::move(allowed.error()));
  }
  if (auto session = state.browser->active_session_id(); !session) co_return fail(std::move(session.error()));

  // Each navigation also expires the session's references for the page.
  auto going = navigate_active_page(state, *first, wait_until);
  if (auto went = co_await std::move(going); !went) co_return fail(std::move(went.error()));
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  // Copied after the navigation, because that expires references in the session's own table; an
  // earlier copy would bring the expired ones back.
  snapshot::RefMap refs = state.ref_map;
  auto taking = top_snapshot(state, *session, refs);
  auto snapshot1 = co_await std::move(taking);
  if (!snapshot1) co_return fail(std::move(snapshot1.error()));
  // The second navigation works on the session's table and not on this copy, so the references of
  // the first snapshot have to be expired here by hand.
  refs.invalidate_page(*session);

  auto going_on = navigate_active_page(state, *second, wait_until);
  if (auto went = co_await std::move(going_on); !went) co_return fail(std::move(went.error()));
  // Asked again, so the second snapshot is taken in whichever session is active after the
  // navigation.
  session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto taking_again = top_snapshot(state, *session, refs);
  auto snapshot2 = co_await std::move(taking_again);
  if (!snapshot2) co_return fail(std::move(snapshot2.error()));

  // The comparison has to come before the answer is built, since that moves both texts out. The
  // answer carries the snapshots as captured, not their comparison form.
  Json counts = diff::diff_text(diff::snapshot_comparison_text(*snapshot1), diff::snapshot_comparison_text(*snapshot2));
  state.ref_map = std::move(refs);
  co_return Json{{"diff", std::move(counts)},
                 {"url1", *first},
                 {"url2", *second},
                 {"snapshot1", std::move(*snapshot1)},
                 {"snapshot2", std::move(*snapshot2)}};
}

}  // namespace corvane::actions
