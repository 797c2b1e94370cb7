#include "cli/src/native/state/save_load.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/cookies/cookies.hpp"
#include "cli/src/native/state/origin_storage.hpp"
#include "cli/src/native/state/state_files.hpp"
#include "cli/src/util/url.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::state {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr auto kLoadLimit = std::chrono::seconds(5);

awaitable<Result<Json>> evaluate(cdp::CdpClient& client, const std::string& session, std::string expression) {
  cdp::EvaluateParams params{std::move(expression), true, false};
  auto op = client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), session);
  auto evaluated = co_await std::move(op);
  if (!evaluated) co_return fail(std::move(evaluated.error()));
  if (evaluated->exceptionDetails) co_return fail(evaluated->exceptionDetails->text);
  co_return evaluated->result.value.value_or(Json());
}

// The origins of the visited set and the page's frames, as a set.
awaitable<std::set<std::string>> origins_to_read(cdp::CdpClient& client, const std::string& session,
                                                 std::set<std::string> origins) {
  auto op = client.send_command("Page.getFrameTree", std::nullopt, session);
  auto tree = co_await std::move(op);
  if (tree)
    if (const Json* root = json::member(*tree, "frameTree")) collect_frame_origins(*root, origins);
  co_return origins;
}

Result<std::string> default_state_path(const std::optional<std::string>& restore_key, const std::string& session_name,
                                       const std::optional<std::string>& ns) {
  const std::string key = restore_key.value_or("default");
  if (!validation::is_valid_session_name(key)) return fail(validation::session_name_error(key));
  const std::string name = state_file_stem(key, session_name) + ".json";
  auto dir = ensure_sessions_dir_for_namespace(ns);
  if (!dir) {
    auto planned = path_text(get_sessions_dir_for_namespace(ns) / name);
    return fail(fmt::format("Failed to write state to {}: {}", planned, dir.error()));
  }
  return path_text(*dir / name);
}

// Waits for the page's load event (at most 5 s from `started`), then until
// 500 ms have passed since `started`.
awaitable<bool> settle_after_navigation(cdp::SessionEvents& loads, const std::string& session,
                                        Clock::time_point started) {
  bool loaded = false;
  for (auto now = Clock::now(); !loaded && now < started + kLoadLimit; now = Clock::now()) {
    auto next = browser::with_time_limit(loads.receive(), started + kLoadLimit - now);
    auto received = co_await std::move(next);
    if (!received || !*received) break;
    loaded = (**received)->session_id == session;
  }
  if (auto rest = started + kSettle - Clock::now(); rest > Clock::duration::zero()) co_await browser::sleep_for(rest);
  co_return loaded;
}

awaitable<void> write_entries(cdp::CdpClient& client, const std::string& session, const char* area,
                              const std::vector<StorageEntry>& entries) {
  for (const auto& entry : entries) {
    auto op = evaluate(client, session,
                       fmt::format("{}.setItem({}, {})", area, json::dump(Json(entry.name)), json::dump(Json(entry.value))));
    (void)co_await std::move(op);  // one refused write does not stop the others
  }
}

}  // namespace

awaitable<Result<CapturedState>> capture_state(cdp::CdpClient& client, std::string page_session,
                                               std::set<std::string> origins) {
  auto getting = client.send_command("Network.getAllCookies", std::nullopt, page_session);
  auto reply = co_await std::move(getting);
  if (!reply) co_return fail(std::move(reply.error()));
  CapturedState captured{{cookies::cookies_from_reply(*reply), {}}, {}, {}};

  auto listing = origins_to_read(client, page_session, std::move(origins));
  origins = co_await std::move(listing);
  auto reading = eval_origin_storage(client, page_session, storage_script());
  if (auto own = co_await std::move(reading)) {
    origins.erase(own->origin);
    captured.read.insert(own->origin);
    if (!own->empty()) captured.document.origins.push_back(std::move(*own));
  }
  if (origins.empty()) co_return captured;
  std::vector<std::string> others(origins.begin(), origins.end());
  auto collecting = collect_storage_via_temp_target(client, others, storage_script());
  auto collected = co_await std::move(collecting);
  if (!collected) {
    captured.skipped = std::move(others);
    co_return captured;
  }
  captured.skipped = std::move(collected->skipped);
  for (const auto& origin : others) captured.read.insert(origin);
  for (const auto& origin : captured.skipped) captured.read.erase(origin);
  for (auto& record : collected->records) captured.document.origins.push_back(std::move(record));
  co_return captured;
}

Result<std::string> write_state(const StorageState& document, std::string path) {
  std::string text = to_state_text(document);
  if (auto key = encryption_key()) {
    auto sealed = encrypt_data(text, *key);
    if (!sealed) return fail(std::move(sealed.error()));
    text = std::move(*sealed);
    path += ".enc";
  }
  if (auto written = write_state_file(path, text); !written)
    return fail(fmt::format("Failed to write state to {}: {}", path, written.error()));
  return path;
}

awaitable<Result<SavedState>> save_state_for_namespace(cdp::CdpClient& client, std::string page_session,
                                                       std::set<std::string> visited_origins,
                                                       std::optional<std::string> output_path,
                                                       std::optional<std::string> restore_key,
                                                       std::string session_name, std::optional<std::string> ns) {
  auto capturing = capture_state(client, std::move(page_session), std::move(visited_origins));
  auto captured = co_await std::move(capturing);
  if (!captured) co_return fail(std::move(captured.error()));
  std::string path;
  if (output_path) {
    path = std::move(*output_path);
  } else {
    auto planned = default_state_path(restore_key, session_name, ns);
    if (!planned) co_return fail(std::move(planned.error()));
    path = std::move(*planned);
  }
  auto written = write_state(captured->document, std::move(path));
  if (!written) co_return fail(std::move(written.error()));
  co_return SavedState{std::move(*written), std::move(captured->skipped)};
}

awaitable<Result<std::vector<std::string>>> load_state(cdp::CdpClient& client, std::string page_session,
                                                       std::string path) {
  auto text = read_state_json(path);
  if (!text) co_return fail(std::move(text.error()));
  auto document = state_from_text(*text);
  if (!document) co_return fail(fmt::format("Invalid state file: {}", document.error()));

  if (!document->cookies.empty()) {
    std::vector<Json> list;
    list.reserve(document->cookies.size());
    for (const auto& cookie : document->cookies) list.push_back(cookies::cookie_param(cookie));
    auto setting = cookies::set_cookies(client, page_session, std::move(list), std::nullopt);
    if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  }

  std::vector<std::string> skipped;
  cdp::SessionEvents loads = client.subscribe_methods({"Page.loadEventFired"});
  for (const auto& origin : document->origins) {
    if (origin.empty()) continue;
    const std::string root = origin_root(origin.origin);
    const auto started = Clock::now();
    Json params{{"url", root}};
    auto navigating = client.send_command("Page.navigate", std::move(params), page_session);
    if (auto navigated = co_await std::move(navigating); !navigated) co_return fail(std::move(navigated.error()));
    auto settling = settle_after_navigation(loads, page_session, started);
    bool arrived = co_await std::move(settling);
    // Only into the origin itself: not into a redirect's site or a page
    // that is still the previous one.
    auto parsed = url::parse(root);
    if (arrived) {
      auto reading = evaluate(client, page_session, "location.origin");
      auto landed = co_await std::move(reading);
      arrived = parsed && landed && *landed == Json(url::origin(*parsed));
    }
    if (!arrived) {
      skipped.push_back(origin.origin);
      continue;
    }
    auto local = write_entries(client, page_session, "localStorage", origin.localStorage);
    co_await std::move(local);
    auto session = write_entries(client, page_session, "sessionStorage", origin.session_entries());
    co_await std::move(session);
  }
  co_return skipped;
}

}  // namespace corvane::state
