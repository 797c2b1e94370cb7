/*
 * Signs in to a site through its own form: it gets a credential, reaches the login page, fills in
 * user name and password, clicks submit and judges the outcome. The login either opens the page
 * itself or, with `noNavigate`, binds the open one by target and session id and checks it again
 * before each fill and before the click. Selectors come from the command, then from the
 * credential, then from built-in defaults. Every step waits for its element before acting on it.
 * The verdict rests on the page's URL and on whether the password field is still visible.
 */
#include "cli/src/native/actions/auth/auth_login.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/src/native/actions/interaction/pointer_motion.hpp"
#include "cli/src/native/actions/launch/launch_plugins.hpp"
#include "cli/src/native/actions/waits/wait_primitives.hpp"
#include "cli/src/native/auth/credentials.hpp"
#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/native/interaction/text_entry.hpp"
#include "cli/src/plugins/credential.hpp"
#include "cli/src/runtime/deadline.hpp"
#include "cli/src/util/url.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"

namespace corvane::actions {

namespace {

using boost::asio::awaitable;
using json::member;
using json::text_member;
using namespace std::chrono_literals;

// Selectors that name an email or user field in some attribute. The `*=` forms match part of a
// value and the `i` ignores case, so `input[name*=user i]` also finds a field named "loginUser".
constexpr std::array<std::string_view, 16> kPreferredUsernameSelectors = {
    "input[type=email]",
    "input[name=email]",
    "input[id=email]",
    "input[autocomplete=email]",
    "input[autocomplete=username]",
    "input[name=username]",
    "input[name*=email i]",
    "input[name*=user i]",
    "input[id*=email i]",
    "input[id*=user i]",
    "input[type=text][name*=email i]",
    "input[type=text][name*=user i]",
    "input[type=text][id*=email i]",
    "input[type=text][id*=user i]",
    "input[type=text][autocomplete=email]",
    "input[type=text][autocomplete=username]"};
// These match nearly any plain text box, a search box included, so they are tried only after the
// preferred ones have had their time. An input without a `type` attribute behaves as a text field.
constexpr std::array<std::string_view, 2> kFallbackUsernameSelectors = {"input[type=text]", "input:not([type])"};
constexpr std::string_view kDefaultPasswordSelector = "input[type=password]";
// In HTML a button without a `type` attribute submits its form, hence the last entry.
constexpr std::array<std::string_view, 3> kSubmitSelectors = {"button[type=submit]", "input[type=submit]",
                                                              "button:not([type])"};

// The most the preferred selectors may take out of the command's timeout; what is left goes to the
// fallback ones.
constexpr std::uint64_t kPreferredBudgetMs = 5000;
// Upper bound of the wait for a navigation after the click; a shorter command timeout wins.
constexpr std::uint64_t kNavigationWaitMs = 10000;
// Used in two places after the submit: as the pause when no navigation was seen, and as the time a
// navigated page gets to show the password field again.
constexpr std::uint64_t kSettleMs = 2000;
constexpr std::string_view kFormStillShown =
    "the login form is still shown after submitting it (wrong credential, or a form that did not submit)";

// The one answer to every reason for which no page can be bound.
constexpr std::string_view kNoActivePage =
    "auth login --no-navigate requires an existing active HTTP(S) browser page; open the login page first";
// Also given when the page's URL cannot be read, since the page can then no longer be confirmed.
constexpr std::string_view kPageChanged =
    "Active browser page changed during auth login --no-navigate; retry on the intended login page";

// What the login uses of a credential.
struct LoginCredential {
  // Both initializers in obtain_credential are positional, and the first three fields have the
  // same type: reordering them would still compile and could put the password where the user name
  // belongs. The URL may stay empty until the command's `url` fills it.
  std::string url;
  std::string username;
  std::string password;
  // An absent selector is normal: the command's own goes first, and the defaults step in when
  // neither has one.
  std::optional<std::string> username_selector;
  std::optional<std::string> password_selector;
  std::optional<std::string> submit_selector;
};

// Turns a constant table into the owned strings that the selector waits are called with, keeping
// its order.
template <std::size_t N>
std::vector<std::string> selector_list(const std::array<std::string_view, N>& selectors) {
  return {selectors.begin(), selectors.end()};
}

// The active page when the login starts: a browser with a tracked page whose
// URL is http(s) with a host.
awaitable<Result<AuthLoginBoundPage>> bind_auth_login_active_page(DaemonState& state) {
  const auto refused = [] { return fail(std::string(kNoActivePage)); };
  if (!state.browser || state.browser->pages.empty()) co_return refused();
  auto target = state.browser->active_target_id();
  auto session = state.browser->active_session_id();
  if (!target || !session) co_return refused();
  auto url = co_await state.browser->get_url();
  // The detailed message of auth_login_origin is dropped for the general one. A blank tab ends
  // here, as "about:blank" has no "//" after its colon.
  if (!url || !auth_login_origin(*url, "current page")) co_return refused();
  co_return AuthLoginBoundPage{std::move(*target), std::move(*session)};
}

// The bound page is still the active one and shows the expected origin.
awaitable<Result<void>> validate_auth_login_active_page(browser::BrowserManager& manager,
                                                        const AuthLoginBoundPage& bound, std::string expected) {
  // The ids are compared before the URL is requested, so a switched tab fails at once. Both must
  // match those recorded at the start; another tab on the same origin does not pass.
  auto target = manager.active_target_id();
  auto session = manager.active_session_id();
  if (!target || !session || *target != bound.target_id || *session != bound.session_id)
    co_return fail(std::string(kPageChanged));
  auto url = co_await manager.get_url();
  if (!url) co_return fail(std::string(kPageChanged));
  auto origin = auth_login_origin(*url, "current page");
  if (!origin) co_return fail(std::move(origin.error()));
  // Only origins are compared, so the page may move to another path of the same site between the
  // steps.
  co_return ensure_auth_login_origin_matches(*origin, expected);
}

// The credential of the command: from the named plugin or from the vault. A
// command URL may take the place of the credential's own only on the same
// origin, so the password is never typed into another site.
awaitable<Result<LoginCredential>> obtain_credential(DaemonState& state, const Json& command,
                                                     const std::string& name,
                                                     const std::optional<std::string>& command_url) {
  LoginCredential credential;
  // A text `credentialProvider` selects the plugin route; without it `name` is looked up in the
  // vault.
  if (const auto* provider = text_member(command, "credentialProvider")) {
    if (!state.runtime) co_return fail("the engine has no runtime to run credential plugins on");
    const plugins::PluginList plugin_list = plugins_from_command_or_env(command);
    const auto item = text_key(command, "credentialItem");
    // Absent values are sent as explicit nulls, so the payload has the same three keys for every
    // request.
    Json payload{{"itemRef", item ? Json(*item) : Json(nullptr)},
                 {"profileName", name},
                 {"url", command_url ? Json(*command_url) : Json(nullptr)}};
    auto resolving = plugins::resolve_credential_with_plugins(*state.runtime, plugin_list, *provider,
                                                              std::move(payload));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return fail(std::move(resolved.error()));
    // A plugin may answer without a URL. The empty text is kept for now, as the command's `url`
    // can still replace it; handle_auth_login refuses a credential whose URL is empty in the end.
    credential = {resolved->url.value_or(""),       std::move(resolved->username),
                  std::move(resolved->password),    std::move(resolved->usernameSelector),
                  std::move(resolved->passwordSelector), std::move(resolved->submitSelector)};
  } else {
    auto profile = auth::credentials_get_full(name);
    if (!profile) co_return fail(std::move(profile.error()));
    credential = {std::move(profile->url),          std::move(profile->username),
                  std::move(profile->password),     std::move(profile->usernameSelector),
                  std::move(profile->passwordSelector), std::move(profile->submitSelector)};
  }
  if (command_url) {
    if (auto own = auth_login_origin(credential.url, "credential")) {
      auto wanted = auth_login_origin(*command_url, "credential");
      if (!wanted) co_return fail(std::move(wanted.error()));
      // Scheme and port are part of the origin: an http URL fails against an https credential on
      // the same host, while another path on the same origin passes.
      if (*wanted != *own)
        co_return fail(fmt::format("Login URL origin {} does not match credential origin {}", *wanted, *own));
    }
    // The whole URL is replaced, so a navigating login opens the path given in the command.
    credential.url = *command_url;
  }
  co_return credential;
}

// The page of a URL: without its query and fragment.
std::string page_without_query(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

// The selector once its element is visible; any failure reads "Timed out
// waiting for {what} selector '{}'".
awaitable<Result<std::string>> wait_for_named_field(cdp::CdpClient& client, const std::string& session,
                                                    const std::string& selector, std::string_view what,
                                                    std::uint64_t timeout) {
  auto waiting = wait_for_selector(client, session, selector, "visible", timeout);
  // The wait's own error is replaced by one that tells which of the three fields was not found.
  if (!co_await std::move(waiting)) co_return fail(fmt::format("Timed out waiting for {} selector '{}'", what, selector));
  co_return selector;
}

// The user-name field: the given selector, else the first of the preferred
// candidates within 5 s at most, then the fallback ones in the time left.
awaitable<Result<std::string>> find_username_field(cdp::CdpClient& client, const std::string& session,
                                                   const std::optional<std::string>& selector,
                                                   std::uint64_t timeout) {
  // A given selector gets the whole timeout and has no fallback: if it does not match, the login
  // fails instead of guessing another field.
  if (selector) {
    auto waiting = wait_for_named_field(client, session, *selector, "username", timeout);
    co_return co_await std::move(waiting);
  }
  // A timeout of 30000 gives 5000 to the preferred selectors and 25000 to the fallback ones; 3000
  // gives 3000 and 0. Taking the minimum also keeps the unsigned subtraction below from wrapping.
  const std::uint64_t preferred_budget = std::min(timeout, kPreferredBudgetMs);
  const std::uint64_t fallback_budget = timeout - preferred_budget;
  auto preferred = wait_for_any_selector(client, session, selector_list(kPreferredUsernameSelectors), preferred_budget);
  if (auto found = co_await std::move(preferred)) co_return std::move(*found);
  const std::string preferred_list = fmt::format("{}", fmt::join(kPreferredUsernameSelectors, ", "));
  // With no time left the fallback selectors are not tried, and the message names only those that
  // were.
  if (fallback_budget == 0)
    co_return fail(fmt::format("Timed out waiting for username field (preferred selectors for {}ms: {})",
                               preferred_budget, preferred_list));
  auto fallback = wait_for_any_selector(client, session, selector_list(kFallbackUsernameSelectors), fallback_budget);
  if (auto found = co_await std::move(fallback)) co_return std::move(*found);
  co_return fail(fmt::format(
      "Timed out waiting for username field (preferred selectors for {}ms: {}; fallback selectors for {}ms: {})",
      preferred_budget, preferred_list, fallback_budget, fmt::join(kFallbackUsernameSelectors, ", ")));
}

// Finds the control to click: the given selector, or else one of kSubmitSelectors. The candidates
// share a single wait over the whole timeout, without the two stages of the user-name search.
awaitable<Result<std::string>> find_submit_control(cdp::CdpClient& client, const std::string& session,
                                                   const std::optional<std::string>& selector,
                                                   std::uint64_t timeout) {
  if (selector) {
    auto waiting = wait_for_named_field(client, session, *selector, "submit", timeout);
    co_return co_await std::move(waiting);
  }
  auto any = wait_for_any_selector(client, session, selector_list(kSubmitSelectors), timeout);
  if (auto found = co_await std::move(any)) co_return std::move(*found);
  co_return fail(fmt::format("Timed out waiting for submit button (tried selectors: {})",
                             fmt::join(kSubmitSelectors, ", ")));
}

// Waits up to `limit` for the page's next navigation or load event; the end of
// the stream ends the wait too.
awaitable<bool> page_navigated(cdp::SessionEvents& events, const std::string& session,
                               std::chrono::steady_clock::duration limit) {
  // The end is fixed once, so events of other sessions, which are skipped below, cannot prolong
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    // Each round waits only for the time that remains: with a limit of 10000 ms and an unrelated
    // event after 4000, the next receive gets 6000.
    auto next = browser::with_time_limit(events.receive(), deadline - now);
    auto received = co_await std::move(next);
    if (!received || !*received) co_return false;
    // The subscription selects by method name only, so another tab's load can arrive here and must
    // not count as this page's navigation.
    if ((**received)->session_id == session) co_return true;
  }
}

// A no-navigate login's page must stay the one bound between its steps.
awaitable<Result<void>> still_bound(browser::BrowserManager& manager, const std::optional<AuthLoginBoundPage>& bound,
                                    const std::string& expected_origin) {
  // A login that navigated by itself has no bound page and passes without a check.
  if (!bound) co_return Result<void>{};
  auto checking = validate_auth_login_active_page(manager, *bound, expected_origin);
  co_return co_await std::move(checking);
}

}  // namespace

Result<std::string> auth_login_origin(std::string_view url, std::string_view label) {
  const auto invalid = [&] {
    return fail(fmt::format("Invalid {} URL: expected an absolute HTTP(S) URL with a host", label));
  };
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//" ||
      (url.size() > colon + 3 && url[colon + 3] == '/'))
    return invalid();
  auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
    return invalid();
  return url::origin(*parsed);
}

// A plain text comparison, so both sides must come from auth_login_origin to have the same form.
Result<void> ensure_auth_login_origin_matches(std::string_view current, std::string_view credential) {
  if (current == credential) return {};
  return fail(fmt::format("Current page origin {} does not match credential origin {}", current, credential));
}

awaitable<Result<Json>> handle_auth_login(DaemonState& state, const Json& command) {
  const auto* name_text = text_member(command, "name");
  if (!name_text) co_return fail("Missing 'name'");
  const std::string name = *name_text;
  const Json* no_navigate_value = member(command, "noNavigate");
  // Only the JSON value true turns navigation off; the text "true" does not.
  const bool no_navigate = no_navigate_value && *no_navigate_value == Json(true);

  std::optional<AuthLoginBoundPage> bound;
  // The page is bound before the credential is looked up, so a tab switched during a slow plugin
  // call is noticed afterwards.
  if (no_navigate) {
    auto binding = bind_auth_login_active_page(state);
    auto page = co_await std::move(binding);
    if (!page) co_return fail(std::move(page.error()));
    bound = std::move(*page);
  } else if (!state.browser) {
    co_return fail("Browser not launched");
  }

  const std::optional<std::string> command_url = text_key(command, "url");
  // A page at the wrong origin is refused here, before any plugin or vault is asked for the
  // credential.
  if (bound && command_url) {
    auto origin = auth_login_origin(*command_url, "credential");
    if (!origin) co_return fail(std::move(origin.error()));
    auto checking = validate_auth_login_active_page(*state.browser, *bound, *origin);
    if (auto valid = co_await std::move(checking); !valid) co_return fail(std::move(valid.error()));
  }

  auto obtaining = obtain_credential(state, command, name, command_url);
  auto credential = co_await std::move(obtaining);
  if (!credential) co_return fail(std::move(credential.error()));
  // Reached when neither the credential nor the command supplied a URL.
  if (credential->url.empty()) co_return fail("Credential has no URL");

  // The user-name, password and submit waits each get this full value; it is not a budget for the
  // whole login. With 30000 the three may take up to 90000 ms together.
  const std::uint64_t timeout = state.timeout_ms(command);
  // The lookup above may have suspended this coroutine, so the browser is tested again before the
  // reference is taken.
  if (!state.browser) co_return fail("Browser not launched");
  auto& manager = *state.browser;

  std::string expected_origin;
  // From here on the credential's final URL sets the expected origin, and it must be valid even
  // when the command had no `url`. The page is checked against it again, as time has passed since
  // the binding.
  if (bound) {
    auto origin = auth_login_origin(credential->url, "credential");
    if (!origin) co_return fail(std::move(origin.error()));
    expected_origin = std::move(*origin);
    auto checking = validate_auth_login_active_page(manager, *bound, expected_origin);
    if (auto valid = co_await std::move(checking); !valid) co_return fail(std::move(valid.error()));
    // Clears the frame set on the client's documents before the fields are looked for.
    manager.client->documents()->set_frame(std::nullopt);
  } else {
    auto navigating = manager.navigate(credential->url, browser::WaitUntil::Load);
    if (auto navigated = co_await std::move(navigating); !navigated) co_return fail(std::move(navigated.error()));
  }

  // Read only after the navigation or the last check, so that the steps below address the session
  // that is active then.
  auto session_id = manager.active_session_id();
  if (!session_id) co_return fail(std::move(session_id.error()));
  const std::string session = *session_id;
  auto& client = *manager.client;

  // May stay empty, which makes find_username_field go through its candidate lists; the submit
  // selector works the same way.
  const std::optional<std::string> username_selector =
      text_key(command, "usernameSelector").or_else([&] { return credential->username_selector; });
  // Always ends up with a value, because the same selector serves three times: for the wait, for
  // the fill and for the final look at whether the form is still there.
  const std::string password_selector = text_key(command, "passwordSelector")
                                            .or_else([&] { return credential->password_selector; })
                                            .value_or(std::string(kDefaultPasswordSelector));
  const std::optional<std::string> submit_selector =
      text_key(command, "submitSelector").or_else([&] { return credential->submit_selector; });

  auto finding = find_username_field(client, session, username_selector, timeout);
  auto username_field = co_await std::move(finding);
  if (!username_field) co_return fail(std::move(username_field.error()));
  // Checked after the wait and right before typing, since the active tab may have changed while
  // the field was awaited. The password fill and the click are guarded in the same way.
  auto bound_for_username = still_bound(manager, bound, expected_origin);
  if (auto valid = co_await std::move(bound_for_username); !valid) co_return fail(std::move(valid.error()));
  auto filling_username = interaction::fill(manager.client, session, *username_field, credential->username,
                                            state.ref_map, state.iframe_sessions);
  if (auto filled = co_await std::move(filling_username); !filled) co_return fail(std::move(filled.error()));

  // Looked for only after the user name is filled in, so a form that reveals its password field at
  // that point works too.
  auto password_wait = wait_for_named_field(client, session, password_selector, "password", timeout);
  if (auto found = co_await std::move(password_wait); !found) co_return fail(std::move(found.error()));
  auto bound_for_password = still_bound(manager, bound, expected_origin);
  if (auto valid = co_await std::move(bound_for_password); !valid) co_return fail(std::move(valid.error()));
  auto filling_password = interaction::fill(manager.client, session, password_selector, credential->password,
                                            state.ref_map, state.iframe_sessions);
  if (auto filled = co_await std::move(filling_password); !filled) co_return fail(std::move(filled.error()));

  auto submit_finding = find_submit_control(client, session, submit_selector, timeout);
  auto submit = co_await std::move(submit_finding);
  if (!submit) co_return fail(std::move(submit.error()));
  auto bound_for_submit = still_bound(manager, bound, expected_origin);
  if (auto valid = co_await std::move(bound_for_submit); !valid) co_return fail(std::move(valid.error()));

  // Read just before the click as the base of the later comparison. Query and fragment are cut
  // off, so a refused login that comes back to "/login?error=1" still counts as the page "/login".
  auto reading_form_page = manager.get_url();
  const std::string form_page = page_without_query((co_await std::move(reading_form_page)).value_or(""));
  // Listening before the click: a form that navigates at once is not missed.
  auto navigation_events = client.subscribe_methods({"Page.frameNavigated", "Page.loadEventFired"});
  auto clicking = interaction::click(manager.client, session, state.ref_map, *submit, "left", 1, state.iframe_sessions);
  auto clicked = co_await std::move(clicking);
  if (!clicked) co_return fail(std::move(clicked.error()));
  record_click_animation(*clicked, state.pointer, *state.cursor_history);
  // When the click opened a dialog, its release is kept in the state, as it would otherwise be
  // lost with this call.
  if (clicked->dialog_opened) state.pending_release = clicked->release;

  // The shorter of the two limits: a timeout of 30000 waits at most 10000 ms, one of 3000 waits
  // 3000.
  const auto wait_limit = runtime::saturating_ms(std::min(timeout, kNavigationWaitMs));
  auto waiting = page_navigated(navigation_events, session, wait_limit);
  const bool navigated = co_await std::move(waiting);
  // A login done by script may change the page without any navigation event, so it gets up to 2 s
  // to settle before it is judged. A timeout of 0 skips the pause.
  if (!navigated && timeout > 0) co_await browser::sleep_for(runtime::saturating_ms(std::min(timeout, kSettleMs)));
  // A login succeeded only on evidence: the page left the form's page, or
  // the password field is gone from it. A page that reloads the form gets
  // a moment to show it again.
  auto reading_page = manager.get_url();
  const std::string page = page_without_query((co_await std::move(reading_page)).value_or(""));
  // On another page the login counts as done without looking for the password field; on the same
  // page that field decides.
  if (page == form_page) {
    // Without a navigation the pause above has already given the page its time, so the limit is 0;
    // after one, the new document gets up to 2 s to show the field.
    auto looking = wait_for_selector(client, session, password_selector, "visible",
                                     navigated ? std::min(timeout, kSettleMs) : 0);
    // A form that is still shown is an ordinary answer with `loggedIn` false, not a failure of the
    // command.
    if (co_await std::move(looking))
      co_return Json{{"loggedIn", false}, {"name", name}, {"reason", kFormStillShown}};
  }
  co_return Json{{"loggedIn", true}, {"name", name}};
}

}  // namespace corvane::actions
