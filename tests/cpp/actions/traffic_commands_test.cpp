// The request log's filters and the console and error logs' commands, on a
// session without a browser.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/src/native/actions/traffic/console_commands.hpp"
#include "cli/src/native/actions/traffic/har_commands.hpp"
#include "cli/src/native/actions/traffic/request_commands.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/browser_state.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

TEST(StatusFilterTest, PatternsAgainstStatuses) {
  struct Case {
    const char* pattern;
    std::vector<std::int64_t> matching;
  };
  const std::vector<std::int64_t> statuses{-1, 0, 200, 204, 299, 300, 301, 399, 400, 404, 499, 500};
  const std::vector<Case> cases{
      {"404", {404}},
      {"+404", {404}},
      {"-1", {-1}},  // a negative number, not a range
      {"2xx", {200, 204, 299}},
      {"4XX", {400, 404, 499}},
      {"0xx", {0, -1}},  // -1 / 100 is 0
      {"300-399", {300, 301, 399}},
      {"-1-0", {}},  // "" and "1-0" do not parse
      {"0-0", {0}},
      {"399-300", {}},
      {"abc", {}},
      {"-", {}},
      {"", {}},
      {"+-5", {}},
      {"4xxx", {}},
      {"x4x", {}},
      {"200 ", {}},
      {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> matched;
    for (std::int64_t status : statuses)
      if (matches_status_filter(status, c.pattern)) matched.push_back(status);
    std::ranges::sort(matched);
    std::vector<std::int64_t> expected = c.matching;
    std::ranges::sort(expected);
    EXPECT_EQ(matched, expected) << c.pattern;
    EXPECT_FALSE(matches_status_filter(std::nullopt, c.pattern)) << c.pattern;
  }
}

class TrafficCommandsTest : public ::testing::Test {
 protected:
  using awaitable_result = boost::asio::awaitable<Result<Json>>;

  void SetUp() override {
    env.set("CORVANE_SOCKET_DIR", dir.path().string()).set("HOME", dir.path().string());
    state = DaemonState::create();
  }

  Result<Json> run(awaitable_result (*handler)(DaemonState&, const Json&), Json command) {
    return runtime::block_on(rt, handler(*state, command));
  }

  void track(std::string id, std::string url, std::string type, std::string method, std::optional<std::int64_t> status) {
    TrackedRequest request;
    request.requestId = std::move(id);
    request.url = std::move(url);
    request.resourceType = std::move(type);
    request.method = std::move(method);
    request.status = status;
    state->tracked_requests.push(std::move(request));
  }

  std::vector<std::string> listed(Json command) {
    auto answer = run(&handle_requests, std::move(command));
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> ids;
    for (const Json& request : (*answer)["requests"]) ids.push_back(request["requestId"].get<std::string>());
    return ids;
  }

  ScopedEnv env;
  ScratchDir dir;
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<DaemonState> state;
};

TEST_F(TrafficCommandsTest, RequestFilters) {
  track("1", "http://a.test/page", "Document", "GET", 200);
  track("2", "http://a.test/api/data", "XHR", "POST", 201);
  track("3", "http://a.test/api/other", "Fetch", "get", 404);
  track("4", "http://b.test/pic.png", "Image", "GET", std::nullopt);
  track("5", "http://a.test/API", "", "PUT", 500);
  struct Case {
    Json command;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {Json::object(), {"1", "2", "3", "4", "5"}},
      {{{"filter", "/api/"}}, {"2", "3"}},
      {{{"filter", ""}}, {"1", "2", "3", "4", "5"}},
      {{{"filter", 7}}, {"1", "2", "3", "4", "5"}},  // not text: absent
      {{{"type", "XHR, fetch"}}, {"2", "3"}},
      {{{"type", "image,"}}, {"4", "5"}},  // the empty piece takes the empty type
      {{{"type", ""}}, {"5"}},
      {{{"method", "post"}}, {"2"}},
      {{{"method", "GET"}}, {"1", "3", "4"}},
      {{{"status", "4xx"}}, {"3"}},
      {{{"status", "200-299"}, {"filter", "a.test"}}, {"1", "2"}},
      {{{"status", ""}}, {}},
      {{{"status", "abc"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.command), c.ids) << c.command.dump();
  EXPECT_TRUE(state->request_tracking);  // no browser: the flag still goes on
}

TEST_F(TrafficCommandsTest, ClearLeavesTrackingAsItWas) {
  track("1", "http://a.test/", "Document", "GET", 200);
  auto cleared = run(&handle_requests, {{"clear", true}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, (Json{{"cleared", true}}));
  EXPECT_TRUE(state->tracked_requests.empty());
  EXPECT_FALSE(state->request_tracking);
}

TEST_F(TrafficCommandsTest, RequestDetailFindsTheFirstOfAnId) {
  track("r", "http://a.test/first", "Document", "GET", std::nullopt);
  track("r", "http://a.test/second", "Document", "GET", 200);
  struct Case {
    Json command;
    std::string outcome;  // the URL, or the failure
  };
  for (const Case& c : std::vector<Case>{{{{"requestId", "r"}}, "http://a.test/first"},
                                         {{{"requestId", "x"}}, "Request not found"},
                                         {{{"requestId", 5}}, "Missing 'requestId' parameter"},
                                         {Json::object(), "Missing 'requestId' parameter"}}) {
    auto detail = run(&handle_request_detail, c.command);
    EXPECT_EQ(detail ? (*detail)["url"].get<std::string>() : detail.error(), c.outcome) << c.command.dump();
    if (detail) {
      EXPECT_FALSE(detail->contains("responseBody"));  // no browser to ask
    }
  }
}

TEST_F(TrafficCommandsTest, CommandsThatNeedABrowser) {
  struct Case {
    awaitable_result (*handler)(DaemonState&, const Json&);
    Json command;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{&handle_responsebody, {{"url", "/x"}}, "Browser not launched"},
                                         {&handle_har_start, Json::object(), "Browser not launched"},
                                         {&handle_har_start, {{"content", "TEXT"}},
                                          "Invalid HAR content mode 'TEXT'. Valid options: all, text, none"}}) {
    auto answer = run(c.handler, c.command);
    ASSERT_FALSE(answer) << c.command.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_FALSE(state->har_recording);
}

TEST_F(TrafficCommandsTest, HarStopWithoutCaptureFailsAndLeavesTheFile) {
  const auto target = dir.path() / "kept.har";
  { std::ofstream(target) << "{\"log\":{}}"; }
  for (const Json& command : {Json::object(), Json{{"path", target.string()}}}) {
    auto stopped = run(&handle_har_stop, command);
    ASSERT_FALSE(stopped) << command.dump();
    EXPECT_EQ(stopped.error(), "No HAR capture to stop: start one with har_start");
  }
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"log\":{}}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".corvane" / "tmp" / "har"));
}

TEST_F(TrafficCommandsTest, AnEmptyCaptureWritesAnEmptyLogPrivately) {
  state->har_recording = state->har_unwritten = true;  // as har_start leaves them
  auto stopped = run(&handle_har_stop, Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["requestCount"], 0);
  const std::filesystem::path path = (*stopped)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), dir.path() / ".corvane" / "tmp" / "har");
  EXPECT_TRUE(path.filename().string().starts_with("har-"));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(TrafficCommandsTest, AFailedHarWriteKeepsTheEntriesForTheNext) {
  HarEntry entry;
  entry.request_id = "1";
  entry.url = "http://a.test/";
  state->har_entries.push(std::move(entry));
  state->har_recording = state->har_unwritten = true;
  auto failed = run(&handle_har_stop, {{"path", (dir.path() / "missing" / "x.har").string()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to write HAR: No such file or directory");
  EXPECT_FALSE(state->har_recording);
  auto written = run(&handle_har_stop, {{"path", (dir.path() / "x.har").string()}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["requestCount"], 1);
  EXPECT_TRUE(state->har_entries.empty());
  auto again = run(&handle_har_stop, {{"path", (dir.path() / "x.har").string()}});
  ASSERT_FALSE(again);  // the capture's file is written: nothing is left to stop
  EXPECT_EQ(again.error(), "No HAR capture to stop: start one with har_start");
}

TEST_F(TrafficCommandsTest, LostNetworkEventsAreReportedByTheirLogs) {
  state->har_recording = state->har_unwritten = true;
  state->request_tracking = true;
  state->count_lost_traffic(7);
  auto listed = run(&handle_requests, Json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["eventsDropped"], 7);
  auto stopped = run(&handle_har_stop, {{"path", (dir.path() / "x.har").string()}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["eventsDropped"], 7);
  state->count_lost_traffic(2);  // the capture is over: the log alone counts them
  EXPECT_EQ((*run(&handle_requests, Json::object()))["eventsDropped"], 9);
  state->har_recording = state->har_unwritten = true;  // a new capture
  EXPECT_FALSE(run(&handle_har_stop, {{"path", (dir.path() / "x.har").string()}})->contains("eventsDropped"));
  ASSERT_TRUE(run(&handle_requests, {{"clear", true}}));
  EXPECT_FALSE(run(&handle_requests, Json::object())->contains("eventsDropped"));
}

TEST_F(TrafficCommandsTest, ConsoleAndErrorLogs) {
  state->event_tracker.add_console("log", "a 1", Json::array({Json{{"type", "string"}, {"value", "a"}}}));
  state->event_tracker.add_error("Error: boom", std::nullopt, 3, std::nullopt);
  auto messages = run(&handle_console, Json::object());
  ASSERT_TRUE(messages);
  EXPECT_EQ(*messages, Json::parse(R"({"messages":[{"args":[{"type":"string","value":"a"}],"text":"a 1",
                                        "type":"log"}]})"));
  auto errors = runtime::block_on(rt, handle_errors(*state));
  ASSERT_TRUE(errors);
  EXPECT_EQ(*errors, Json::parse(R"({"errors":[{"column":null,"line":3,"text":"Error: boom","url":null}]})"));
  EXPECT_EQ(*run(&handle_console, {{"clear", true}}), (Json{{"cleared", true}}));
  EXPECT_EQ(*run(&handle_console, Json::object()), (Json{{"messages", Json::array()}}));
  EXPECT_EQ(runtime::block_on(rt, handle_errors(*state))->at("errors").size(), 1u);
}

class ResponseBodyBrowserTest : public testing::BrowserStateTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(attach({.chromium = {}, .ensure_page = true})); }
};

TEST_F(ResponseBodyBrowserTest, AFragmentThatNeverLoadsTimesOutNamingIt) {
  const auto started = std::chrono::steady_clock::now();
  auto answer = runtime::block_on(rt, handle_responsebody(*state, {{"url", "/never"}, {"timeout", 300}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Timeout waiting for response matching '/never'");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  auto missing = runtime::block_on(rt, handle_responsebody(*state, Json::object()));
  EXPECT_EQ(missing.error(), "Missing 'url' parameter");
}

}  // namespace
}  // namespace corvane::actions
