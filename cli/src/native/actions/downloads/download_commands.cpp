/*
 * Runs two commands on the browser's download events. Both subscribe to the event stream, reduce
 * events to a DownloadEvent and loop on next_event until a completion, a closed stream or a
 * deadline. handle_download has the browser store the file under its guid in the target's
 * directory, clicks, learns the guid from the begin events and renames the finished file; if the
 * wait or the rename fails, it cancels the download and removes its files. handle_waitfordownload
 * changes no browser setting, moves no file and only reports a path. In handle_download the order
 * is fixed: download behavior, subscription, click, wait.
 */
#include "cli/src/native/actions/downloads/download_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/actions/interaction/pointer_motion.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/runtime/deadline.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::text_member;
namespace fs = std::filesystem;

namespace {

// Counted from the start of await_completion, so the time the click itself takes is not part of
// it.
constexpr auto kDownloadLimit = std::chrono::seconds(30);
// Ten pauses of 100 ms give the finished file about one second to appear.
constexpr int kFileChecks = 10;
constexpr auto kFileCheckPause = std::chrono::milliseconds(100);
// How long a completion reported without its file ("Page.downloadProgress")
// waits for the browser-level report of the same download, which has it.
constexpr auto kFilePathGrace = std::chrono::seconds(1);
// The browser's name for a download's file until it is complete: "{guid}.crdownload".
constexpr const char kUnfinishedSuffix[] = ".crdownload";

// A download event of the kinds watched: begin (Page.* only from the active
// page's session, Browser.* from anywhere) or progress.
struct DownloadEvent {
  bool begin = false;
  std::string guid;   // empty when the event has none as text
  std::string state;  // of a progress event
  std::string file_path;  // of a completion the browser reports with its file
};

// A missing or non-text member leaves its field empty instead of dropping the event, so callers
// compare guid and state themselves.
std::optional<DownloadEvent> download_event(const cdp::CdpEvent& event, const std::string& page_session) {
  const bool page_level = event.method == "Page.downloadWillBegin" || event.method == "Page.downloadProgress";
  const bool browser_level =
      event.method == "Browser.downloadWillBegin" || event.method == "Browser.downloadProgress";
  if (!page_level && !browser_level) return std::nullopt;
  if (page_level && event.session_id != page_session) return std::nullopt;
  DownloadEvent out;
  out.begin = event.method.ends_with("WillBegin");
  if (const std::string* guid = text_member(event.params, "guid")) out.guid = *guid;
  if (const std::string* state = text_member(event.params, "state")) out.state = *state;
  if (const std::string* file = text_member(event.params, "filePath")) out.file_path = *file;
  return out;
}

// A lagging subscription has no value here, because next_event goes on waiting after it.
enum class WaitEnd { event, timeout, closed };

// The next event of the subscription before `deadline`; lag is skipped.
awaitable<std::pair<WaitEnd, cdp::SharedEvent>> next_event(cdp::EventSubscription& events,
                                                           std::chrono::steady_clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  // One timer with an absolute deadline serves all rounds of the loop, so skipped lag does not
  // extend the wait.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  while (true) {
    auto receiving = events.receive();
    auto expiry = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // The first operation to finish cancels the other. as_tuple makes the timer's cancellation a
    // value instead of an exception; index 1 means the timer won.
    auto next = co_await (std::move(receiving) || std::move(expiry));
    if (next.index() == 1) co_return std::pair{WaitEnd::timeout, cdp::SharedEvent{}};
    auto& received = std::get<0>(next);
    if (received) co_return std::pair{WaitEnd::event, std::move(*received)};
    if (received.error().closed()) co_return std::pair{WaitEnd::closed, cdp::SharedEvent{}};
  }
}

// Looks at the link itself, so a symbolic link with a missing target still counts as existing. A
// status that cannot be read counts as no file.
bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

struct Target {
  fs::path directory;  // canonical
  fs::path file;
};

// Turns the given path into an existing directory and a file name. With the working directory
// /work, "out/a.pdf" creates /work/out and gives the name a.pdf; "/tmp/x/" loses its slash and
// means a file x. The empty path becomes "/work/" and fails for want of a file name.
Result<Target> download_target(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  fs::path given(path);
  std::error_code error;
  if (!given.is_absolute()) {
    auto cwd = fs::current_path(error);
    if (error) return fail(fmt::format("Failed to get current directory: {}", error.message()));
    given = cwd / given;
  }
  // The root directory is its own parent, so "/" ends here; the loop above keeps its single slash.
  if (!given.has_parent_path() || given.parent_path() == given)
    return fail("Invalid download path: no parent directory");
  // Must come before the canonical call, which fails on a path that does not exist.
  fs::create_directories(given.parent_path(), error);
  if (error) return fail(fmt::format("Failed to create download directory: {}", error.message()));
  auto directory = fs::canonical(given.parent_path(), error);
  if (error) return fail(fmt::format("Failed to resolve download directory: {}", error.message()));
  const auto name = given.filename();
  if (name.empty() || name == "." || name == "..") return fail("Invalid download path: no filename");
  // Refused before the click: the download could not be moved there after.
  auto file = connection::check_output_target(directory / name);
  if (!file) return fail(fmt::format("Invalid download path: {}: {}", (directory / name).string(), file.error()));
  return Target{directory, std::move(*file)};
}

// What the browser saved of a download whose command fails: the download is
// cancelled and its files removed, the finished one and the unfinished one
// (which the browser keeps for a resume of an interrupted download, and
// removes on the cancel only some time later), so nothing stays behind under
// its guid.
awaitable<void> discard_download(cdp::CdpClient& client, const std::string& session, const Target& target,
                                 const std::string& guid) {
  // Sent before the removal so the browser is told to stop first. The reply is ignored: the files
  // are removed even when the cancel fails.
  auto cancelling = client.send_command("Browser.cancelDownload", Json{{"guid", guid}}, session);
  (void)co_await std::move(cancelling);
  // For the guid "ab12" these are "ab12" and "ab12.crdownload". Often only one exists; a missing
  // file is no error for remove, and other errors are dropped because the command already has its
  // own failure to report.
  for (const std::string& name : {guid, guid + kUnfinishedSuffix}) {
    std::error_code error;
    fs::remove(target.directory / name, error);
  }
}

// Waits for the first download after the click to complete; `guid` is the
// one the browser named last.
awaitable<Result<void>> await_completion(cdp::EventSubscription& events, const std::string& page,
                                         std::optional<std::string>& guid) {
  // One deadline for the whole wait: unrelated events and progress reports do not renew it.
  const auto deadline = std::chrono::steady_clock::now() + kDownloadLimit;
  while (true) {
    auto waiting = next_event(events, deadline);
    auto [end, event] = co_await std::move(waiting);
    if (end == WaitEnd::timeout) co_return fail("Timeout waiting for download to complete");
    if (end == WaitEnd::closed) co_return fail("Event stream closed");
    auto download = download_event(*event, page);
    if (!download) continue;
    if (download->begin) {
      // A later begin event replaces the guid: after begin A and begin B, a completion of A is
      // skipped and one of B ends the wait. A guid that is no plain file name leaves the earlier
      // one in place.
      if (plain_file_name(download->guid)) guid = download->guid;
      continue;
    }
    // Success is reachable only past this check, so the caller may dereference guid after a
    // successful wait.
    if (!guid || download->guid != *guid) continue;
    if (download->state == "canceled") co_return fail("Download was canceled");
    if (download->state == "completed") co_return Result<void>{};
  }
}

// Moves the finished guid file into place.
awaitable<Result<void>> settle_download(const Target& target, const std::string& guid, bool target_was_there) {
  const fs::path browser_file = target.directory / guid;
  // The completion event can be handled before the file is visible under its guid. Each miss is
  // followed by a pause, and the check after the loop is the final look.
  for (int check = 0; check < kFileChecks && !file_exists(browser_file); ++check) {
    auto pausing = browser::sleep_for(kFileCheckPause);
    co_await std::move(pausing);
  }
  if (file_exists(browser_file)) {
    std::error_code error;
    // Source and target share a directory in the usual case, and a rename replaces a file already
    // at the target.
    fs::rename(browser_file, target.file, error);
    if (error) co_return fail(fmt::format("Failed to rename downloaded file: {}", error.message()));
    co_return Result<void>{};
  }
  // Without the guid file, a file at the target counts only if it was absent before the click;
  // otherwise an older file would pass for the new download.
  if (file_exists(target.file) && !target_was_there) co_return Result<void>{};
  co_return fail(fmt::format("Downloaded file not found at expected path (GUID: {})", guid));
}

}  // namespace

// The guid is joined to the download directory for the rename and the removal, so a value such as
// "../a" would point outside it.
bool plain_file_name(std::string_view guid) {
  return !guid.empty() && guid != "." && guid != ".." && guid.find('/') == std::string_view::npos &&
         guid.find('\0') == std::string_view::npos;
}

awaitable<Result<Json>> handle_download(DaemonState& state, const Json& command) {
  const std::string* selector = text_member(command, "selector");
  if (!selector) co_return fail("Missing 'selector' parameter");
  const std::string* path = text_member(command, "path");
  if (!path) co_return fail("Missing 'path' parameter");
  auto target = download_target(*path);
  if (!target) co_return fail(std::move(target.error()));
  if (!state.browser) co_return fail("Browser not launched");
  auto page = state.browser->active_session_id();
  if (!page) co_return fail(std::move(page.error()));
  auto client = state.browser->client;

  // "allowAndName" makes the browser name the file by guid, which settle_download looks for;
  // eventsEnabled turns on the browser-level events.
  Json behavior{{"behavior", "allowAndName"}, {"downloadPath", target->directory.string()}, {"eventsEnabled", true}};
  auto setting = client->send_command("Browser.setDownloadBehavior", std::move(behavior), *page);
  if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  // Subscribed before the click, since the begin event may arrive while the click is still in
  // progress and is the only source of the guid.
  auto events = client->subscribe();
  // Has to be read before the click; settle_download uses it to tell an old file from a new one.
  const bool target_was_there = file_exists(target->file);
  auto clicking = interaction::click(client, *page, state.ref_map, *selector, "left", 1, state.iframe_sessions);
  auto outcome = co_await std::move(clicking);
  if (!outcome) co_return fail(std::move(outcome.error()));
  record_click_animation(*outcome, state.pointer, *state.cursor_history);
  if (outcome->dialog_opened) state.pending_release = outcome->release;

  // Filled by reference during the wait, so it is also known after a timeout or a cancel and the
  // cleanup can name the files.
  std::optional<std::string> guid;
  auto waiting = await_completion(events, *page, guid);
  Result<void> saved = co_await std::move(waiting);
  if (saved) {
    auto settling = settle_download(*target, *guid, target_was_there);
    saved = co_await std::move(settling);
  }
  if (!saved) {
    // Without a guid no begin event was accepted, and there is nothing to cancel or remove by
    // name. The reply carries the error of the wait or the move, not one from the cleanup.
    if (guid) {
      auto discarding = discard_download(*client, *page, *target, *guid);
      co_await std::move(discarding);
    }
    co_return fail(std::move(saved.error()));
  }
  co_return Json{{"path", target->file.string()}};
}

awaitable<Result<Json>> handle_waitfordownload(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto page = state.browser->active_session_id();
  if (!page) co_return fail(std::move(page.error()));
  auto events = state.browser->client->subscribe();
  auto deadline = runtime::deadline_after(state.timeout_ms(command));
  std::optional<std::string> completed;  // the guid of the first completion
  std::string saved;
  while (saved.empty()) {
    auto waiting = next_event(events, deadline);
    auto [end, event] = co_await std::move(waiting);
    // Once a completion was seen, a timeout or a closed stream is no failure any more: the loop
    // ends with saved empty.
    if (end != WaitEnd::event && completed) break;
    if (end == WaitEnd::timeout) co_return fail("Timeout waiting for download");
    if (end == WaitEnd::closed) co_return fail("Event stream closed");
    auto download = download_event(*event, *page);
    if (!download || download->begin || download->state != "completed") continue;
    // After the first completion only reports of that same guid count, so another download cannot
    // supply the file path.
    if (completed && download->guid != *completed) continue;
    completed = download->guid;
    saved = download->file_path;
    // The grace period never exceeds the command's own limit. With 30 s allowed and a completion
    // without a path at 5 s, the wait ends at 6 s; at 29.5 s it still ends at 30 s. A repeated
    // report without a path cannot push it back.
    deadline = std::min(deadline, std::chrono::steady_clock::now() + kFilePathGrace);
  }
  // A given path is returned as it came, even when the browser named another file.
  const std::string* path = text_member(command, "path");
  if (path) co_return Json{{"path", *path}};
  co_return Json{{"path", saved.empty() ? std::string("download") : saved}};
}

}  // namespace corvane::actions
