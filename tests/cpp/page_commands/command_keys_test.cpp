// How the page, wait and script commands read their keys, and how a wait
// reads an evaluation result.

#include <gtest/gtest.h>

#include "cli/src/native/actions/page/dialog.hpp"
#include "cli/src/native/actions/scripts/scripts.hpp"
#include "cli/src/native/actions/waits/page_tests.hpp"
#include "cli/src/native/actions/waits/waits.hpp"

namespace corvane::actions {
namespace {

// A text "response" decides alone and "accept" is then ignored. Without one, "accept" decides, and
// if that is absent too the dialog is accepted.
TEST(DialogRequest, ResponseWinsAndAcceptMustBeBoolean) {
  struct Case {
    Json command;
    bool status;
    bool accept;
  };
  // In the second row "status" leaves accept false, so a status query never doubles as an
  // acceptance. In the sixth, the response 1 is not text and is passed over, so the false in
  // "accept" decides.
  const std::vector<Case> cases = {
      {Json::object(), false, true},
      {{{"response", "status"}}, true, false},
      {{{"response", "accept"}, {"accept", false}}, false, true},
      {{{"response", "dismiss"}, {"accept", true}}, false, false},
      {{{"response", "Accept"}}, false, false},  // any other text dismisses
      {{{"response", 1}, {"accept", false}}, false, false},
      {{{"accept", true}}, false, true},
  };
  for (const auto& c : cases) {
    auto request = read_dialog_request(c.command);
    ASSERT_TRUE(request) << c.command;
    EXPECT_EQ(request->status, c.status) << c.command;
    EXPECT_EQ(request->accept, c.accept) << c.command;
  }
  // A null counts as present and is refused like any other value that is not a boolean; only
  // leaving the key out gives the default.
  for (const Json& accept : {Json("false"), Json(0), Json(nullptr), Json::array()}) {
    auto refused = read_dialog_request({{"accept", accept}});
    ASSERT_FALSE(refused) << accept;
    EXPECT_TRUE(refused.error().starts_with("Invalid 'accept' parameter: expected true or false, got "))
        << refused.error();
  }
  // The prompt text is treated more leniently than "accept": a number is dropped without an error.
  EXPECT_EQ(read_dialog_request({{"promptText", "hi"}})->prompt_text, "hi");
  EXPECT_EQ(read_dialog_request({{"promptText", 3}})->prompt_text, std::nullopt);
}

// The order is fixed by the reader, not by the command: text goes before selector, and both
// function and url go before loadState. A key whose value is not text is skipped, so {"text": 5,
// "selector": "#a"} waits for the selector.
TEST(WaitTarget, FirstStringKeyInOrder) {
  struct Case {
    Json command;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {{{"selector", "#a"}, {"text", "t"}}, "text"},
      {{{"text", 5}, {"selector", "#a"}}, "selector"},
      {{{"loadState", "load"}, {"function", "f"}}, "function"},
      {{{"url", "*"}, {"loadState", "load"}}, "url"},
      {{{"loadState", "x"}}, "loadState"},
      {{{"text", nullptr}, {"timeout", 10}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = wait_target(c.command);
    EXPECT_EQ(target ? std::optional<std::string>(target->key) : std::nullopt, c.key) << c.command;
  }
}

// "networkidle" is recognised but not supported for a frame, so its error differs from that of an
// unknown state. Letter case counts: "Load" is unknown.
TEST(FrameLoadTest, KnownStatesOnly) {
  EXPECT_TRUE(frame_load_test("load"));
  EXPECT_TRUE(frame_load_test("domcontentloaded"));
  EXPECT_TRUE(frame_load_test("none"));
  EXPECT_EQ(frame_load_test("networkidle").error(), "Frame load waits support none, domcontentloaded, and load");
  EXPECT_EQ(frame_load_test("Load").error(), "Unknown load state: Load");
}

// The input is a protocol result object, so the type has to be weighed along with the value. An
// empty array is true, and the text "0" is true while the number 0 is false.
TEST(TruthyResult, AsJavaScriptCountsIt) {
  struct Case {
    Json result;
    bool truthy;
  };
  // Values JSON cannot hold arrive as text in "unserializableValue": "NaN", "-0" and "0n" must
  // count as false although the text itself is not empty.
  const std::vector<Case> cases = {
      {{{"type", "undefined"}}, false},
      {{{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}, false},
      {{{"type", "object"}, {"value", Json::object()}}, true},
      {{{"type", "object"}, {"subtype", "array"}, {"value", Json::array()}}, true},
      {{{"type", "boolean"}, {"value", false}}, false},
      {{{"type", "boolean"}, {"value", true}}, true},
      {{{"type", "number"}, {"value", 0}}, false},
      {{{"type", "number"}, {"value", 0.5}}, true},
      {{{"type", "number"}, {"unserializableValue", "NaN"}}, false},
      {{{"type", "number"}, {"unserializableValue", "-0"}}, false},
      {{{"type", "number"}, {"unserializableValue", "-Infinity"}}, true},
      {{{"type", "string"}, {"value", ""}}, false},
      {{{"type", "string"}, {"value", "0"}}, true},
      {{{"type", "bigint"}, {"unserializableValue", "0n"}}, false},
      {{{"type", "bigint"}, {"unserializableValue", "2n"}}, true},
      {{{"type", "function"}}, true},
      {Json::object(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(truthy_result(c.result), c.truthy) << c.result;
}

// The list of names sets the order, not the command. The search stops at the first key present
// even if its value is null, so a null "content" hides a usable "source".
TEST(FirstPresentText, FirstPresentKeyDecides) {
  EXPECT_EQ(first_present_text({{"source", "s"}, {"script", "x"}}, {"content", "source", "script"}), "s");
  EXPECT_EQ(first_present_text({{"content", nullptr}, {"source", "s"}}, {"content", "source"}), std::nullopt);
  EXPECT_EQ(first_present_text({{"css", "c"}}, {"content", "css"}), "c");
  EXPECT_EQ(first_present_text(Json::object(), {"content"}), std::nullopt);
}

}  // namespace
}  // namespace corvane::actions
