/*
 * Takes one command from its JSON form to its JSON response. Browser events are applied first,
 * then the policy judges the action together with the launch or tab switch it implies, and after
 * that the browser is closed, launched or switched. Checks for dialogs, stale references, crashed
 * pages and closed tabs follow, before the handler from the action table runs. Page handlers run
 * under a watch that cancels them when their tab goes away. The steps share the session state, and
 * their order matters because later checks rely on what earlier ones brought up to date.
 */
#include "cli/src/native/actions/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/native/actions/action_table.hpp"
#include "cli/src/native/actions/interaction/entered_text.hpp"
#include "cli/src/native/actions/stream/shown_values.hpp"
#include "cli/src/native/actions/interaction/find.hpp"
#include "cli/src/native/actions/launch/auto_launch.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/native/actions/launch/launch_plugins.hpp"
#include "cli/src/native/actions/navigation/document_follow.hpp"
#include "cli/src/native/actions/navigation/tabs.hpp"
#include "cli/src/native/actions/network/network_install.hpp"
#include "cli/src/native/actions/read/read_command.hpp"
#include "cli/src/native/actions/post_process.hpp"
#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/tab_binding/binding_file.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::actions {

namespace {

using json::member;
using json::text_member;

using boost::asio::awaitable;

// Removed from the top level of the shown copy; the command that is executed keeps them.
constexpr std::array<std::string_view, 10> kWithheldKeys = {
    "plugins",          "pinTab",         "restoreKey", "restoreSave", "restoreCheckUrl",
    "restoreCheckText", "restoreCheckFn", "_targetId",  "_frameId",    "_refGeneration"};
// The whole value under such a key is replaced whatever its type, so {"headers": {"A": "1"}} is
// shown as {"headers": "[redacted]"}.
constexpr std::array<std::string_view, 6> kSecretKeys = {"headers", "credentials", "cookies",
                                                         "token",   "apiKey",      "key"};
constexpr std::string_view kRedacted = "[redacted]";
// Actions whose `password` is shown as redacted rather than dropped, so a
// dashboard still sees that one was given.
constexpr std::array<std::string_view, 3> kShownPasswordActions = {"auth_save", "credentials_set", "credentials"};

// Strict: the string "true" and the number 1 do not count, and neither does an absent member.
bool is_true(const Json* value) { return value && *value == Json(true); }

// The view points into the state, so it must not outlive a change of the namespace name.
std::optional<std::string_view> namespace_of(const DaemonState& state) {
  if (state.namespace_name) return std::string_view(*state.namespace_name);
  return std::nullopt;
}

// A DevTools URL without its user info and query.
std::string redact_url(std::string url) {
  auto scheme_end = url.find("://");
  std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  if (scheme_end != std::string::npos) {
    auto authority_end = url.find_first_of("/?#", authority);
    // The search stops at the end of the authority, so an "@" in the path is left alone. Taking
    // the last "@" covers user info that contains one itself.
    auto at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
    if (at != std::string::npos && at >= authority) url.replace(authority, at - authority, kRedacted);
  }
  // Searched for after the user info was replaced, since that changes the length and would make an
  // earlier position wrong.
  auto query = url.find('?', authority);
  if (query != std::string::npos) {
    auto fragment = url.find('#', query);
    url.replace(query + 1, (fragment == std::string::npos ? url.size() : fragment) - query - 1, kRedacted);
  }
  return url;
}

// Drops `password` members and hides secret values, at any depth.
void redact_secrets(Json& value) {
  if (value.is_array()) {
    for (auto& item : value) redact_secrets(item);
    return;
  }
  if (!value.is_object()) return;
  // Erased ahead of the loop, because removing a member while iterating would invalidate the
  // iteration.
  value.erase("password");
  for (auto& [key, item] : value.items()) {
    if (std::ranges::find(kSecretKeys, key) != kSecretKeys.end()) item = kRedacted;
    else if (key == "cdpUrl" && item.is_string()) item = redact_url(item.get<std::string>());
    else redact_secrets(item);
  }
}

// The command as dashboard clients see it.
Json command_as_shown(std::string_view action, const Json& command) {
  // All hiding is done on this copy. The action's own hiders run first, while the members they
  // look at are still there, and the general redaction follows.
  Json shown = command;
  hide_entered_text_in_command(action, shown);
  hide_stored_values_in_command(action, shown);
  if (action == "read") hide_read_user_info(shown);
  if (shown.is_object())
    for (auto key : kWithheldKeys) shown.erase(key);
  redact_secrets(shown);
  // Looks at the original command, because the redaction above has already erased the member from
  // the copy. For the same reason the marker is set last.
  if (std::ranges::find(kShownPasswordActions, action) != kShownPasswordActions.end() && command.is_object() && command.contains("password"))
    shown["password"] = kRedacted;
  return shown;
}

// Action policy and confirm-actions; the answer when the command is denied
// or held for confirmation.
std::optional<Json> check_policy(DaemonState& state, const Json& command, const std::string& id,
                                 std::string_view action, const std::vector<std::string>& names) {
  // Keeps the first name that needs confirmation while the loop goes on, because a later denial
  // outweighs it: if "tab_switch" needs confirming and "click" is denied, the answer is the
  // denial.
  std::optional<std::string> held;
  if (state.action_policy) {
    (void)state.action_policy->reload();  // a failed re-read keeps the rules in force
    for (const auto& name : names) {
      auto decision = state.action_policy->check(name);
      if (decision.kind == policy::PolicyDecision::Kind::Deny)
        return error_response(id, fmt::format("Action '{}' denied by policy: {}", name, decision.message));
      if (decision.kind == policy::PolicyDecision::Kind::RequiresConfirmation && !held &&
          !state.approved_actions.contains(name))
        held = name;
    }
  }
  // "confirm" and "deny" are exempt, since holding them would leave no way to answer a held
  // command. This list is consulted when the policy itself held nothing.
  if (!held && action != "confirm" && action != "deny" && state.confirm_actions) {
    for (const auto& name : names) {
      // Approved names pass, which is what lets a confirmed command through when it is dispatched
      // a second time.
      if (state.approved_actions.contains(name)) continue;
      if (state.confirm_actions->requires_confirmation(name)) {
        held = name;
        break;
      }
    }
  }
  if (!held) return std::nullopt;
  // Stores the command in the pending slot and returns the answer that tells the caller about it.
  return confirmation::hold_command(state.pending_confirmation, command, id, *held, state.approved_actions);
}

// Step 9: a `pinTab` that changes the setting, written through to the
// binding file first.
std::optional<Json> apply_pin_tab(DaemonState& state, const Json& command, const std::string& id) {
  const Json* pin = member(command, "pinTab");
  // An absent or non-boolean value, or one equal to the current setting, ends the step without
  // touching the file.
  if (!pin || !pin->is_boolean() || pin->get<bool>() == state.pin_tab) return std::nullopt;
  bool value = pin->get<bool>();
  auto loaded = tab_binding::load_for_namespace(state.session, namespace_of(state));
  if (!loaded)
    return error_response(id, fmt::format("cannot read the session tab binding to update the pin state: {} — "
                                          "delete the binding file to reset the session",
                                          loaded.error()));
  // With no binding stored there is nothing to rewrite, and the setting changes in memory alone. A
  // failed save returns before the assignment below, so memory and file do not drift apart.
  if (*loaded && (*loaded)->pinned != value) {
    auto binding = **loaded;
    binding.pinned = value;
    if (auto saved = tab_binding::save_for_namespace(state.session, namespace_of(state), binding); !saved)
      return error_response(
          id, fmt::format("cannot persist the pin-tab setting: {} — the change was not applied", saved.error()));
  }
  state.pin_tab = value;
  if (state.browser) state.browser->set_pin_tab(value);
  state.persisted_tab_binding.reset();
  return std::nullopt;
}

// Requires a pending dialog, which is dereferenced without a test; the caller checks that first.
bool dialog_lets_through(const DaemonState& state, const Json& command, std::string_view action, bool skip,
                         bool scope_switch) {
  if (scope_switch || dialog_allows(action)) return true;
  // A read with no address, no "llms" and no true "requireMd" is held back by the dialog even
  // though its action may skip the launch.
  bool plain_read = action == "read" && !member(command, "url") && !member(command, "llms") &&
                    !is_true(member(command, "requireMd"));
  if (skip && !plain_read) return true;
  const auto& dialog_session = state.pending_dialog->session_id;
  // A dialog belonging to another session than the active tab's does not block this command.
  if (dialog_session && state.browser) {
    auto active = state.browser->active_session_id();
    if (active && *active != *dialog_session) return true;
  }
  return false;
}

// The active tab's crashed renderer, when the browser reported one: its
// status and target id.
const std::pair<const std::string, std::string>* crashed_active_page(const DaemonState& state) {
  // The result points into the map of crashed pages and is valid until that entry is erased. Null
  // means no browser, no active target or no recorded crash.
  if (!state.browser) return nullptr;
  auto target = state.browser->active_target_id();
  if (!target) return nullptr;
  auto crashed = state.crashed_pages.find(*target);
  return crashed == state.crashed_pages.end() ? nullptr : &*crashed;
}

std::string crashed_page_message(std::string_view status, std::string_view action) {
  return fmt::format("The page in this tab has crashed (renderer {}). Load it again with `navigate` or `reload`, or "
                     "open a new tab with `tab_new`, then retry `{}`.",
                     status, action);
}

awaitable<Result<Json>> run_handler(Handler handler, HandlerArgs args) {
  // Turns exceptions into failed results. A handler that is cancelled and throws for it also ends
  // up here, so the page watch sees an ordinary failure and can then look up the reason.
  try {
    co_return co_await handler(args);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

// The browser refused a command for a page session that has ended, or the
// session detached while the command waited (the protocol client's text).
bool sent_to_ended_session(std::string_view error) {
  // Failures carry text alone, so this depends on the exact wording; a change to either message
  // has to be made here too.
  return error.find("Session with given id not found") != std::string_view::npos ||
         error.find("the session detached (its target is gone)") != std::string_view::npos;
}

// Once after the active tab went without the engine closing it: what the
// command is answered instead of running on the tab that took its place.
std::optional<std::string> take_closed_tab_notice(DaemonState& state, std::string_view action) {
  if (!state.browser || !state.browser->closed_active_tab) return std::nullopt;
  auto& manager = *state.browser;
  // The exchange clears the mark, so the notice is given once and the repeated command is not
  // stopped by it again.
  const std::string closed = browser::format_tab_id(*std::exchange(manager.closed_active_tab, std::nullopt));
  const std::string now =
      manager.active_index < manager.pages.size()
          ? fmt::format("{} is the active tab now", browser::format_tab_id(manager.pages[manager.active_index].tab_id))
          : std::string("no tab is open now");
  return fmt::format(
      "The active tab {} was closed outside this session (by another client or by the page); {}. Run `{}` again "
      "to use it, or choose a tab with `tab_switch`.",
      closed, now, action);
}

// The active tab closed while the command ran: its events applied, the tab
// that takes its place named.
awaitable<Result<Json>> closed_tab_failure(DaemonState& state, std::string action) {
  // Draining applies the closure, which can set the mark that the notice reads. If there is no
  // notice, a failed binding check explains more than the general message at the end.
  auto draining = state.drain_cdp_events_background();
  if (auto drained = co_await std::move(draining); !drained) co_return fail(std::move(drained.error()));
  if (auto notice = take_closed_tab_notice(state, action)) co_return fail(std::move(*notice));
  if (state.browser)
    if (auto bound = state.browser->check_bound(); !bound) co_return fail(std::move(bound.error()));
  co_return fail(fmt::format("The active tab was closed while `{}` ran.", action));
}

// The handler, cancelled when the active page ends: a page command on a tab
// that closes or a renderer that goes away would otherwise wait out the
// protocol's reply limit. The standing watch reads the browser's reports; a
// cancellation of the command itself reaches the handler as well.
awaitable<Result<Json>> run_page_handler(Handler handler, HandlerArgs args, std::string action) {
  using namespace std::chrono_literals;
  namespace asio = boost::asio;
  DaemonState& state = args.state;
  // Without a client or an active target there is nothing to watch, and the handler runs directly.
  if (!state.browser || !state.browser->client) co_return co_await run_handler(handler, args);
  const auto target = state.browser->active_target_id();
  if (!target) co_return co_await run_handler(handler, args);
  const auto executor = co_await asio::this_coro::executor;
  cdp::CdpClient& client = *state.browser->client;
  // The watch is kept from command to command and rebuilt when it reads a different client, as
  // after a relaunch.
  if (!state.page_loss_watch || !state.page_loss_watch->reads(client))
    state.page_loss_watch.emplace(client, runtime::base_executor(executor));
  PageLossWatch::Watching watching = state.page_loss_watch->watch(*target, executor);
  // The handler is bound to the watch's slot below, so a cancellation of this command would not
  // reach it unless forwarded.
  asio::cancellation_slot command_slot = (co_await asio::this_coro::cancellation_state).slot();
  if (command_slot.is_connected())
    command_slot.assign([&watching](asio::cancellation_type type) { watching.cancel(type); });
  auto running = asio::co_spawn(executor, run_handler(handler, args),
                                asio::bind_cancellation_slot(watching.slot(), asio::use_awaitable));
  Result<Json> outcome = co_await std::move(running);
  // The forwarding lambda refers to the local watch object, so it has to be removed before this
  // coroutine ends.
  if (command_slot.is_connected()) command_slot.clear();
  // A handler that succeeded keeps its result, even if the page was lost in the meantime.
  if (outcome) co_return outcome;
  std::optional<PageLoss> loss = watching.loss();
  if (!loss) {
    if (!sent_to_ended_session(outcome.error())) co_return outcome;
    // The browser's report came between the command's drain and its watch
    // (the events hold it), or follows the refusal.
    auto draining = state.drain_cdp_events_background();
    if (auto drained = co_await std::move(draining); drained)
      if (auto notice = take_closed_tab_notice(state, action)) co_return fail(std::move(*notice));
    // Waits up to two seconds for a report that trails the refusal. Anything but a closure leaves
    // the handler's own error as the answer.
    loss = co_await watching.loss_within(2s);
    if (!loss || !loss->closed) co_return outcome;
  }
  if (loss->closed) {
    auto failing = closed_tab_failure(state, std::move(action));
    co_return co_await std::move(failing);
  }
  // Recorded under the target noted at the start, so later page commands on that tab are refused
  // before they run.
  state.crashed_pages[*target] = loss->status;
  co_return fail(crashed_page_message(loss->status, action));
}

// A page handler that meets whole documents: a read or input fails soon
// while the page waits for a navigation's answer (the address and title
// come from the browser then), a read waits while the page parses the
// document it committed, and input that starts a navigation of the main
// frame answers once the new document is parsed. All within the command's
// time-out; none while a dialog holds the page.
awaitable<Result<Json>> run_following_documents(Handler handler, HandlerArgs args, std::string action) {
  DaemonState& state = args.state;
  const std::chrono::milliseconds limit(state.timeout_ms(args.command));
  const bool in_page = reads_document(action) || may_start_navigation(action);
  if (in_page && !answered_by_browser(action) && !state.pending_dialog) {
    auto answering = wait_for_navigation_answer(state, action, limit);
    if (auto answered = co_await std::move(answering); !answered) co_return fail(std::move(answered.error()));
  }
  // Reads the browser answers skip the wait above and can arrive here with a navigation still
  // pending; they skip this wait as well.
  if (reads_document(action) && !state.pending_dialog && !pending_navigation(state)) {
    auto waiting = wait_for_parsed_document(state, action, limit);
    if (auto parsed = co_await std::move(waiting); !parsed) co_return fail(std::move(parsed.error()));
  }
  std::optional<NavigationFollow> follow;
  // Set up before the handler starts, so that it is already there when the input sets off a
  // navigation.
  if (may_start_navigation(action) && !state.pending_dialog && state.browser && state.browser->client) {
    auto session = state.browser->active_session_id();
    auto target = state.browser->active_target_id();
    if (session && target) follow.emplace(*state.browser->client, std::move(*session), std::move(*target));
  }
  auto running = run_page_handler(handler, args, std::move(action));
  Result<Json> outcome = co_await std::move(running);
  // A dialog may show in the session state or just in the handler's answer. Either way the page is
  // held, and waiting for its document would use up the time limit.
  const bool dialog_opened = state.pending_dialog || (outcome && outcome->is_object() &&
                                                      outcome->value("dialogOpened", Json(false)) == Json(true));
  if (follow && outcome && !dialog_opened) co_await follow->settle(limit);
  co_return outcome;
}

// The references in use are those of the active tab's page.
void show_active_page(DaemonState& state) {
  // When the binding check fails or there is no active session, the table keeps the page it showed
  // before.
  if (state.browser && state.browser->check_bound())
    if (auto session = state.browser->active_session_id()) state.ref_map.show_page(*session);
}

}  // namespace

awaitable<Json> run_internal_shutdown(DaemonState& state, std::string id) {
  auto closed = co_await handle_close(state);
  Json response = closed ? success_response(id, std::move(*closed))
                         : error_response(id, to_ai_friendly_error(closed.error()));
  // Default flags, because a shutdown neither launches nor reuses a browser.
  inject_lifecycle(response, state.lifecycle(), LaunchFlags{});
  co_return response;
}

// The command is taken by value and lives as long as this coroutine, so the pointers into its
// members stay valid across every suspension below.
awaitable<Json> execute_command(DaemonState& state, Json command) {
  const std::string* action_text = text_member(command, "action");
  const std::string action = action_text ? *action_text : std::string();
  const bool no_navigate_login = action == "auth_login" && is_true(member(command, "noNavigate"));

  if (const auto* mode = text_member(command, "defaultInputMode");
      mode && (*mode == "instant" || *mode == "smooth" || *mode == "human"))
    state.default_input_mode = *mode;

  const std::string id = command_id(command);
  const auto started = Clock::now();

  // Both validations come before anything is broadcast, drained, closed or launched, so a
  // malformed command ends here.
  if (auto valid = validate_restore_config_from_command(command); !valid) co_return error_response(id, valid.error());
  if (auto valid = validate_find_subaction(action, command); !valid) co_return error_response(id, valid.error());

  if (action == kInternalShutdownAction) {
    // Only the binding may shut the engine down unchecked; a caller's
    // shutdown is judged as "close".
    if (auto answer = check_policy(state, command, id, action, {"close"})) co_return std::move(*answer);
    co_return co_await run_internal_shutdown(state, id);
  }

  // The shown copy is built only when someone reads the feed, which spares copying and redacting
  // otherwise.
  if (state.stream_server && state.stream_server->has_feed_readers())
    state.stream_server->broadcast_command(action, id, command_as_shown(action, command));

  // The decisions below use tabs, dialogs and crashes from the session state, so waiting browser
  // events are applied first.
  if (auto drained = co_await state.drain_cdp_events_background(); !drained)
    co_return error_response(id, to_ai_friendly_error(drained.error()));
  show_active_page(state);

  if (auto answer = apply_pin_tab(state, command, id)) co_return std::move(*answer);

  const bool skip = skip_launch_action(action);
  // Must be worked out before the restore settings are applied further down; afterwards the
  // command and the state would no longer differ.
  const bool changes_restore_key = command_changes_restore_key(command, state);
  bool needs_launch = false;
  // A Safari or iOS session serves the page commands without a protocol
  // browser; one launched beside it would take them over.
  const bool on_webdriver = state.webdriver_mode && state.webdriver_backend && !state.browser;
  // A login that must not navigate works on the page already open, so it does not cause a launch.
  if (!skip && !no_navigate_login && !on_webdriver) {
    bool switching_restore_key = changes_restore_key && (state.browser || state.active_provider_session);
    // The connection is probed last, when no simpler test has already settled that a launch is
    // needed.
    if (switching_restore_key || !state.browser || state.browser->has_process_exited())
      needs_launch = true;
    else
      needs_launch = !co_await state.browser->is_connection_alive();
  }

  const std::string* target_id = text_member(command, "_targetId");
  // True when the command aims at a tab other than the active one. With a launch ahead the present
  // tabs say nothing, so a given target counts as a switch.
  bool scope_switch = false;
  if (target_id) {
    if (needs_launch || !state.browser) {
      scope_switch = true;
    } else {
      auto active = state.browser->active_target_id();
      scope_switch = !active || *active != *target_id;
    }
  }

  auto names = policy_actions_for_command(command, action, needs_launch);
  // Put first, so when both names need confirmation it is the switch that is held.
  if (scope_switch) names.insert(names.begin(), "tab_switch");
  // The last step before the session is changed for this command's sake: nothing is closed,
  // launched or switched until the policy has agreed.
  if (auto answer = check_policy(state, command, id, action, names)) co_return std::move(*answer);

  // Changing the restore key closes the browser, and with it the login page this command is meant
  // to fill in.
  if (no_navigate_login && changes_restore_key)
    co_return error_response(id,
                             "auth login --no-navigate cannot switch restore sessions; select the session "
                             "containing the active login page");
  bool closed_for_restore_key = false;
  if (changes_restore_key && (state.browser || state.active_provider_session)) {
    (void)co_await auto_save_restore_state(state);  // saved under the old key
    co_await close_current_browser(state);
    closed_for_restore_key = true;
  }
  if (auto applied = apply_restore_config_from_command(command, state); !applied)
    co_return error_response(id, applied.error());

  LaunchFlags flags;
  if (!skip) {
    if (!needs_launch) {
      flags.reused = true;
    } else {
      // After a change of restore key the browser may already be gone, so the earlier flag keeps
      // the relaunch on record. A first launch has neither, and a browser that died is still
      // present here; that gives false and true.
      bool present = state.browser || state.active_provider_session;
      flags.relaunched = closed_for_restore_key || present;
      if (present) {
        (void)co_await auto_save_restore_state(state);
        co_await close_current_browser(state);
      }
      auto plugins = plugins_from_command_or_env(command);
      auto launching = auto_launch(state, plugins);
      auto launched = co_await std::move(launching);
      if (!launched)
        co_return error_response(id, fmt::format("{}: {}",
                                                 env::present("CORVANE_CDP") ? "CDP connection failed"
                                                                             : "Auto-launch failed",
                                                 launched.error()));
      state.webmcp_enabled = launch_options_from_env().webmcp;
      flags.launched = true;
    }
    if (!no_navigate_login)
      if (auto equipped = co_await ensure_equipped_page(state); !equipped)
        co_return error_response(id, std::move(equipped.error()));
  }

  if (state.webdriver_mode && webdriver_refuses(action))
    co_return error_response(id, fmt::format("Action '{}' is not supported on the WebDriver backend", action));

  // Tested after the launch, since a dialog that belonged to a closed browser may be gone by then.
  if (state.pending_dialog && !dialog_lets_through(state, command, action, skip, scope_switch))
    co_return error_response(
        id, fmt::format("A JavaScript {} dialog is blocking the page: \"{}\". Resolve it with `dialog accept` or "
                        "`dialog dismiss`, then retry `{}`.",
                        state.pending_dialog->dialog_type, state.pending_dialog->message, action));

  const Json* ref_generation = member(command, "_refGeneration");
  if (ref_generation) {
    auto generation = non_negative_integer(*ref_generation);
    // A reference taken at generation 4 is refused once the table has reached 5. A value that is
    // no non-negative integer is not compared here, but its presence still turns on strict
    // references below.
    if (generation && *generation != state.ref_map.generation())
      co_return Json{{"id", id}, {"success", false}, {"code", codes::kStaleRef},
                     {"error", "Snapshot ref generation expired"}};
  }

  if (target_id) {
    // Compared afresh, because a launch above may have changed the active target since the switch
    // was predicted.
    bool differs = true;
    if (state.browser) {
      auto active = state.browser->active_target_id();
      differs = !active || *active != *target_id;
    }
    if (differs) {
      std::optional<std::string> tab_id;
      if (state.browser)
        for (const auto& tab : state.browser->tab_list())
          if (tab.value("targetId", Json()) == Json(*target_id) && tab.value("tabId", Json()).is_string()) {
            tab_id = tab["tabId"].get<std::string>();
            break;
          }
      if (!tab_id)
        co_return coded_error_response(id, fmt::format("No tab with target id: {}", *target_id),
                                       codes::kFrameScope);
      Json switch_command = {{"tabId", *tab_id}};
      // Calls the handler directly and not through the dispatcher; "tab_switch" was already among
      // the names given to the policy.
      if (auto switched = co_await handle_tab_switch(switch_command, state); !switched)
        co_return error_response(id, to_ai_friendly_error(switched.error()));
    }
  }

  // Repeated because the launch or the switch may have changed the active tab since the first
  // call.
  show_active_page(state);

  // An absent member keeps the frame selected earlier, while an empty one clears the selection.
  if (const auto* frame = text_member(command, "_frameId"))
    state.selected_frame = frame->empty() ? std::nullopt : std::optional<std::string>(*frame);
  if (state.browser && state.browser->client) {
    const auto& documents = state.browser->client->documents();
    documents->set_frame(state.selected_frame);
    documents->set_strict_refs(ref_generation != nullptr);
  }

  bool webmcp = false;
  if (action == "launch") {
    const Json* wish = member(command, "webmcp");
    webmcp = wish && wish->is_boolean() ? wish->get<bool>() : launch_options_from_env().webmcp;
  }
  const auto* crashed = crashed_active_page(state);
  if (crashed && !skip && !crash_allows(action))
    co_return error_response(id, crashed_page_message(crashed->second, action));
  // The notice is used up by being taken, so actions allowed on a closed tab leave it for a later
  // command.
  if (!skip && !closed_tab_allows(action))
    if (auto notice = take_closed_tab_notice(state, action)) co_return error_response(id, *notice);
  // Copied because the handler may change the map of crashed pages and leave the pointer dangling.
  const std::string crashed_target = crashed ? crashed->first : std::string();
  // Stands as the answer when the table has no handler for the action.
  Result<Json> outcome = fail(fmt::format("Not yet implemented: {}", action));
  if (Handler handler = find_handler(action)) {
    HandlerArgs args{state, command, webmcp};
    // These run without the page watch and the document waits, so losing the active page does not
    // cancel them.
    if (skip || crash_allows(action)) {
      outcome = co_await run_handler(handler, args);
    } else {
      auto running = run_following_documents(handler, args, action);
      outcome = co_await std::move(running);
    }
  }
  // A page that loaded in the tab has a renderer again.
  if (!crashed_target.empty() && outcome && (action == "navigate" || action == "reload"))
    state.crashed_pages.erase(crashed_target);
  // Stored after success alone, so a failed launch leaves the session's earlier setting.
  if (action == "launch" && outcome) state.webmcp_enabled = webmcp;

  // Whatever the handler returned, success or failure, is finished here; the refusals above
  // returned directly and do not pass through this step.
  co_return co_await post_process(
      state, CommandContext{id, action, started, skip, scope_switch, flags}, std::move(outcome));
}

}  // namespace corvane::actions
