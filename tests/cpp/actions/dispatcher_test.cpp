// Commands through the engine's entry point, on a fresh session state.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/src/native/actions/action_table.hpp"
#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/actions/session/session_info.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/json.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stream_feed.hpp"

namespace corvane::actions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A handler that fails with the command's `message`.
boost::asio::awaitable<Result<Json>> failing_handler(HandlerArgs args) {
  // A command without a message fails with the empty string.
  co_return fail(args.command.value("message", std::string()));
}
// A handler that echoes the command's `data`.
boost::asio::awaitable<Result<Json>> echo_handler(HandlerArgs args) { co_return args.command.value("data", Json()); }

// Unset before the tests that depend on defaults, so that values from the surrounding shell cannot
// leak into a newly created session state.
constexpr const char* kSessionVariables[] = {
    "CORVANE_SESSION",     "CORVANE_SESSION_NAME",   "CORVANE_NAMESPACE",          "CORVANE_PIN_TAB",
    "CORVANE_ALLOWED_DOMAINS", "CORVANE_RESTORE_SAVE", "CORVANE_RESTORE_CHECK_URL", "CORVANE_RESTORE_CHECK_TEXT",
    "CORVANE_RESTORE_CHECK_FN", "CORVANE_NO_AUTO_DIALOG", "CORVANE_ENGINE",          "CORVANE_DEFAULT_TIMEOUT",
    "CORVANE_ACTION_POLICY", "CORVANE_POLICY",          "CORVANE_CONFIRM_ACTIONS",    "CORVANE_PLUGINS",
    "CORVANE_PROVIDER",    "CORVANE_CDP",             "CORVANE_AUTO_CONNECT"};

// Gives each test its own directory, session state and policy file. The handler table outlives a
// test, so the two handlers swapped in by SetUp have to be put back by TearDown, or later tests in
// the same process would run them.
class DispatcherTest : public ::testing::Test {
 protected:
  // Test handlers sit on skip-launch actions that have no handler of their
  // own, so no browser is needed.
  static constexpr std::string_view kFailing = "device_list";
  // The policies below are JSON text and spell this name out as har_stop, so changing the constant
  // means changing them too.
  static constexpr std::string_view kEcho = "har_stop";

  // The order matters: the environment, directory and handlers must be ready before the state is
  // created, because creation reads the environment.
  void SetUp() override {
    for (const char* name : kSessionVariables) ::unsetenv(name);
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's directories.
    dir = fs::temp_directory_path() / fs::path("corvane-dispatch-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run with the same process id may have left, since
    // TearDown would not have run for it.
    fs::remove_all(dir);
    fs::create_directories(dir / "sockets");
    ::setenv("CORVANE_SOCKET_DIR", (dir / "sockets").c_str(), 1);
    // Both lookups must come before the registrations, or TearDown would save and restore the test
    // handlers themselves.
    saved_failing = find_handler(kFailing);
    saved_echo = find_handler(kEcho);
    register_handler(kFailing, &failing_handler);
    register_handler(kEcho, &echo_handler);
    state = DaemonState::create();
  }
  void TearDown() override {
    // The state goes first, so it is never alive without its socket directory and the variable
    // that names it.
    state.reset();
    register_handler(kFailing, saved_failing);
    register_handler(kEcho, saved_echo);
    ::unsetenv("CORVANE_SOCKET_DIR");
    fs::remove_all(dir);
  }

  // Blocks until the coroutine has finished, so a test can inspect the response and the changed
  // state straight after the call.
  Json run(Json command) { return runtime::block_on(rt, execute_command(*state, std::move(command))); }

  fs::path write_policy(const std::string& text) {
    fs::path path = dir / "policy.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anyone loads it.
    std::ofstream(path) << text;
    return path;
  }
  // Replaces the policy file; its new size and inode tell the reader it changed.
  void rewrite_policy(const std::string& text) {
    // The text is completed under another name in the same directory and then renamed over the
    // policy, so a reader sees either the old file or the new one and never a half-written one.
    fs::path fresh = dir / "policy.json.new";
    std::ofstream(fresh) << text;
    fs::rename(fresh, dir / "policy.json");
  }
  // Loads the first policy by hand; later changes go through rewrite_policy and are picked up by
  // the engine itself. A failed ASSERT leaves only this function, not the calling test.
  void use_policy(const std::string& text) {
    auto loaded = policy::ActionPolicy::load(write_policy(text));
    ASSERT_TRUE(loaded) << loaded.error();
    state->action_policy = std::move(*loaded);
  }

  // Declared before the state, so that it is destroyed after it.
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  fs::path dir;
  std::unique_ptr<DaemonState> state;
  Handler saved_failing = nullptr;
  Handler saved_echo = nullptr;
};

TEST_F(DispatcherTest, EnvelopeEchoesTextIdsOnly) {
  struct Case {
    Json id;
    std::string expected;
  };
  // Only a text id is echoed. The number 7, null and the array ["x"] each come back as the empty
  // string, and the command still succeeds.
  for (const auto& c : {Case{"abc", "abc"}, Case{7, ""}, Case{nullptr, ""}, Case{Json::array({"x"}), ""}}) {
    // The keys go in as z, then a, so the order checks further down cannot pass by mere insertion
    // order.
    Json command = {{"action", kEcho}, {"data", {{"z", 1}, {"a", 2}}}};
    command["id"] = c.id;
    Json response = run(command);
    EXPECT_EQ(response["id"], c.expected);
    EXPECT_EQ(response["success"], true);
  }
  Json response = run({{"id", "s"}, {"action", kEcho}, {"data", {{"z", 1}, {"a", 2}}}});
  std::string text = json::dump(response);
  // Sorted keys at every level.
  EXPECT_LT(text.find("\"a\":2"), text.find("\"z\":1"));
  // The quotes are part of the searched text, so "id" cannot match inside targetId. The three
  // positions must rise in the order data, id, success.
  EXPECT_LT(text.find("\"data\""), text.find("\"id\""));
  EXPECT_LT(text.find("\"id\""), text.find("\"success\""));
  EXPECT_EQ(response["data"]["lifecycle"]["launched"], false);
  EXPECT_EQ(response["data"]["targetId"], nullptr);
  EXPECT_EQ(response["targetId"], nullptr);
  EXPECT_EQ(response["scopeSwitched"], false);
  EXPECT_EQ(response["refGeneration"], state->ref_map.generation());
}

// The fixture's state has no means to launch a browser, so the error text shows how far a command
// got: either the launch was tried and failed, or the handler lookup was reached.
TEST_F(DispatcherTest, MissingHandlersGoThroughThePostProcessing) {
  // An empty, an absent and a non-text action all count as the empty name. No launch is tried for
  // it, so the error comes from the handler lookup and ends right after the colon.
  for (Json command : {Json{{"id", "1"}, {"action", ""}}, Json{{"id", "1"}}, Json{{"id", "1"}, {"action", 5}}}) {
    Json response = run(command);
    EXPECT_EQ(response["success"], false);
    EXPECT_EQ(response["error"], "Not yet implemented: ");
    EXPECT_TRUE(response.contains("refGeneration"));
    EXPECT_EQ(response["scopeSwitched"], false);
    EXPECT_TRUE(response.contains("targetId"));
  }
  // A name that differs in case is no action either.
  EXPECT_EQ(run({{"action", "Session_Info"}})["error"], "Auto-launch failed: the engine has no runtime to launch a browser on");
}

TEST_F(DispatcherTest, HandlerFailuresAreRewrittenAndCoded) {
  struct Case {
    std::string message;
    std::string error;
    // Empty means that the response must have no code key at all, not a null one.
    std::optional<std::string> code;
  };
  // The text "tab_gone: timeout waiting" shows which rule wins: the timeout wording replaces the
  // whole message, and the tab_gone code is not set either. The context error is the opposite
  // case, with its text kept and a code added.
  const Case cases[] = {
      {"Element not found: #go.", "Element not found: #go. Verify the selector, role, or name is correct and the element exists in the DOM.", {}},
      {"stale_ref: @e3 is gone", "stale_ref: @e3 is gone", "stale_ref"},
      {"tab_gone: t1 closed", "tab_gone: t1 closed", "tab_gone"},
      {"tab_gone: timeout waiting", "Operation timed out. The page may still be loading or the element may not exist.", {}},
      {"CDP error (Runtime.evaluate): Cannot find context with specified id", "CDP error (Runtime.evaluate): Cannot find context with specified id", "frame_detached"},
      {"webmcp_tool_not_found: search", "webmcp_tool_not_found: search", "webmcp_tool_not_found"},
      {"plain failure", "plain failure", {}},
  };
  for (const auto& c : cases) {
    Json response = run({{"id", "f"}, {"action", kFailing}, {"message", c.message}});
    EXPECT_EQ(response["success"], false) << c.message;
    EXPECT_EQ(response["error"], c.error) << c.message;
    // Reading with value() leaves the response alone, while indexing a missing key would insert a
    // null and make a later contains("code") true.
    if (c.code) EXPECT_EQ(response.value("code", Json()), *c.code) << c.message;
    else EXPECT_FALSE(response.contains("code")) << c.message;
    EXPECT_FALSE(response.contains("data")) << c.message;
    EXPECT_TRUE(response.contains("refGeneration")) << c.message;
  }
}

// These commands are refused before the shared last stage, and the missing refGeneration is what
// shows it.
TEST_F(DispatcherTest, EarlyAnswersSkipThePostProcessing) {
  struct Case {
    Json command;
    std::string error;
  };
  // The first two name an action whose handler would succeed, so the errors must come from checks
  // made ahead of it. The third is refused before any launch is tried, since a launch here would
  // fail with a message of its own.
  const Case cases[] = {
      {{{"action", kEcho}, {"restoreKey", "bad name"}},
       "Invalid session name 'bad name'. Only alphanumeric characters, hyphens, and underscores are allowed."},
      {{{"action", kEcho}, {"restoreSave", "sometimes"}},
       "Invalid restore save policy 'sometimes'. Use auto, always, or never."},
      {{{"action", "getbyrole"}, {"subaction", "wiggle"}},
       "Unknown action 'wiggle' for find. Valid actions: click, fill, check, hover, text."},
  };
  for (const auto& c : cases) {
    Json response = run(c.command);
    EXPECT_EQ(response["error"], c.error);
    EXPECT_FALSE(response.contains("refGeneration"));
  }
}

TEST_F(DispatcherTest, DefaultInputModeIsKeptEvenWhenTheCommandFails) {
  // The bad restoreSave refuses this command, yet the mode sticks, so the mode is stored before
  // the restore options are checked.
  run({{"action", kEcho}, {"defaultInputMode", "smooth"}, {"restoreSave", "bad"}});
  EXPECT_EQ(state->default_input_mode, "smooth");
  run({{"action", kEcho}, {"defaultInputMode", "SMOOTH"}});
  run({{"action", kEcho}, {"defaultInputMode", "fast"}});
  EXPECT_EQ(state->default_input_mode, "smooth");
}

TEST_F(DispatcherTest, StaleReferenceGenerations) {
  const std::uint64_t current = state->ref_map.generation();
  // Any difference counts as stale, even a generation one higher than the current one; the
  // comparison is not "older than".
  Json stale = run({{"id", "r"}, {"action", kEcho}, {"_refGeneration", current + 1}});
  EXPECT_EQ(stale, (Json{{"id", "r"}, {"success", false}, {"code", "stale_ref"},
                         {"error", "Snapshot ref generation expired"}}));
  // Current, or not a non-negative integer: not compared.
  for (Json generation : {Json(current), Json(std::to_string(current + 1)), Json(-1), Json(double(current + 1)),
                          json::parse("1e3").value()}) {
    // The double has the same value as the generation refused above, so it is the type and not the
    // number that exempts it from the comparison.
    Json response = run({{"action", kEcho}, {"_refGeneration", generation}});
    EXPECT_EQ(response["success"], true) << generation;
  }
}

TEST_F(DispatcherTest, PolicyDeniesAllowsAndDefaults) {
  // With a default of deny, only the two listed actions may run, so the failing action is refused
  // without being named.
  use_policy(R"({"default": "deny", "allow": ["har_stop", "session_info"]})");
  EXPECT_EQ(run({{"action", kEcho}})["success"], true);
  // The handler would answer with the error "ran", so a denial text instead proves that the
  // handler was not reached.
  Json denied = run({{"id", "d"}, {"action", kFailing}, {"message", "ran"}});
  EXPECT_EQ(denied["success"], false);
  EXPECT_EQ(denied["error"].get<std::string>().rfind(fmt::format("Action '{}' denied by policy: ", kFailing), 0), 0u)
      << denied["error"];
  EXPECT_FALSE(denied.contains("refGeneration"));

  // The file is read again before every command.
  rewrite_policy(R"({"default": "allow", "deny": ["har_stop"]})");
  // The same command succeeded a moment ago. Nothing reloads the policy by hand, so the change can
  // only come from the engine's own reading.
  EXPECT_EQ(run({{"action", kEcho}})["success"], false);
  EXPECT_EQ(run({{"action", kFailing}, {"message", "ran"}})["error"], "ran");

  // A broken file keeps the rules in force.
  rewrite_policy("{not json");
  // Both results match those under the previous file: har_stop stays denied and the other action
  // still runs. A parse failure neither opens nor closes everything.
  EXPECT_EQ(run({{"action", kEcho}})["success"], false);
  EXPECT_EQ(run({{"action", kFailing}, {"message", "ran"}})["error"], "ran");
}

TEST_F(DispatcherTest, ALaunchThePolicyDeniesIsNotMadeForACommand) {
  // Were a browser started, this one would fail to start.
  corvane::testing::ScopedEnv env("CORVANE_EXECUTABLE_PATH", (dir / "no-browser").string());
  // The policy has no default, and actions it does not name are allowed. So pause, navigate and
  // snapshot are not denied themselves; only the launch they need is.
  use_policy(R"({"deny": ["launch"]})");
  const Json denied = run({{"action", "launch"}});
  ASSERT_EQ(denied["error"].get<std::string>().rfind("Action 'launch' denied by policy: ", 0), 0u) << denied;
  for (const Json& command : {Json{{"action", "pause"}}, Json{{"action", "navigate"}, {"url", "about:blank"}},
                              Json{{"action", "snapshot"}}}) {
    Json response = run(command);
    // Equality with the explicit launch's error shows that the implied launch is judged by the
    // same rule and reported under the name launch, not under the caller's action.
    EXPECT_EQ(response["error"], denied["error"]) << command;
    EXPECT_FALSE(state->browser);
  }
  // This action needs no browser, so a denied launch does not stand in its way.
  EXPECT_EQ(run({{"action", "session_info"}})["success"], true);

  // Held for confirmation as an explicit launch is.
  rewrite_policy(R"({"confirm": ["launch"]})");
  // The command held is pause, but the confirmation asked for names launch, the step that the
  // policy guards.
  Json held = run({{"id", "p"}, {"action", "pause"}});
  EXPECT_EQ(held["data"]["confirmation_required"], true) << held;
  EXPECT_EQ(held["data"]["action"], "launch");
}

TEST_F(DispatcherTest, ConfirmRunsTheHeldCommandOnce) {
  use_policy(R"({"confirm": ["har_stop"]})");
  Json held = run({{"id", "c1"}, {"action", kEcho}, {"data", {{"v", 1}}}});
  // A held command answers with success true although its handler has not run;
  // confirmation_required is what tells the two apart. The command's own id, c1, becomes the
  // confirmation id.
  EXPECT_EQ(held, (Json{{"id", "c1"}, {"success", true},
                        {"data", {{"action", "har_stop"}, {"confirmation_id", "c1"}, {"confirmation_required", true}}}}));
  ASSERT_TRUE(state->pending_confirmation);

  // A wrong id is an error that leaves the held command in place, which the successful confirm
  // after it depends on.
  Json wrong = run({{"action", "confirm"}, {"confirmation_id", "other"}});
  EXPECT_EQ(wrong["error"], "confirmation_id does not match pending confirmation: expected 'c1', got 'other'");

  // Two envelopes come back: the outer one answers k, the confirm, and data.result holds the full
  // response of the held command under its own id, c1.
  Json confirmed = run({{"id", "k"}, {"action", "confirm"}, {"confirmation_id", "c1"}});
  ASSERT_EQ(confirmed["success"], true) << confirmed;
  EXPECT_EQ(confirmed["data"]["confirmed"], true);
  EXPECT_EQ(confirmed["data"]["result"]["id"], "c1");
  EXPECT_EQ(confirmed["data"]["result"]["data"]["v"], 1);
  EXPECT_FALSE(state->pending_confirmation);
  // The approval lets the held command past the policy once. Left behind, it would let the next
  // har_stop run unasked.
  EXPECT_TRUE(state->approved_actions.empty());

  // The approval was for that one run.
  EXPECT_EQ(run({{"id", "c2"}, {"action", kEcho}})["data"]["confirmation_required"], true);
  // The missing id does not discard c2, since the deny that follows still finds it.
  EXPECT_EQ(run({{"action", "confirm"}})["error"], "Missing confirmation_id");
  // The camel-case key works here as well as confirmation_id. Denying uses up the held command, so
  // a second deny has nothing to act on.
  Json denied = run({{"action", "deny"}, {"confirmationId", "c2"}});
  EXPECT_EQ(denied["data"]["denied"], true);
  EXPECT_EQ(run({{"action", "deny"}, {"confirmation_id", "c2"}})["error"], "No pending confirmation");
}

TEST_F(DispatcherTest, ConfirmRereadsThePolicy) {
  use_policy(R"({"confirm": ["har_stop"]})");
  run({{"id", "c1"}, {"action", kEcho}});
  // The action turns from confirm to deny while the command is waiting, and the later rule wins
  // over the earlier offer to confirm.
  rewrite_policy(R"({"deny": ["har_stop"]})");
  Json refused = run({{"action", "confirm"}, {"confirmation_id", "c1"}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Action 'har_stop' denied by policy during confirmation: ", 0),
            0u);
  // The refused command stays pending; a refusal during confirmation does not drop it.
  EXPECT_TRUE(state->pending_confirmation);
}

TEST_F(DispatcherTest, ConfirmActionsFromTheSession) {
  // No policy file is involved here. Parsing trims the blanks and ignores case, so " HAR_STOP "
  // matches the action har_stop.
  state->confirm_actions = policy::ConfirmActions::parse(" HAR_STOP ");
  Json held = run({{"action", kEcho}});
  // A command without an id is held under the empty string. Confirming with an explicit empty id
  // then matches, whereas leaving the key out is an error.
  EXPECT_EQ(held["data"]["confirmation_id"], "");
  Json confirmed = run({{"action", "confirm"}, {"confirmation_id", ""}});
  EXPECT_EQ(confirmed["data"]["result"]["success"], true);
  // A second request replaces the first.
  run({{"id", "a"}, {"action", kEcho}});
  run({{"id", "b"}, {"action", kEcho}});
  // There is one slot for a held command, so after a and then b only b can still be confirmed.
  EXPECT_EQ(state->pending_confirmation->confirmation_id, "b");
}

// A caller who sends the internal action name gets no way round a rule on close: the denial even
// names close.
TEST_F(DispatcherTest, CallersShutdownIsJudgedAsClose) {
  use_policy(R"({"deny": ["close"]})");
  Json denied = run({{"id", "x"}, {"action", kInternalShutdownAction}});
  EXPECT_EQ(denied["success"], false);
  EXPECT_EQ(denied["error"].get<std::string>().rfind("Action 'close' denied by policy: ", 0), 0u);
  // The binding's own path is not judged.
  Json own = runtime::block_on(rt, run_internal_shutdown(*state, "py-drop-shutdown"));
  EXPECT_EQ(own["success"], true);
  EXPECT_EQ(own["data"]["closed"], true);
  // The internal path still reports the lifecycle but carries no refGeneration, so its response
  // differs in shape from that of an ordinary command.
  EXPECT_EQ(own["data"]["lifecycle"]["launched"], false);
  EXPECT_FALSE(own.contains("refGeneration"));
}

TEST_F(DispatcherTest, DashboardSeesCommandsWithoutSecrets) {
  testing::StreamFeed stream;
  state->stream_server = stream.server;
  run({{"id", "l"},
       {"action", kEcho},
       {"proxy", {{"server", "http://p:8080"}, {"password", "hunter2"}}},
       {"headers", {{"Authorization", "Bearer abc"}}},
       {"nested", {{"token", "t"}, {"list", {{{"apiKey", "k"}, {"password", "p"}}}}}},
       {"cdpUrl", "wss://user:pw@host.example:9222/devtools/browser/1?apiKey=abc#frag"},
       {"pinTab", false},
       {"_frameId", "F"},
       {"plugins", Json::array()}});
  ASSERT_EQ(stream.of("command").size(), 1u);
  Json shown = stream.of("command")[0]["params"];
  // Secrets are treated in three ways. A password inside a nested object disappears, token and
  // apiKey keep their key with a redacted value, and headers become one redacted string whatever
  // they hold. In the URL the user part and the query are replaced, while host, path and fragment
  // stay. The keys pinTab, _frameId and plugins are left out.
  EXPECT_EQ(shown, (Json{{"id", "l"},
                         {"action", "har_stop"},
                         {"proxy", {{"server", "http://p:8080"}}},
                         {"headers", "[redacted]"},
                         {"nested", {{"token", "[redacted]"}, {"list", {{{"apiKey", "[redacted]"}}}}}},
                         {"cdpUrl", "wss://[redacted]@host.example:9222/devtools/browser/1?[redacted]#frag"}}));
  ASSERT_EQ(stream.of("result").size(), 1u);
  EXPECT_EQ(stream.of("result")[0]["success"], true);

  // The engine's shutdown is not shown.
  runtime::block_on(rt, run_internal_shutdown(*state, "py-drop-shutdown"));
  // Still the one event from before, so the shutdown added none.
  EXPECT_EQ(stream.of("command").size(), 1u);
}

TEST_F(DispatcherTest, DashboardSeesThatCredentialsCarryAPasswordNotWhich) {
  testing::StreamFeed stream;
  state->stream_server = stream.server;
  (void)run({{"id", "c"}, {"action", "credentials"}, {"username", "u"}, {"password", "hunter2"}});
  // The command's own outcome is ignored, because its event must appear whether or not it
  // succeeds.
  ASSERT_EQ(stream.of("command").size(), 1u);
  // A password at the top level of this command keeps its key with a redacted value, unlike the
  // nested proxy password, which is removed with its key.
  EXPECT_EQ(stream.of("command")[0]["params"],
            (Json{{"id", "c"}, {"action", "credentials"}, {"username", "u"}, {"password", "[redacted]"}}));
}

TEST_F(DispatcherTest, DashboardSeesVaultPasswordsRedacted) {
  testing::ScopedEnv env;
  // A HOME inside the test directory and a fixed key keep these commands away from the user's own
  // home and key.
  env.set("HOME", dir.string()).set("CORVANE_ENCRYPTION_KEY", std::string(64, 'a'));
  testing::StreamFeed stream;
  state->stream_server = stream.server;
  const Json commands[] = {
      {{"action", "auth_save"}, {"name", "n"}, {"url", "u"}, {"username", "ada"}, {"password", "hunter2"}},
      {{"action", "credentials_set"}, {"name", "n"}, {"username", "ada"}, {"password", "hunter2"}},
      {{"action", "credentials_get"}, {"name", "n"}},
  };
  // The order counts: the last command reads the entry n, which the ones before it have stored.
  for (const auto& command : commands) EXPECT_EQ(run(command)["success"], true) << command;
  ASSERT_EQ(stream.of("command").size(), 3u);
  EXPECT_EQ(stream.of("command")[0]["params"]["password"], "[redacted]");
  EXPECT_EQ(stream.of("command")[1]["params"]["password"], "[redacted]");
  EXPECT_EQ(stream.of("command")[1]["params"]["username"], "ada");
  // Searches the complete text of all events, results included, so a password returned by
  // credentials_get or nested at any depth would be found.
  for (const auto& seen : {Json(stream.of("command")), Json(stream.of("result"))})
    EXPECT_EQ(seen.dump().find("hunter2"), std::string::npos);
}

TEST_F(DispatcherTest, PinTabUpdatesTheBindingFile) {
  // The file is named after the session, which is "default" when CORVANE_SESSION is unset.
  fs::path binding = dir / "sockets" / "default.target";
  std::ofstream(binding) << R"({"targetId":"T1","url":"about:blank","pinned":false})";
  run({{"action", kEcho}, {"pinTab", true}});
  EXPECT_TRUE(state->pin_tab);
  std::ifstream in(binding);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact text comparison: only the pinned value may change, and the keys keep the order
  // targetId, url, pinned instead of being sorted as in responses.
  EXPECT_EQ(text, R"({"targetId":"T1","url":"about:blank","pinned":true})");

  // An unreadable binding refuses the change.
  std::ofstream(binding) << "{corrupt";
  Json refused = run({{"action", kEcho}, {"pinTab", false}});
  EXPECT_EQ(refused["error"].get<std::string>().rfind("cannot read the session tab binding to update the pin state: corrupt tab binding file ", 0), 0u) << refused;
  // The flag keeps its earlier value, so the file and the session do not drift apart when the
  // update is refused.
  EXPECT_TRUE(state->pin_tab);
}

TEST_F(DispatcherTest, SessionNamesAreCheckedBeforeTheyNameFiles) {
  state->session = "../escape";
  Json refused = run({{"action", kEcho}, {"pinTab", true}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("Invalid session name '../escape'"), std::string::npos);
  // Joined to the socket directory, "../escape.target" would land one level up, in the test
  // directory, so that is where a stray file would show.
  EXPECT_FALSE(fs::exists(dir / "escape.target"));
  EXPECT_FALSE(state->pin_tab);
}

TEST_F(DispatcherTest, ASessionNameWithAFullStopPinsItsTab) {
  // A full stop is accepted in a session name, although restoreKey allows only alphanumeric
  // characters, hyphens and underscores. The suffix is appended to the whole name, giving
  // my.session.target.
  state->session = "my.session";
  fs::path binding = dir / "sockets" / "my.session.target";
  std::ofstream(binding) << R"({"targetId":"T1","url":"about:blank","pinned":false})";
  Json answer = run({{"action", kEcho}, {"pinTab", true}});
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_FALSE(answer.contains("warning")) << answer;
  EXPECT_TRUE(state->pin_tab);
  std::ifstream in(binding);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"targetId":"T1","url":"about:blank","pinned":true})");
}

TEST_F(DispatcherTest, DialogWarningAfterHandlers) {
  // Set by hand, since no page is open. The handler fails below, which shows that the warning is
  // attached to error responses too.
  state->pending_dialog = PendingDialog{"alert", "Hi", "about:blank", std::nullopt, std::nullopt};
  Json response = run({{"action", kFailing}, {"message", "boom"}});
  EXPECT_EQ(response["warning"],
            "A JavaScript alert dialog is blocking the page: \"Hi\" — use `dialog accept` or `dialog dismiss` to "
            "resolve it");
}

TEST_F(DispatcherTest, SessionCommandsStartNoBrowser) {
  Json info = run({{"id", "i"}, {"action", "session_info"}});
  ASSERT_EQ(info["success"], true) << info;
  const Json& data = info["data"];
  EXPECT_EQ(data["session"], "default");
  EXPECT_EQ(data["namespace"], nullptr);
  EXPECT_EQ(data["socketDir"], (dir / "sockets").string());
  // The engine runs inside the test process, so the reported process id is the test's own.
  EXPECT_EQ(data["backgroundPid"], ::getpid());
  EXPECT_EQ(data["browserLaunched"], false);
  EXPECT_EQ(data["pageCount"], 0);
  EXPECT_EQ(data["launchHash"], nullptr);
  EXPECT_EQ(data["compatibilityStatus"], "current");
  EXPECT_EQ(data["effectiveLaunch"], (Json{{"browserLaunched", false}, {"engine", "chrome"}, {"launchHash", nullptr}}));
  EXPECT_EQ(data["restoreStatus"], "not_configured");
  EXPECT_EQ(data["saveStatus"], "not_attempted");
  EXPECT_EQ(data["restoreSave"], "auto");
  EXPECT_EQ(data["restoreValidationPending"], false);
  EXPECT_EQ(data["lifecycle"]["reused"], false);

  // "pause" and "cdp_url" want a browser; with none to be had they fail
  // before their handler, and nothing was started.
  for (const char* action : {"pause", "cdp_url"}) {
    Json response = run({{"action", action}});
    EXPECT_EQ(response["success"], false) << action;
    EXPECT_EQ(response["error"].get<std::string>().rfind("Auto-launch failed: ", 0), 0u) << response;
    EXPECT_FALSE(state->browser);
  }
  // Called directly, past the launch step, the handler has its own answer for a state without a
  // browser.
  EXPECT_EQ(handle_cdp_url(*state).error(), "Browser not launched");
}

TEST(SessionStateTest, TimeoutsAndTheEnvironment) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // A leading plus is accepted and 0 is a real value, not a request for the default. The last
  // number is 2 to the power of 64, one more than 64 bits can hold, so it falls back to 25000 like
  // the malformed ones.
  for (const auto& c : {Case{"+15000", 15000}, Case{"0", 0}, Case{"15s", 25000}, Case{"-1", 25000}, Case{"", 25000},
                        Case{"+", 25000}, Case{"18446744073709551616", 25000}}) {
    EXPECT_EQ(parse_timeout_variable(c.value).value_or(kDefaultTimeoutMs), c.expected) << c.value;
  }
  // The environment is not cleared in this test, so the fallback is compared with the state's own
  // default and not with a fixed 25000. Only a non-negative JSON integer overrides it; 3000.0 and
  // "3000" do not.
  auto state = DaemonState::create();
  for (const auto& [timeout, expected] :
       std::vector<std::pair<Json, std::uint64_t>>{{Json(3000), 3000},
                                                   {json::parse("3000.0").value(), state->default_timeout_ms},
                                                   {Json("3000"), state->default_timeout_ms},
                                                   {Json(-5), state->default_timeout_ms}})
    EXPECT_EQ(state->timeout_ms(Json{{"timeout", timeout}}), expected) << timeout;
}

}  // namespace
}  // namespace corvane::actions

namespace corvane::actions {
namespace {

TEST(SessionStateTest, ConstructionFromTheEnvironment) {
  // This test has no fixture to clear the variables for it.
  for (const char* name : kSessionVariables) ::unsetenv(name);
  struct Case {
    const char* allowed;  // CORVANE_ALLOWED_DOMAINS, null for unset
    std::optional<std::vector<std::string>> filter;
  };
  // Blank text means no filter at all, but a lone comma gives a filter with an empty list. Entries
  // are trimmed and lower-cased, and empty ones between commas are dropped.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"   ", std::nullopt},
      {",", std::vector<std::string>{}},
      {" Example.COM , ,*.b.org ", std::vector<std::string>{"example.com", "*.b.org"}},
  };
  for (const auto& c : cases) {
    if (c.allowed) ::setenv("CORVANE_ALLOWED_DOMAINS", c.allowed, 1);
    else ::unsetenv("CORVANE_ALLOWED_DOMAINS");
    // The variables are read during creation, so every case needs a new state.
    auto state = DaemonState::create();
    const auto& filter = state->domain_filter->value;
    // An ASSERT, because the next step dereferences the expected list and may do so only when both
    // sides agree that there is one.
    ASSERT_EQ(filter.has_value(), c.filter.has_value()) << (c.allowed ? c.allowed : "unset");
    if (filter) { EXPECT_EQ(filter->allowed_domains(), *c.filter); }
  }
  ::unsetenv("CORVANE_ALLOWED_DOMAINS");

  ::setenv("CORVANE_SESSION", "", 1);
  ::setenv("CORVANE_NO_AUTO_DIALOG", "YES", 1);
  auto state = DaemonState::create();
  // A variable that is set but empty stays the empty name; "default" is not put in its place.
  EXPECT_EQ(state->session, "");
  // The value is matched by case: "YES" leaves automatic dialog handling on, and "yes" switches it
  // off.
  EXPECT_TRUE(state->auto_dialog);
  EXPECT_EQ(state->engine, "chrome");
  EXPECT_EQ(state->restore_save, "auto");
  ::setenv("CORVANE_NO_AUTO_DIALOG", "yes", 1);
  EXPECT_FALSE(DaemonState::create()->auto_dialog);
  ::unsetenv("CORVANE_SESSION");
  ::unsetenv("CORVANE_NO_AUTO_DIALOG");
}

}  // namespace
}  // namespace corvane::actions
