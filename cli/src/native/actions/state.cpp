/*
 * Sets up the state of one session and keeps its event receivers in step with the browser.
 * `create` fills the fields from the environment and gives the lock-protected ones their shared
 * holders. `subscribe_to_browser_events` then ties the receivers to the current client and leaves
 * the traffic receiver to `watch_traffic`, which follows the two recording flags. The destructor
 * cancels the background tasks before the fields go.
 */
#include "cli/src/native/actions/state.hpp"

#include <charconv>

#include "cli/src/native/actions/events/event_drain.hpp"
#include "cli/src/native/actions/launch/launch_options.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::actions {

namespace {

bool pinned_from_binding_file(const std::string& session) {
  auto binding = tab_binding::load_for_namespace(session, std::nullopt);
  // A failed load and a missing binding both count as not pinned.
  return binding && *binding && (*binding)->pinned;
}

// The value is set before the holder is handed out, so no lock is taken here.
template <class T>
SharedLocked<T> make_shared_locked(T value = {}) {
  auto shared = std::make_shared<Locked<T>>();
  shared->value = std::move(value);
  return shared;
}

}  // namespace

Result<std::string> active_page_session(const DaemonState& state) {
  if (!state.browser) return fail("Browser not launched");
  return state.browser->active_session_id();
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  // Tested first because `is_number_integer` holds for unsigned values too, and one above the
  // signed 64-bit range would turn negative in the next test.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> parse_timeout_variable(std::string_view text) {
  // `std::from_chars` takes no leading plus, so one is removed: "+5000" gives 5000, while "++5"
  // fails the digit check and "+" alone ends up empty.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the range and gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

DaemonState::DaemonState() = default;

std::unique_ptr<DaemonState> DaemonState::create() {
  // The constructor is private, so `std::make_unique` could not call it.
  std::unique_ptr<DaemonState> state(new DaemonState());
  DaemonState& s = *state;
  s.session = env_text("CORVANE_SESSION").value_or("default");
  // The binding file is read only when the variable does not already pin the tab.
  s.pin_tab = env::flag_yes("CORVANE_PIN_TAB") || pinned_from_binding_file(s.session);

  std::optional<network::DomainFilter> filter;
  // A value of blanks alone leaves the filter absent, as if the variable were unset.
  if (auto allowed = env_text("CORVANE_ALLOWED_DOMAINS");
      allowed && allowed->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
    std::string joined;
    for (const auto& host : network::parse_domain_list(*allowed)) {
      if (!joined.empty()) joined += ',';
      joined += host;
    }
    filter.emplace(joined);
  }
  // The holder is created even without a filter; absence is the empty optional inside it, not a
  // null pointer.
  s.domain_filter = make_shared_locked(std::move(filter));

  s.restore_key = env_text("CORVANE_SESSION_NAME");
  s.restore_save = env_text("CORVANE_RESTORE_SAVE").value_or("auto");
  s.restore_check_url = env_text("CORVANE_RESTORE_CHECK_URL");
  s.restore_check_text = env_text("CORVANE_RESTORE_CHECK_TEXT");
  s.restore_check_fn = env_text("CORVANE_RESTORE_CHECK_FN");
  s.namespace_name = env_text("CORVANE_NAMESPACE");

  s.action_policy = policy::ActionPolicy::load_if_exists();
  s.confirm_actions = policy::ConfirmActions::from_env();

  // These pointers are null until set here, and code that locks them needs a holder even while the
  // value is empty.
  s.origin_headers = make_shared_locked<std::map<std::string, std::map<std::string, std::string>>>();
  s.http_credentials = make_shared_locked<std::optional<HttpCredentials>>();
  s.proxy_credentials = make_shared_locked<std::optional<HttpCredentials>>();
  s.routes = make_shared_locked<std::vector<network::RouteEntry>>();

  s.auto_dialog = !env::flag_yes("CORVANE_NO_AUTO_DIALOG");
  s.engine = env_text("CORVANE_ENGINE").value_or("chrome");
  if (auto timeout = env_text("CORVANE_DEFAULT_TIMEOUT"))
    s.default_timeout_ms = parse_timeout_variable(*timeout).value_or(kDefaultTimeoutMs);
  return state;
}

DaemonState::~DaemonState() {
  // The exchange empties the field as the task is cancelled, and this body runs while the browser
  // and the other fields still exist.
  if (auto task = std::exchange(fetch_task, std::nullopt)) task->cancel();
  if (auto task = std::exchange(dialog_task, std::nullopt)) task->cancel();
}

std::uint64_t DaemonState::timeout_ms(const Json& command) const {
  if (command.is_object()) {
    auto it = command.find("timeout");
    if (it != command.end())
      if (auto timeout = non_negative_integer(*it)) return *timeout;
  }
  return default_timeout_ms;
}

void DaemonState::subscribe_to_browser_events() {
  if (!browser || !browser->client) return;
  // The drain reads only a frame's numbers; between drains (a long command)
  // the receiver would otherwise hold every frame's image.
  browser_events = browser->client->subscribe_without_frame_images();
  dialog_events = browser->client->subscribe_methods(dialog_event_methods());
  document_events = browser->client->subscribe_methods(document_event_methods());
  // Dropped first because `watch_traffic` keeps a receiver that is already open, which here could
  // belong to the previous client.
  traffic_events.reset();
  watch_traffic();
}

void DaemonState::watch_traffic() {
  // Needs a call after either flag changes. When a second log starts, the open receiver stays, and
  // its queued events with it.
  if (!har_recording && !request_tracking) traffic_events.reset();
  else if (!traffic_events && browser && browser->client)
    traffic_events = browser->client->subscribe_methods(traffic_event_methods(), kTrafficEventCapacity);
}

SessionLifecycle DaemonState::lifecycle() const {
  return SessionLifecycle{restore_status, save_status, browser.has_value(), engine, launch_hash};
}

}  // namespace corvane::actions
