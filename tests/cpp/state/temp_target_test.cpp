// The temporary target against a scripted peer: what a failure at each step
// closes, that every request is answered with the empty page, and that an
// origin whose page never loads is given up for the next; the explicit save
// names such an origin, and the automatic save reads only the origins that
// can have changed and keeps every other record of the file it replaces,
// reading again at the next save what it could not read.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/actions/restore_files.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/state/origin_storage.hpp"
#include "cli/src/native/state/save_load.hpp"
#include "cli/src/native/state/state_files.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::state {
namespace {

using testing::FakeCdpPeer;

// A reply's result and the frames sent after it.
struct Answer {
  Json result = Json::object();
  std::vector<std::string> after;
};
using Script = std::function<Answer(const Json& command)>;

class TempTarget : public ::testing::Test {
 protected:
  // Connects a client to the peer, which refuses `failing`, gives the new
  // target T1 and session S1, answers the rest through `script` and keeps
  // every command in arrival order.
  void start(std::string failing, Script script = nullptr) {
    peer.on_command([this, failing, script](const Json& command, const std::string&) {
      const auto id = command["id"].get<std::uint64_t>();
      const auto method = command["method"].get<std::string>();
      {
        std::lock_guard lock(mutex);
        commands.push_back(command);
      }
      if (method == failing) return std::vector<std::string>{FakeCdpPeer::error_reply(id, "refused")};
      Answer answer = script ? script(command) : Answer{};
      if (method == "Target.createTarget") answer.result = {{"targetId", "T1"}};
      if (method == "Target.attachToTarget") answer.result = {{"sessionId", "S1"}};
      std::vector<std::string> frames{FakeCdpPeer::reply(id, answer.result)};
      frames.insert(frames.end(), answer.after.begin(), answer.after.end());
      return frames;
    });
    auto connected = runtime::block_on(rt, cdp::CdpClient::connect_with_headers(rt.executor(), peer.ws_url()));
    ASSERT_TRUE(connected) << connected.error();
    client = *connected;
  }
  std::vector<Json> sent(std::string_view method) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& command : commands)
      if (command["method"] == method) out.push_back(command);
    return out;
  }
  // The pages the temporary target went to, in order.
  std::vector<std::string> navigated() {
    std::vector<std::string> urls;
    for (const auto& navigate : sent("Page.navigate")) urls.push_back(navigate["params"]["url"]);
    return urls;
  }
  void TearDown() override {
    if (client) runtime::block_on(rt, client->close());
  }

  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  FakeCdpPeer peer;
  std::shared_ptr<cdp::CdpClient> client;
  std::mutex mutex;
  std::vector<Json> commands;
};

TEST_F(TempTarget, ClosesWhatItCreatedWhateverStepFailed) {
  struct Case {
    const char* failing;
    std::size_t closed;
  } cases[] = {{"Target.createTarget", 0}, {"Target.attachToTarget", 1}, {"Page.enable", 1}, {"Runtime.enable", 1}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(start(c.failing));
    auto collected = runtime::block_on(rt, collect_storage_via_temp_target(*client, {"http://a.test"}, "1"));
    ASSERT_FALSE(collected) << c.failing;
    EXPECT_EQ(collected.error(), fmt::format("CDP error ({}): refused", c.failing));
    EXPECT_EQ(sent("Target.closeTarget").size(), c.closed) << c.failing;
    EXPECT_TRUE(sent("Page.navigate").empty()) << c.failing;
    runtime::block_on(rt, client->close());
    std::lock_guard lock(mutex);
    commands.clear();
  }
}

TEST_F(TempTarget, AnswersEveryRequestAndGivesUpAnOriginThatNeverLoads) {
  // a.test never loads; b.test's request pauses, then its page loads.
  ASSERT_NO_FATAL_FAILURE(start("", [](const Json& command) {
    Answer answer;
    if (command["method"] == "Page.navigate" && command["params"]["url"] == "http://b.test/")
      answer.after = {FakeCdpPeer::event("Fetch.requestPaused", {{"requestId", "R1"}}, "S1"),
                      FakeCdpPeer::event("Page.loadEventFired", {{"timestamp", 1}}, "S1")};
    if (command["method"] == "Runtime.evaluate")
      answer.result = {{"result", {{"type", "object"},
                                   {"value", {{"origin", "http://b.test"},
                                              {"localStorage", {{{"name", "k"}, {"value", "v"}}}},
                                              {"sessionStorage", Json::array()}}}}}};
    return answer;
  }));
  const auto started = std::chrono::steady_clock::now();
  auto collected =
      runtime::block_on(rt, collect_storage_via_temp_target(*client, {"http://a.test//", "http://b.test"}, "1"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(collected) << collected.error();
  ASSERT_EQ(collected->records.size(), 1u);
  EXPECT_EQ(collected->records[0].origin, "http://b.test");
  EXPECT_EQ(collected->skipped, std::vector<std::string>{"http://a.test//"});  // not read: not left out silently
  EXPECT_GE(took, std::chrono::seconds(2));  // a.test: two silent seconds
  EXPECT_LT(took, corvane::testing::scaled(std::chrono::seconds(5)));

  EXPECT_EQ(navigated(), (std::vector<std::string>{"http://a.test/", "http://b.test/"}));
  EXPECT_EQ(sent("Fetch.enable").at(0)["params"], Json::parse(R"({"patterns":[{"urlPattern":"*"}]})"));
  auto fulfilled = sent("Fetch.fulfillRequest");
  ASSERT_EQ(fulfilled.size(), 1u);
  EXPECT_EQ(fulfilled[0]["sessionId"], "S1");
  EXPECT_EQ(fulfilled[0]["params"], Json::parse(R"({"requestId":"R1","responseCode":200,
      "responseHeaders":[{"name":"Content-Type","value":"text/html"}],"body":"PGh0bWw+PGhlYWQ+PGxpbmsgcmVsPSJpY29uIiBocmVmPSJkYXRhOiwiPjwvaGVhZD48L2h0bWw+"})"));
  EXPECT_EQ(sent("Target.closeTarget").size(), 1u);
  EXPECT_TRUE(browser::own_targets().owns_target("T1"));  // until the drain sees it destroyed
  EXPECT_TRUE(browser::own_targets().owns_session("S1"));
}

// A browser whose page P shows own.test, and whose temporary target loads
// b.test, and c.test only once `c_loads` is set; each page reports one key
// "k" of its origin's value `generation`.
Script two_origins(std::string generation,
                   std::shared_ptr<const std::atomic<bool>> c_loads = std::make_shared<std::atomic<bool>>(false)) {
  auto navigated = std::make_shared<std::string>();
  return [navigated, generation, c_loads](const Json& command) {
    Answer answer;
    const std::string method = command["method"];
    const std::string session = command.value("sessionId", "");
    if (method == "Network.getAllCookies") answer.result = {{"cookies", Json::array()}};
    if (method == "Page.getFrameTree") answer.result = {{"frameTree", {{"frame", {{"url", "http://own.test/x"}}}}}};
    if (method == "Page.navigate") {
      *navigated = command["params"]["url"].get<std::string>();
      if (*navigated == "http://b.test/" || (*navigated == "http://c.test/" && *c_loads))
        answer.after = {FakeCdpPeer::event("Page.loadEventFired", {{"timestamp", 1}}, "S1")};
    }
    if (method == "Runtime.evaluate") {
      std::string origin = session == "S1" ? navigated->substr(0, navigated->size() - 1) : "http://own.test";
      answer.result = {{"result", {{"type", "object"},
                                   {"value", {{"origin", origin},
                                              {"localStorage", {{{"name", "k"}, {"value", generation}}}}}}}}};
    }
    return answer;
  };
}

// A state file under the key "work" for the session "default" that holds
// a.test, b.test and c.test, each with "k" "old".
std::string write_old_state(testing::ScratchDir& home) {
  std::string old_file = R"({"cookies": [], "origins": [)";
  for (const char* origin : {"http://a.test", "http://b.test", "http://c.test"})
    old_file += fmt::format(R"({{"origin": "{}", "localStorage": [{{"name": "k", "value": "old"}}]}},)", origin);
  old_file.back() = ']';
  home.write(".corvane/sessions/work-default.json", old_file + "}");
  return old_file;
}

std::vector<std::pair<std::string, std::string>> records_in(const std::string& path) {
  auto text = read_state_json(path);
  EXPECT_TRUE(text) << path;
  auto document = state_from_text(text.value_or(""));
  EXPECT_TRUE(document) << document.error();
  std::vector<std::pair<std::string, std::string>> records;
  for (const auto& origin : document.value_or(StorageState{}).origins)
    records.emplace_back(origin.origin, origin.localStorage.at(0).value);
  return records;
}

TEST_F(TempTarget, AnExplicitSaveNamesTheOriginsItCouldNotRead) {
  ASSERT_NO_FATAL_FAILURE(start("", two_origins("new")));
  testing::ScratchDir dir;
  const std::string path = (dir / "s.json").string();
  auto saved = runtime::block_on(rt, save_state_for_namespace(*client, "P", {"http://b.test", "http://c.test"}, path,
                                                              std::nullopt, "default", std::nullopt, {}));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, path);
  EXPECT_EQ(saved->skipped, std::vector<std::string>{"http://c.test"});
  EXPECT_EQ(records_in(path), (std::vector<std::pair<std::string, std::string>>{{"http://own.test", "new"},
                                                                               {"http://b.test", "new"}}));
}

TEST_F(TempTarget, AnAutomaticSaveKeepsWhatItDidNotRead) {
  ASSERT_NO_FATAL_FAILURE(start("", two_origins("new")));
  testing::ScratchDir home;
  testing::ScopedEnv env;
  env.set("HOME", home.path().string()).unset("CORVANE_ENCRYPTION_KEY");
  const std::filesystem::path sessions = home / ".corvane/sessions";
  const std::string old_file = write_old_state(home);
  // A candidate of a save whose process is gone, and one of a running save.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = fmt::format("work-default-candidate-{}.json", gone);
  const std::string live = fmt::format("work-default-candidate-{}.json", ::getppid());
  home.write(".corvane/sessions/.tmp/" + dead, old_file);
  home.write(".corvane/sessions/.tmp/" + live, old_file);

  auto saved = runtime::block_on(rt, actions::save_auto_state_transactional_for_namespace(
                                         *client, "P", "work", "default", std::nullopt,
                                         {"http://a.test", "http://b.test", "http://c.test"},
                                         {"http://b.test", "http://c.test"}, {}));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, (sessions / "work-default.json").string());
  EXPECT_EQ(saved->skipped, std::vector<std::string>{"http://c.test"});
  EXPECT_EQ(records_in(saved->path), (std::vector<std::pair<std::string, std::string>>{
                                         {"http://own.test", "new"}, {"http://b.test", "new"},
                                         {"http://a.test", "old"}, {"http://c.test", "old"}}));
  EXPECT_EQ(navigated(), (std::vector<std::string>{"http://b.test/", "http://c.test/"}));  // a.test is not visited
  EXPECT_FALSE(std::filesystem::exists(sessions / ".tmp" / dead));
  EXPECT_TRUE(std::filesystem::exists(sessions / ".tmp" / live));
}

// A changed origin that one automatic save could not read stays changed:
// the next save reads it (and of the others only the page's own).
TEST_F(TempTarget, AnAutomaticSaveReadsAgainWhatItCouldNotRead) {
  auto c_loads = std::make_shared<std::atomic<bool>>(false);
  ASSERT_NO_FATAL_FAILURE(start("", two_origins("new", c_loads)));
  testing::ScratchDir home;
  testing::ScopedEnv env;
  env.set("HOME", home.path().string()).set("CORVANE_SOCKET_DIR", home.path().string());
  env.unset("CORVANE_ENCRYPTION_KEY");
  write_old_state(home);
  auto state = actions::DaemonState::create();
  state->session = "default";
  state->namespace_name.reset();
  state->restore_key = "work";
  state->restore_save = "auto";
  state->browser.emplace(rt, peer.ws_url(), client);
  state->browser->add_page({.target_id = "TP", .session_id = "P", .url = "http://own.test/x"});
  state->browser->visited_origins = {"http://a.test", "http://b.test", "http://c.test"};
  state->browser->origins_since_save = {"http://b.test", "http://c.test"};

  auto first = runtime::block_on(rt, actions::auto_save_restore_state(*state));
  ASSERT_TRUE(first && *first) << (first ? "nothing saved" : first.error());
  EXPECT_EQ(records_in(**first), (std::vector<std::pair<std::string, std::string>>{
                                     {"http://own.test", "new"}, {"http://b.test", "new"},
                                     {"http://a.test", "old"}, {"http://c.test", "old"}}));
  EXPECT_EQ(state->browser->origins_since_save, std::set<std::string>{"http://c.test"});

  *c_loads = true;
  {
    std::lock_guard lock(mutex);
    commands.clear();
  }
  auto second = runtime::block_on(rt, actions::auto_save_restore_state(*state));
  ASSERT_TRUE(second && *second) << (second ? "nothing saved" : second.error());
  EXPECT_EQ(records_in(**second), (std::vector<std::pair<std::string, std::string>>{
                                      {"http://own.test", "new"}, {"http://c.test", "new"},
                                      {"http://b.test", "new"}, {"http://a.test", "old"}}));
  EXPECT_EQ(navigated(), std::vector<std::string>{"http://c.test/"});
  EXPECT_TRUE(state->browser->origins_since_save.empty());
}

}  // namespace
}  // namespace corvane::state
