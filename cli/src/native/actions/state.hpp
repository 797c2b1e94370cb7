#pragma once
// DaemonState: everything that belongs to one engine session. The engine owns
// exactly one; commands and the maintenance task use it one at a time under
// the engine's mutex. Four fields are shared with the request-interception
// task through read-write locks.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "adapter/confirmation.hpp"
#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/actions/launch/ca_trust.hpp"
#include "cli/src/native/actions/launch/session_setup.hpp"
#include "cli/src/native/actions/events/event_log.hpp"
#include "cli/src/native/actions/events/traffic_log.hpp"
#include "cli/src/native/actions/response.hpp"
#include "cli/src/native/actions/screenshot/observation.hpp"
#include "cli/src/native/actions/snapshot/delta.hpp"
#include "cli/src/native/actions/tasks/capture_slot.hpp"
#include "cli/src/native/actions/tasks/page_loss_watch.hpp"
#include "cli/src/native/actions/tasks/paused_request.hpp"
#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/native/policy/action_policy.hpp"
#include "cli/src/native/policy/confirm_actions.hpp"
#include "cli/src/native/inspect_server/inspect_server.hpp"
#include "cli/src/native/recording/cursor_history.hpp"
#include "cli/src/native/recording/recorder.hpp"
#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/native/stream/stream_server.hpp"
#include "cli/src/native/tab_binding/binding_file.hpp"
#include "cli/src/native/tracing/tracing.hpp"
#include "cli/src/native/webdriver/appium_manager.hpp"
#include "cli/src/native/webdriver/browser_backend.hpp"
#include "cli/src/native/webdriver/safari_driver.hpp"
#include "cli/src/native/webmcp/runtime_state.hpp"
#include "cli/src/plugins/plugins.hpp"
#include "cli/src/runtime/async_rw_lock.hpp"
#include "cli/src/runtime/locked.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::actions {

struct DrainedEvents;
class DialogBurst;

using Json = json::Json;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kDefaultTimeoutMs = 25'000;

// A value shared with background tasks (runtime/locked.hpp).
using runtime::Locked;
template <class T>
using SharedLocked = std::shared_ptr<Locked<T>>;

// The JavaScript dialog currently open, as the event drain recorded it.
struct PendingDialog {
  std::string dialog_type;  // "alert", "confirm", "prompt", "beforeunload"
  std::string message;
  std::string url;
  std::optional<std::string> default_prompt;
  std::optional<std::string> session_id;  // protocol session of its page, when known
};

using interaction::PendingRelease;
using interaction::PointerState;

struct HttpCredentials {
  std::string username;
  std::string password;
};

struct Viewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double device_scale_factor = 1.0;
  bool mobile = false;
};

// The remote session of a provider browser and the plugin list that opened it.
struct ActiveProviderSession {
  std::string provider;    // a built-in provider name or "plugin:{name}"
  std::string session_id;  // for a plugin: its cleanup value as JSON text
  plugins::PluginList plugins;
};

struct DaemonState {
  // The state of a new session from the environment: CORVANE_SESSION,
  // CORVANE_PIN_TAB (else the tab binding file), CORVANE_ALLOWED_DOMAINS, the
  // restore variables, CORVANE_NAMESPACE, the action policy and confirm
  // actions, CORVANE_NO_AUTO_DIALOG, CORVANE_ENGINE, CORVANE_DEFAULT_TIMEOUT.
  // Never fails: unusable values fall back to their defaults.
  static std::unique_ptr<DaemonState> create();

  DaemonState(const DaemonState&) = delete;
  DaemonState& operator=(const DaemonState&) = delete;
  // Aborts the interception task, then the dialog task; then the fields go
  // in declared order, the browser first.
  ~DaemonState();

  // The command's `timeout` when it is a non-negative JSON integer, else
  // `default_timeout_ms`.
  std::uint64_t timeout_ms(const Json& command) const;

  // A new receiver on the browser's event broadcast replaces `browser_events`;
  // without a browser nothing changes.
  void subscribe_to_browser_events();
  // Opens `traffic_events` on the browser while the request log or the HAR
  // capture records and none is open; closes it when neither records.
  void watch_traffic();

  // (Re)start the request-interception task and the dialog auto-dismiss
  // task on the current browser; each first aborts its previous task. No
  // task runs without a browser (the dialog task also not while
  // `auto_dialog` is off).
  void start_fetch_handler();
  void start_dialog_handler();

  // Drains the browser events queued since the last drain without waiting
  // and applies them; fails with a message.
  boost::asio::awaitable<Result<void>> drain_cdp_events_background();
  // The two halves (events/event_drain.hpp, events/event_apply.hpp).
  DrainedEvents drain_cdp_events();
  // Adds network events that were lost to the counts of the logs recording.
  void count_lost_traffic(std::uint64_t lost);
  boost::asio::awaitable<Result<void>> apply_drained_events(DrainedEvents batch);
  // The session ids of the active page's attached iframes, recomputed.
  boost::asio::awaitable<void> refresh_active_iframe_sessions();
  // Tells the stream server's client slot and the dashboard about the browser.
  boost::asio::awaitable<void> update_stream_client();

  // Starts the capture of the armed recorder on the page session: initial
  // picture, own attachment, drawn cursor, capture task, which writes
  // `video` and renames it into place when it ends well. A failure disarms
  // the recorder and drops `video` (actions/recording/recording_task.cpp).
  boost::asio::awaitable<Result<void>> start_recording_task(std::shared_ptr<cdp::CdpClient> client,
                                                            std::string page_session, connection::OutputFile video);
  // Stops the capture task, waits for it and copies its counts and its
  // contact sheet's failure into the recorder; its failure, if any. Leaves no task, no capture session and
  // an empty, disabled cursor history.
  boost::asio::awaitable<Result<void>> stop_recording_task();
  // While a recording draws the cursor: a pointer event went to `session`
  // (a frame session, or the page's) at `x`, `y` of its viewport, so the
  // overlays of the other documents hide the pointer.
  boost::asio::awaitable<void> follow_recorded_pointer(std::string session, double x, double y);

  // What the response's lifecycle block reports of the session.
  SessionLifecycle lifecycle() const;

  // The runtime the engine runs on; set by its owner before the first
  // command. Launches start their browser on it.
  runtime::Runtime* runtime = nullptr;

  // --- fields that own resources, in release order ---
  std::optional<browser::BrowserManager> browser;
  // The page backend of a session driven through WebDriver instead.
  std::unique_ptr<webdriver::BrowserBackend> webdriver_backend;
  // The Appium side of a session on iOS Safari, for its touch gestures.
  std::optional<webdriver::AppiumManager> appium;
  // The safaridriver of a Safari session.
  std::optional<webdriver::SafariDriverProcess> safari_driver;
  snapshot::RefMap ref_map = snapshot::RefMap::create();
  SharedLocked<std::optional<network::DomainFilter>> domain_filter;
  EventTracker event_tracker;
  std::optional<std::string> restore_key;
  std::string restore_save = "auto";
  std::optional<std::string> restore_check_url;
  std::optional<std::string> restore_check_text;
  std::optional<std::string> restore_check_fn;
  std::string restore_status = "not_configured";
  std::optional<std::string> restore_status_detail;
  std::optional<std::string> restore_loaded_path;
  std::string save_status = "not_attempted";
  std::optional<std::string> restore_saved_path;
  std::string session = "default";
  std::optional<std::string> namespace_name;  // `namespace`
  std::optional<cdp::EventSubscription> browser_events;
  // Dialog events of the same browser, through a queue that never drops.
  std::optional<cdp::SessionEvents> dialog_events;
  // The documents the pages' main frames commit, the same way.
  std::optional<cdp::SessionEvents> document_events;
  // The page sessions whose main frame committed a document that has not
  // fired DOMContentLoaded yet, as the drain saw them.
  std::set<std::string, std::less<>> parsing_pages;
  // The page sessions whose main frame started a navigation to another
  // document that has neither committed nor stopped, with the address it
  // goes to, as the drain saw them: the browser runs nothing in such a page
  // until the navigation is answered.
  std::map<std::string, std::string, std::less<>> navigating_pages;
  // The network events of the request log and the HAR capture while either
  // records, through a queue of their own: a command that holds the engine
  // for seconds would otherwise see the broadcast pass them by.
  std::optional<cdp::SessionEvents> traffic_events;
  std::optional<policy::ActionPolicy> action_policy;
  std::optional<confirmation::PendingConfirmation> pending_confirmation;
  std::optional<policy::ConfirmActions> confirm_actions;
  // Request headers per origin: origin -> header name -> value.
  SharedLocked<std::map<std::string, std::map<std::string, std::string>>> origin_headers;
  // Answered only to challenges of the web server.
  SharedLocked<std::optional<HttpCredentials>> http_credentials;
  // The launch's proxy user name and password, answered only to challenges
  // of the proxy.
  SharedLocked<std::optional<HttpCredentials>> proxy_credentials;
  SharedLocked<std::vector<network::RouteEntry>> routes;
  // The recorder's own attachment, shared with the interception task.
  recording::SharedCaptureSlot capture_session = std::make_shared<recording::CaptureSlot>();
  // The frame that frame-aware commands work in; none: the main frame.
  std::optional<std::string> selected_frame;
  std::map<std::string, std::string> iframe_sessions;  // frame id -> session id of an out-of-process frame
  std::set<std::string> active_iframe_sessions;
  // The last delta-mode snapshot of each tab, by page session.
  SnapshotRevisions snapshot_revisions;
  // The last changed picture of each `ifChanged` screenshot key.
  ScreenshotObservations screenshot_observations;
  std::optional<runtime::TaskHandle> fetch_task;
  const cdp::CdpClient* fetch_task_client = nullptr;  // the connection fetch_task answers on
  std::optional<runtime::TaskHandle> dialog_task;
  // The reports of closed pages and crashed renderers that page commands
  // watch, read from the current connection.
  std::optional<PageLossWatch> page_loss_watch;
  // Which dialogs that task answers; the drain keeps the others pending.
  std::shared_ptr<DialogBurst> dialog_burst;
  std::string default_input_mode = "instant";
  std::optional<PendingDialog> pending_dialog;
  // Tabs whose renderer the browser reported gone: target id -> its status
  // ("crashed", "killed", "oom" ...), until a page loads there again.
  std::map<std::string, std::string> crashed_pages;
  std::optional<PendingRelease> pending_release;
  // Targets the engine closed whose destruction has not been seen yet: their
  // last info changes are no new pages.
  std::set<std::string> closing_targets;
  // The cursor samples a running recording draws; shared with its task.
  recording::SharedCursorHistory cursor_history = std::make_shared<recording::SharedCursor>();
  // The screen recorder; its attachment and cursor samples are the two
  // shared handles above.
  recording::RecordingState recording;
  HarLog har_entries;
  RequestLog tracked_requests;
  // The client the stream server uses; no slot until streaming is set up.
  stream::ClientSlot stream_client;
  std::shared_ptr<stream::StreamServer> stream_server;
  // The one record of dashboard input, lent to every stream server.
  std::shared_ptr<stream::IdleActivity> idle_activity = std::make_shared<stream::IdleActivity>();
  // The DevTools inspect proxy that accepts frontends, set by `inspect`.
  std::optional<inspect_server::InspectServer> inspect_proxy;
  // The proxy's own protocol sessions, which the event drain leaves alone.
  inspect_server::SharedProxySessions inspect_sessions = std::make_shared<inspect_server::ProxySessions>();
  // The engine of the browser in use, or of the last one launched.
  std::string engine = "chrome";
  // The session's `engine` option, which a launch that names no engine
  // takes over CORVANE_ENGINE.
  std::optional<std::string> engine_option;
  std::optional<ActiveProviderSession> active_provider_session;
  confirmation::ApprovedActions approved_actions;
  std::optional<tab_binding::TabBinding> persisted_tab_binding;
  std::optional<EffectiveCaCert> effective_ca_cert;
  std::vector<std::string> launch_plugin_init_scripts;  // sources the launch mutator plugins added
  SessionSetup session_setup;
  webmcp::RuntimeState webmcp;
  // The one trace or profile recording of the current browser; it goes with
  // the browser (closed, lost or replaced).
  tracing::TracingState tracing;

  // --- plain values ---
  std::optional<std::uint64_t> launch_hash;
  std::optional<Clock::time_point> last_command_at;
  std::optional<Clock::time_point> last_autosave_at;
  std::optional<Viewport> viewport;
  std::uint64_t har_body_bytes = 0;
  // Network events lost while the capture ran, and since the request log
  // was last emptied.
  std::uint64_t har_events_dropped = 0;
  std::uint64_t request_events_dropped = 0;
  HarContentMode har_content_mode = HarContentMode::text;
  PointerState pointer;
  std::uint64_t default_timeout_ms = kDefaultTimeoutMs;
  bool webdriver_mode = false;
  bool restore_failed = false;
  bool restore_validation_pending = false;
  bool webmcp_enabled = false;
  bool screencasting = false;
  bool har_recording = false;
  // A capture was started and its file is not written yet (still recording,
  // or its write failed): what "har_stop" has to write.
  bool har_unwritten = false;
  bool request_tracking = false;
  bool auto_dialog = true;
  bool network_controls_installed = false;
  bool pin_tab = false;

 private:
  DaemonState();
};

// The protocol session of the active page: "Browser not launched" without a
// browser, else the page manager's own failure.
Result<std::string> active_page_session(const DaemonState& state);

// A JSON integer that is not negative; floats (5.0, 1e3) are not integers.
std::optional<std::uint64_t> non_negative_integer(const Json& value);

// CORVANE_DEFAULT_TIMEOUT's reading: an optional "+", then ASCII digits only,
// within 64 bits.
std::optional<std::uint64_t> parse_timeout_variable(std::string_view text);

}  // namespace corvane::actions
