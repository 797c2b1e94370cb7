#pragma once
// BrowserManager: the one open browser session of an engine. It holds the
// protocol client, the browser process when the engine started it, and the
// registry of page targets (tabs) with their stable ids, labels, the active
// page and the bound tab.
//
// The manager has no locks: all its work runs under the engine's mutex.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cli/src/native/browser/browser_process.hpp"
#include "cli/src/native/browser/tab_ref.hpp"
#include "cli/src/native/browser/wait_until.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }
namespace corvane::cdp { struct TargetInfo; }

namespace corvane::browser {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kDefaultTimeoutMs = 25'000;

// One tracked page target.
struct PageInfo {
  std::string target_id;
  std::string session_id;  // empty only for the provider placeholder
  std::string url;
  std::string title{};
  std::string target_type{};
  std::optional<std::string> label{};
  std::uint32_t tab_id = 0;
};

// The bound tab vanished while pinning was on; `last_url` is sanitized.
struct BoundTabGone {
  std::string target_id;
  std::string last_url;
};

// How `ensure_renderer_alive` found the tab.
enum class RendererRecovery { Alive, Revived, DialogBlocked };

class BrowserManager {
 public:
  BrowserManager(runtime::Runtime& runtime, std::string ws_url, std::shared_ptr<cdp::CdpClient> client);
  BrowserManager(BrowserManager&&) noexcept;
  BrowserManager& operator=(BrowserManager&&) noexcept;
  BrowserManager(const BrowserManager&) = delete;
  BrowserManager& operator=(const BrowserManager&) = delete;
  ~BrowserManager();

  // --- starting a session (each leaves nothing running on failure) ---

  // Engine "chrome" (also when absent) or "lightpanda".
  static boost::asio::awaitable<Result<BrowserManager>> launch(runtime::Runtime& runtime,
                                                                cdp::LaunchOptions options,
                                                                std::optional<std::string> engine);
  // Endpoint: a ws:// or wss:// URL, an http:// or https:// URL, or a port.
  static boost::asio::awaitable<Result<BrowserManager>> connect_cdp_inner(
      runtime::Runtime& runtime, std::string endpoint, std::optional<cdp::HandshakeHeaders> headers,
      bool provider);
  static boost::asio::awaitable<Result<BrowserManager>> connect_cdp(runtime::Runtime& runtime,
                                                                     std::string endpoint);
  // Finds a local browser with remote debugging and connects to it.
  static boost::asio::awaitable<Result<BrowserManager>> connect_auto(runtime::Runtime& runtime);

  // --- page registry ---

  std::vector<PageInfo> pages_list() const { return pages; }
  std::vector<std::string> page_session_ids() const;
  Result<void> check_bound() const;
  Result<std::string> active_target_id() const;
  Result<std::string> active_session_id() const;
  void bind_active_target();
  void set_pin_tab(bool on);
  bool restore_target_binding(std::string_view target_id, std::string_view url);
  bool update_page_target_info(const cdp::TargetInfo& info);
  void add_page(PageInfo page);
  void add_page_with_activation(PageInfo page, bool activate);
  // A page the engine did not open. It becomes active only when the active
  // page opened it (`opener_id`, a popup of the page the session drives),
  // never under pinning and never for another client's page.
  bool register_discovered_page(std::string target_id, std::string session_id, std::string url,
                                std::string title, std::string target_type, std::string_view opener_id = {});
  void remove_page_by_target_id(std::string_view target_id);
  // A page that went without the engine closing it (another client, the page
  // itself). Losing the active page so, unpinned, leaves its tab number in
  // `closed_active_tab` until a tab is bound again.
  void remove_vanished_page(std::string_view target_id);
  void handle_bound_target_removed(std::string_view target_id, std::string_view url);
  bool has_label(std::string_view label) const;
  // One object per page: tabId, targetId, label, title, url, type, active.
  Json tab_list() const;
  Result<std::size_t> resolve_tab_ref(const TabRef& ref) const;
  // "127.0.0.1:9222" of "ws://127.0.0.1:9222/devtools/browser/abc".
  std::string chrome_host_port() const;

  // --- targets and domains ---

  // Any answer to "Runtime.evaluate" of "1" within the budget counts.
  boost::asio::awaitable<bool> renderer_responds(std::string session_id, std::uint64_t budget_ms);
  boost::asio::awaitable<std::optional<std::size_t>> find_live_page_index(std::vector<std::string> session_ids);
  boost::asio::awaitable<Result<void>> discover_and_attach_targets();
  // The tracked pages' addresses and titles as the browser's target list
  // shows them now: the browser tells no change when a title comes after
  // its document was committed. Without an answer they stay as recorded.
  boost::asio::awaitable<void> refresh_page_targets();
  // Page, Runtime and Network (essential), WebMCP and auto-attach (optional),
  // then the session is released.
  boost::asio::awaitable<Result<void>> enable_domains(std::string session_id);
  boost::asio::awaitable<Result<void>> prepare_domains_pub(std::string session_id) {
    return prepare_domains(std::move(session_id));
  }
  boost::asio::awaitable<void> resume_if_waiting_pub(std::string session_id) {
    return resume_if_waiting(std::move(session_id));
  }

  // --- navigation and load states ---

  // {"url", "title", "targetId"} after the wait. The browser's answer and
  // the wait each take at most `limit` (the default time-out without one);
  // a navigation the browser has not answered by then is stopped, and the
  // tab keeps the document it had.
  boost::asio::awaitable<Result<Json>> navigate(std::string url, WaitUntil wait_until,
                                                std::optional<std::chrono::milliseconds> limit = std::nullopt);
  boost::asio::awaitable<Result<void>> wait_for_lifecycle(cdp::EventSubscription& events,
                                                           std::string session_id, WaitUntil wait_until);
  // Returns at once when the page is already in the state.
  boost::asio::awaitable<Result<void>> wait_for_lifecycle_external(std::string session_id, WaitUntil wait_until);

  // --- page operations ---

  // {"tabId", "targetId", "label", "url", "total"}.
  boost::asio::awaitable<Result<Json>> tab_new(std::optional<std::string> url, std::optional<std::string> label);
  boost::asio::awaitable<Result<void>> ensure_page();
  // The expression's value on the active page; with `await_promise`, a
  // promise's outcome (such an answer waits for the page's next turn).
  boost::asio::awaitable<Result<Json>> evaluate(std::string expression, bool await_promise = true);
  boost::asio::awaitable<Result<std::string>> get_url();
  boost::asio::awaitable<Result<std::string>> get_title();
  boost::asio::awaitable<Result<void>> set_viewport(std::int32_t width, std::int32_t height,
                                                     double device_scale_factor, bool mobile);
  boost::asio::awaitable<Result<void>> set_user_agent(std::string user_agent);
  boost::asio::awaitable<Result<void>> set_emulated_media(
      std::optional<std::string> media, std::optional<std::vector<std::pair<std::string, std::string>>> features);
  boost::asio::awaitable<Result<std::string>> add_script_to_evaluate(std::string source);
  boost::asio::awaitable<Result<RendererRecovery>> ensure_renderer_alive(
      std::string session_id, std::string target_id, std::optional<std::string> dialog_session_id);

  // --- liveness and close ---

  // "Browser.getVersion" answered within 3 s.
  boost::asio::awaitable<bool> is_connection_alive();
  // A launched Chrome has ended (never blocks).
  bool has_process_exited();
  // "Browser.close" (launched browsers only) within 2 s (or `limit` when
  // shorter), client closed within 2 s, then the process waited for up to 5 s
  // and killed with its group; killed at once when "Browser.close" went
  // unanswered. Never fails.
  boost::asio::awaitable<void> close_with_timeout(std::optional<std::chrono::milliseconds> limit);

  // --- state ---

  std::string ws_url;
  std::vector<PageInfo> pages;
  std::optional<std::string> download_path;
  std::optional<std::string> bound_target_id;
  std::optional<BoundTabGone> bound_tab_gone;
  std::optional<BrowserProcess> process;
  std::shared_ptr<cdp::CdpClient> client;
  std::set<std::string> visited_origins;
  // The origins navigated to since the last automatic state save, and those
  // it could not read.
  std::set<std::string> origins_since_save;
  // The `indexedDB` members of the origins state loads named, by origin:
  // written into later saves as they were read.
  std::map<std::string, Json> kept_indexed_db;
  std::size_t active_index = 0;
  std::uint64_t default_timeout_ms = kDefaultTimeoutMs;
  std::uint32_t next_tab_id = 1;
  bool provider = false;
  bool pin_tab = false;
  // The active tab went by itself and the session has not been told yet.
  std::optional<std::uint32_t> closed_active_tab;

 private:
  // The page's address and title in one read; `fallback_url` and "" when it fails.
  boost::asio::awaitable<std::pair<std::string, std::string>> read_address_and_title(std::string fallback_url);
  // A navigation that waits for no load state: answered once the browser
  // has answered it or has started loading the frame, whichever comes first.
  boost::asio::awaitable<Result<Json>> navigate_without_waiting(std::string url, std::string session);
  // A navigation's answer: the origins noted, the page's record updated.
  Json answer_navigation(std::string page_url, std::string title);
  boost::asio::awaitable<Result<void>> prepare_domains(std::string session_id);
  boost::asio::awaitable<void> resume_if_waiting(std::string session_id);
  // Creates and attaches an empty page: target id and session id.
  boost::asio::awaitable<Result<std::pair<std::string, std::string>>> open_blank_target(std::string url);
  Clock::duration wait_limit() const { return std::chrono::milliseconds(default_timeout_ms); }

  runtime::Runtime* runtime_;
};

// Time left until `deadline`; nothing once it has passed (zero exactly at it).
std::optional<Clock::duration> remaining_until(Clock::time_point deadline);

}  // namespace corvane::browser
