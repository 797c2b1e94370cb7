#include "cli/src/native/actions/response.hpp"

#include <gtest/gtest.h>

namespace corvane::actions {
namespace {

std::string dump(const Json& value) { return json::dump(value); }

TEST(Envelope, SuccessWritesSortedKeysWithTheEchoedId) {
  Json data = Json::object();
  data["zeta"] = 1;
  data["alpha"] = Json::object({{"y", 2}, {"b", 3}});
  EXPECT_EQ(dump(success_response("", data)), R"({"data":{"alpha":{"b":3,"y":2},"zeta":1},"id":"","success":true})");
  EXPECT_EQ(dump(success_response("c-7", Json::array({1}))), R"({"data":[1],"id":"c-7","success":true})");
}

TEST(Envelope, CommandIdIsTextOrEmpty) {
  struct Case {
    const char* command;
    const char* id;
  } cases[] = {
      {R"({"id":"abc","action":"url"})", "abc"},
      {R"({"id":42})", ""},
      {R"({"id":null})", ""},
      {R"({"action":"url"})", ""},
      {R"(["id"])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(command_id(Json::parse(c.command)), c.id) << c.command;
}

TEST(Envelope, ErrorCarriesCodeOnlyForCodedMessages) {
  struct Case {
    const char* message;
    const char* code;  // null: no code
  } cases[] = {
      {"tab_gone: t3 was closed", "tab_gone"},
      {"tab_gone", nullptr},
      {"webmcp_tool_not_found: no tool 'x'", "webmcp_tool_not_found"},
      {"webmcp_: odd", "webmcp_"},
      {"webmcp_invalid_args", nullptr},
      {"error webmcp_tool_not_found: x", nullptr},
      {"Browser not launched", nullptr},
  };
  for (const auto& c : cases) {
    Json r = error_response("id1", c.message);
    EXPECT_EQ(r["id"], "id1");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], c.message);
    EXPECT_FALSE(r.contains("data"));
    if (c.code) {
      EXPECT_EQ(r.value("code", ""), c.code) << c.message;
    } else {
      EXPECT_FALSE(r.contains("code")) << c.message;
    }
  }
}

TEST(Envelope, HandlerFailureCodesComeFromTheMessageBeforeRewriting) {
  struct Case {
    const char* message;
    const char* error;
    const char* code;
  } cases[] = {
      {"Frame execution context detached: f1", "Frame execution context detached: f1", "frame_detached"},
      {"Frame parent detached: f2", "Frame parent detached: f2", "frame_detached"},
      {"CDP error (Runtime.evaluate): Cannot find context with specified id",
       "CDP error (Runtime.evaluate): Cannot find context with specified id", "frame_detached"},
      {"CDP error (Runtime.callFunctionOn): Cannot find context with specified unique id",
       "CDP error (Runtime.callFunctionOn): Cannot find context with specified unique id", "frame_detached"},
      {"CDP error (Page.navigate): Frame with the given frameId is not found",
       "CDP error (Page.navigate): Frame with the given frameId is not found", "frame_detached"},
      {"Cannot find context with specified id", "Cannot find context with specified id", nullptr},
      {"CDP error (DOM.focus): Node is not focusable", "CDP error (DOM.focus): Node is not focusable", nullptr},
      {"stale_ref: e4 belongs to an older snapshot", "stale_ref: e4 belongs to an older snapshot", "stale_ref"},
      {"tab_gone: t2", "tab_gone: t2", "tab_gone"},
      // The advice replaces the tab-gone text, so its code goes with it.
      {"tab_gone: navigation timeout", "Operation timed out. The page may still be loading or the element may not exist.",
       nullptr},
      {"Frame parent detached: timeout", "Operation timed out. The page may still be loading or the element may not exist.",
       "frame_detached"},
      {"webmcp_timeout: tool took too long",
       "Operation timed out. The page may still be loading or the element may not exist.", nullptr},
  };
  for (const auto& c : cases) {
    Json r = handler_error_response("x", "click", c.message);
    EXPECT_EQ(r["error"], c.error) << c.message;
    if (c.code) {
      EXPECT_EQ(r.value("code", ""), c.code) << c.message;
    } else {
      EXPECT_FALSE(r.contains("code")) << c.message;
    }
  }
}

TEST(Envelope, LaunchFailuresKeepTheirWholeText) {
  const std::string chrome =
      "Timeout waiting for DevToolsActivePort\n(also tried parsing stderr) Timeout waiting for Chrome DevTools URL\n"
      "Chrome stderr:\n  [0101/000000.000:ERROR:display.cc] connection timeout";
  struct Case {
    const char* action;
    std::string error;
  } cases[] = {
      {"launch", chrome},
      {"click", "Operation timed out. The page may still be loading or the element may not exist."},
      {"wait", "Operation timed out. The page may still be loading or the element may not exist."},
  };
  for (const auto& c : cases) EXPECT_EQ(handler_error_response("x", c.action, chrome)["error"], c.error) << c.action;
  EXPECT_EQ(handler_error_response("x", "launch", "Element not found: #a")["error"], "Element not found: #a");
}

TEST(Envelope, TheWaitsForAResponseOrADownloadKeepTheirOwnTimeOutsOnly) {
  const std::string timed_out = "Operation timed out. The page may still be loading or the element may not exist.";
  const std::string own = "Timeout waiting for response matching '/api/late.json?rb=1'";
  struct Case {
    const char* action;
    std::string message;
    std::string error;
  } cases[] = {
      {"responsebody", own, own},
      {"responsebody", "stale_ref: Timeout waiting for response matching '/x'", timed_out},
      {"responsebody", "CDP error (Network.getResponseBody): timeout", timed_out},
      {"waitforurl", own, timed_out},
      // A wait for a download has no element that may not exist.
      {"waitfordownload", "Timeout waiting for download", "Timeout waiting for download"},
      {"download", "Timeout waiting for download to complete", "Timeout waiting for download to complete"},
      {"waitfordownload", "CDP error (Page.navigate): timeout", timed_out},
  };
  for (const auto& c : cases) {
    Json r = handler_error_response("x", c.action, c.message);
    EXPECT_EQ(r["error"], c.error) << c.action << ": " << c.message;
  }
  // The code is judged on the handler's text, kept or not.
  EXPECT_EQ(handler_error_response("x", "responsebody", "stale_ref: Timeout waiting for response matching '/x'")["code"],
            "stale_ref");
}

TEST(Envelope, UnknownRefReplacesEarlierCodes) {
  Json r = handler_error_response("x", "click", "stale_ref: Unknown ref: e9");
  ASSERT_EQ(r["code"], "stale_ref");
  apply_unknown_ref_code(r);
  EXPECT_EQ(r["code"], "unknown_ref");

  Json plain = error_response("x", "Element not found: #a");
  apply_unknown_ref_code(plain);
  EXPECT_FALSE(plain.contains("code"));
  Json ok = success_response("x", Json::object());
  apply_unknown_ref_code(ok);
  EXPECT_FALSE(ok.contains("code"));
}

TEST(Envelope, CodedErrorSetsTheGivenCode) {
  Json r = coded_error_response("q", "No tab with target id: ABC", codes::kFrameScope);
  EXPECT_EQ(dump(r), R"({"code":"frame_scope","error":"No tab with target id: ABC","id":"q","success":false})");
}

TEST(Advice, RewritesCommonElementFailures) {
  const std::string not_found_tail = ". Verify the selector, role, or name is correct and the element exists in the DOM.";
  const std::string strict = "Element matched multiple results. Use a more specific selector.";
  const std::string hidden = "Element exists but is not visible. Wait for it to become visible or scroll it into view.";
  const std::string covered = "Another element is covering the target element. Try scrolling or closing overlays.";
  const std::string timed_out = "Operation timed out. The page may still be loading or the element may not exist.";
  struct Case {
    std::string message;
    std::string expected;
  } cases[] = {
      {"Element not found: #go", "Element not found: #go" + not_found_tail},
      {"Element not found...", "Element not found" + not_found_tail},
      {"ELEMENT NOT FOUND: #x.", "ELEMENT NOT FOUND: #x" + not_found_tail},
      {"No element found for role button", "No element found for role button" + not_found_tail},
      {"no element at index 3 (timeout)", "no element at index 3 (timeout)" + not_found_tail},
      {"Click failed: element not found", "Click failed: element not found"},
      {"strict mode violation: 3 elements", strict},
      {"Strict Mode Violation after timeout", strict},
      {"element is not visible", hidden},
      {"Click intercepted by <div>", covered},
      {"Wait TIMEOUT after 100ms", timed_out},
      {"Browser not launched", "Browser not launched"},
      {"", ""},
      // Non-ASCII letters are lower-cased too before matching.
      {"ÉLÉMENT introuvable: TIMEOUT", timed_out},
  };
  for (const auto& c : cases) EXPECT_EQ(to_ai_friendly_error(c.message), c.expected) << c.message;
}

SessionLifecycle session() { return {"loaded", "not_attempted", true, "chrome", 42}; }

TEST(Lifecycle, AddsTheBlockToSuccessObjects) {
  Json r = success_response("a", Json::object({{"url", "about:blank"}, {"lifecycle", "old"}}));
  inject_lifecycle(r, session(), {.reused = true});
  EXPECT_EQ(dump(r["data"]["lifecycle"]),
            R"({"effectiveLaunch":{"browserLaunched":true,"engine":"chrome","launchHash":42},"launched":false,)"
            R"("relaunchedBrowser":false,"restartedBackground":false,"restoreStatus":"loaded","reused":true,)"
            R"("saveStatus":"not_attempted"})");
  EXPECT_EQ(r["data"]["url"], "about:blank");
}

TEST(Lifecycle, DataFlagsCountOnlyWhenTrue) {
  Json r = success_response("a", Json::object({{"reused", true}, {"launched", "yes"}, {"relaunchedBrowser", false}}));
  SessionLifecycle none = session();
  none.launch_hash.reset();
  inject_lifecycle(r, none, {.relaunched = true});
  const Json& lc = r["data"]["lifecycle"];
  EXPECT_EQ(lc["reused"], true);
  EXPECT_EQ(lc["launched"], false);
  EXPECT_EQ(lc["relaunchedBrowser"], true);
  EXPECT_TRUE(lc["effectiveLaunch"]["launchHash"].is_null());
}

TEST(Lifecycle, LeavesFailuresAndNonObjectDataAlone) {
  for (Json r : {error_response("a", "boom"), success_response("a", Json::array({1, 2})), success_response("a", "text"),
                 Json::parse(R"({"success":"true","data":{}})")}) {
    Json before = r;
    inject_lifecycle(r, session(), {true, true, true});
    EXPECT_EQ(r, before);
  }
}

TEST(CommandHelpers, StringArrayKeepsTextItems) {
  Json command = Json::parse(R"({"enable":["a",1,"b",null],"initScripts":"x"})");
  EXPECT_EQ(string_array_from_command(command, "enable"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(string_array_from_command(command, "initScripts"), std::nullopt);
  EXPECT_EQ(string_array_from_command(command, "missing"), std::nullopt);
  EXPECT_EQ(string_array_from_command(Json::parse(R"({"enable":[]})"), "enable"), std::vector<std::string>{});
}

TEST(CommandHelpers, ParseJsonString) {
  auto parsed = parse_json_string(Json("[1,{\"a\":2}]"), "vitals");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, Json::parse(R"([1,{"a":2}])"));

  auto number = parse_json_string(Json(5), "react tree");
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error(), "react tree returned non-string value");

  auto broken = parse_json_string(Json("{\"a\":"), "react inspect");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "react inspect returned invalid JSON: EOF while parsing a value at line 1 column 5");
}

}  // namespace
}  // namespace corvane::actions
