// Text that commands enter into a page is hidden from dashboard clients, not
// from the caller; against a real headless Chromium.

#include <gtest/gtest.h>

#include "tests/cpp/actions/attached_chromium.hpp"

namespace corvane::actions {
namespace {

class RecordingStream : public stream::StreamServer {
 public:
  void broadcast_command(std::string_view action, std::string_view, const Json& params) override {
    commands.push_back({{"action", action}, {"params", params}});
  }
  void broadcast_result(std::string_view, std::string_view action, bool, const Json& data, std::uint64_t) override {
    results.push_back({{"action", action}, {"data", data}});
  }
  boost::asio::awaitable<Result<void>> bind_cdp_session_and_broadcast_tabs(std::optional<std::string>,
                                                                           Json) override {
    co_return Result<void>{};
  }
  std::vector<Json> commands;
  std::vector<Json> results;
};

class EnteredTextTest : public AttachedChromiumTest {
 protected:
  void SetUp() override {
    AttachedChromiumTest::SetUp();
    if (state) state->stream_server = stream;
  }

  std::shared_ptr<RecordingStream> stream = std::make_shared<RecordingStream>();
};

TEST_F(EnteredTextTest, DashboardSeesNoEnteredText) {
  Json set = run({{"action", "setcontent"}, {"html", "<input id='f'>"}});
  ASSERT_EQ(set["success"], true) << set;
  struct Case {
    Json command;
    Json caller_data;  // the caller's answer, without the envelope's keys
    Json shown_params;
    Json shown_data;
  };
  const Case cases[] = {
      {{{"action", "fill"}, {"selector", "#f"}, {"value", "s3cret"}},
       {{"filled", "#f"}},
       {{"action", "fill"}, {"selector", "#f"}, {"value", "[redacted]"}},
       {{"filled", "#f"}}},
      {{{"action", "type"}, {"selector", "#f"}, {"text", "pw"}},
       {{"typed", "pw"}},
       {{"action", "type"}, {"selector", "#f"}, {"text", "[redacted]"}},
       {{"typed", "[redacted]"}}},
      {{{"action", "setvalue"}, {"selector", "#f"}, {"value", "pin"}},
       {{"set", "#f"}, {"value", "pin"}},
       {{"action", "setvalue"}, {"selector", "#f"}, {"value", "[redacted]"}},
       {{"set", "#f"}, {"value", "[redacted]"}}},
      {{{"action", "keyboard"}, {"subaction", "type"}, {"text", "k"}},
       {{"typed", "k"}},
       {{"action", "keyboard"}, {"subaction", "type"}, {"text", "[redacted]"}},
       {{"typed", "[redacted]"}}},
      {{{"action", "inserttext"}, {"text", "t"}},
       {{"inserted", true}},
       {{"action", "inserttext"}, {"text", "[redacted]"}},
       {{"inserted", true}}},
      {{{"action", "inputvalue"}, {"selector", "#f"}},
       {{"value", "pinkt"}},
       {{"action", "inputvalue"}, {"selector", "#f"}},
       {{"value", "pinkt"}}},  // a query is shown as it is
  };
  for (const auto& c : cases) {
    stream->commands.clear();
    stream->results.clear();
    Json response = run(c.command);
    ASSERT_EQ(response["success"], true) << response;
    Json data = response["data"];
    for (const char* key : {"refGeneration", "targetId", "lifecycle"}) data.erase(key);
    EXPECT_EQ(data, c.caller_data) << c.command;
    ASSERT_EQ(stream->commands.size(), 1u);
    EXPECT_EQ(stream->commands[0]["params"], c.shown_params);
    ASSERT_EQ(stream->results.size(), 1u);
    Json shown = stream->results[0]["data"];
    for (const char* key : {"refGeneration", "targetId", "lifecycle"}) shown.erase(key);
    EXPECT_EQ(shown, c.shown_data) << c.command;
  }
}

}  // namespace
}  // namespace corvane::actions
