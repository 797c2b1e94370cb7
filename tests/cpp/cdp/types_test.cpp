/*
 * Checks how protocol records turn into JSON text and back, with no browser involved. Writing goes
 * from record to Json to text and is compared byte for byte. Reading mostly parses the text to
 * Json first and then fills the record, so its failures name a field or type but no position. The
 * version record at the end is read straight from text, and its failures do carry line and column.
 * Together the cases fix which members may be absent or null and the exact wording of failures.
 */
#include "cli/src/native/cdp/types.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvane::cdp {
namespace {

// Goes through the same two steps for each record, so a case pins the key order and number form as
// well as the values.
template <class T>
std::string written(const T& record) {
  return json::dump(json::to_json(record));
}

// The record is filled from an already parsed Json value. That is why the failures below have no
// line and column, unlike those of json::from_text.
template <class T>
Result<T> read(const char* text) {
  return json::from_json<T>(Json::parse(text));
}

// The failure text of a read that must fail.
template <class T>
std::string failure(const char* text) {
  auto result = read<T>(text);
  // A read that wrongly succeeds yields this marker, which matches no expected text, so the case
  // fails with a readable difference and error() is not called on a success.
  return result ? "(read successfully)" : result.error();
}

// Absent means an empty optional. One that holds an empty list, false or a JSON null is still
// written: an empty argument vector gives "arguments":[] and a CallArgument holding Json(nullptr)
// gives "value":null, while a default CallArgument gives {}.
TEST(ProtocolRecordWrite, LeavesOutAbsentMembersAndSortsKeys) {
  // JSON has no form for NaN or infinity; both are written as null. The member stays in the
  // output, as with the clip's scale and the wheel's deltaY below.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the type is set; the expected text shows that none of the other members is written by
  // default.
  DispatchKeyEventParams key_down;
  key_down.type = "keyDown";
  // Floating members keep a fraction even when whole, so a clip height of 4 becomes 4.0, while the
  // integer quality stays 80. AttachToTargetParams given just an id writes "flatten":true, so that
  // member has a default and is not left out.
  const std::pair<std::string, const char*> cases[] = {
      {written(EvaluateParams{"1", std::nullopt, std::nullopt}), R"({"expression":"1"})"},
      {written(EvaluateParams{"1", true, true}), R"({"awaitPromise":true,"expression":"1","returnByValue":true})"},
      {written(CallFunctionOnParams{"f", "o", std::vector<CallArgument>{}, std::nullopt, std::nullopt, std::nullopt}),
       R"({"arguments":[],"functionDeclaration":"f","objectId":"o"})"},
      {written(CallFunctionOnParams{"f", std::nullopt, std::nullopt, false, std::nullopt, 7}),
       R"({"executionContextId":7,"functionDeclaration":"f","returnByValue":false})"},
      {written(CallArgument{Json(nullptr), std::nullopt}), R"({"value":null})"},
      {written(CallArgument{}), R"({})"},
      {written(PageNavigateParams{"about:blank", std::nullopt}), R"({"url":"about:blank"})"},
      {written(CaptureScreenshotParams{}), R"({})"},
      {written(CaptureScreenshotParams{"png", 80, Viewport{1, 2, 3, 4, nan}, std::nullopt, true}),
       R"({"captureBeyondViewport":true,"clip":{"height":4.0,"scale":null,"width":3.0,"x":1.0,"y":2.0},"format":"png","quality":80})"},
      {written(DomGetBoxModelParams{12, std::nullopt, std::nullopt}), R"({"backendNodeId":12})"},
      {written(AttachToTargetParams{"T"}), R"({"flatten":true,"targetId":"T"})"},
      {written(SetDiscoverTargetsParams{true}), R"({"discover":true})"},
      {written(CreateTargetParams{"about:blank"}), R"({"url":"about:blank"})"},
      {written(DispatchMouseEventParams{"mouseWheel", 1.5, 2, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, INFINITY, std::nullopt}),
       R"({"deltaY":null,"type":"mouseWheel","x":1.5,"y":2.0})"},
      {written(key_down), R"({"type":"keyDown"})"},
      {written(InsertTextParams{"h\xc3\xa9"}), "{\"text\":\"h\xc3\xa9\"}"},
  };
  // The comparison is on whole strings, so an extra member, another key order or a changed number
  // form each fail the case.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Null stands for absent only in optional members; in a required one, such as timestamp or
// targetInfos, it is a type failure. Errors from nested records come up unchanged and without an
// index: an empty second entry in targetInfos reports just the missing targetId.
TEST(ProtocolRecordRead, FailureTexts) {
  // Integers are strict: 3.0 is refused although it is whole, and 9223372036854775808 is 2^63, one
  // more than an i64 holds. In array form every member needs a place: seven entries for the eight
  // of RemoteObject fail with the struct's name, while too many, such as two for
  // CreateTargetResult, fail with different words. Node ids take text or integers, so their
  // failures name both.
  const std::pair<std::string, const char*> cases[] = {
      {failure<EvaluateResult>("{}"), "missing field `result`"},
      {failure<EvaluateResult>("null"),
       "invalid type: null, expected struct EvaluateResult"},
      {failure<EvaluateResult>(R"({"result":{"value":1}})"),
       "missing field `type`"},
      {failure<ExceptionDetails>(R"({"text":"t","lineNumber":3.0})"),
       "invalid type: floating point `3.0`, expected i64"},
      {failure<ExceptionDetails>(R"({"text":"t","lineNumber":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {failure<ExceptionThrownEvent>(R"({"timestamp":null,"exceptionDetails":{"text":"t"}})"),
       "invalid type: null, expected f64"},
      {failure<RemoteObject>(R"(["number",null,5,"5",null,null,null])"),
       "invalid length 7, expected struct RemoteObject with 8 elements"},
      {failure<PageNavigateResult>(R"({"loaderId":"l"})"), "missing field `frameId`"},
      {failure<CaptureScreenshotResult>("{}"), "missing field `data`"},
      {failure<JavascriptDialogOpeningEvent>(R"({"url":"u","type":"alert"})"),
       "missing field `message`"},
      {failure<BoxModel>(R"({"width":1,"height":2})"), "missing field `content`"},
      {failure<BoxModel>(R"({"content":[],"padding":[],"border":[],"margin":[],"width":1.5,"height":2})")
           ,
       "invalid type: floating point `1.5`, expected i64"},
      {failure<DomResolveNodeResult>(R"({"object":{"objectId":"o"}})"),
       "missing field `type`"},
      {failure<TargetInfo>(R"({"targetId":"t","type":"page","url":"u"})"),
       "missing field `title`"},
      {failure<TargetInfo>(R"({"targetId":5,"type":"page","title":"","url":"u"})"),
       "invalid type: integer `5`, expected a string"},
      {failure<TargetInfo>(R"(["t","page","x","u",null])"),
       "invalid length 5, expected struct TargetInfo with 7 elements"},
      {failure<GetTargetsResult>("{}"), "missing field `targetInfos`"},
      {failure<GetTargetsResult>(R"({"targetInfos":null})"),
       "invalid type: null, expected a sequence"},
      {failure<GetTargetsResult>(R"({"targetInfos":[{"targetId":"a","type":"page","title":"","url":""},{}]})")
           ,
       "missing field `targetId`"},
      {failure<CreateTargetResult>("{}"), "missing field `targetId`"},
      {failure<CreateTargetResult>("null"),
       "invalid type: null, expected struct CreateTargetResult"},
      {failure<CreateTargetResult>("[]"),
       "invalid length 0, expected struct CreateTargetResult with 1 element"},
      {failure<CreateTargetResult>(R"(["a","b"])"),
       "invalid length 2, expected fewer elements in array"},
      {failure<AXNode>(R"({"nodeId":null})"), "expected string or integer, got null"},
      {failure<AXNode>(R"({"nodeId":true})"), "expected string or integer, got true"},
      {failure<AXNode>(R"({"role":{"type":"role"}})"), "missing field `nodeId`"},
      {failure<AXNode>(R"({"nodeId":"1","childIds":"2"})"),
       "invalid type: string \"2\", expected a sequence"},
      {failure<AXNode>(R"({"nodeId":"1","childIds":[1,null]})"),
       "expected string or integer in array, got null"},
      {failure<AXNode>(R"({"nodeId":"1","backendDOMNodeId":12.5})"),
       "invalid type: floating point `12.5`, expected i64"},
      {failure<AXNode>(R"({"nodeId":"1","role":"button"})"),
       "invalid type: string \"button\", expected struct AXValue"},
      {failure<AXValue>(R"({"value":1})"), "missing field `type`"},
      {failure<AXProperty>(R"({"name":"focusable"})"), "missing field `value`"},
      {failure<GetFullAXTreeResult>("{}"), "missing field `nodes`"},
      {failure<GetFullAXTreeResult>(R"({"nodes":[{"nodeId":"1"},{"nodeId":"2","properties":[{"name":"x"}]}]})")
           ,
       "missing field `value`"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(ProtocolRecordRead, RuntimeValues) {
  // An explicit null reads the same as a missing member, both for the value and for
  // exceptionDetails, so callers tell a JavaScript null by its subtype.
  auto null_object = read<EvaluateResult>(
      R"({"result":{"type":"object","subtype":"null","value":null},"exceptionDetails":null})");
  ASSERT_TRUE(null_object) << null_object.error();
  EXPECT_EQ(null_object->result.subtype, "null");
  EXPECT_FALSE(null_object->result.value);
  EXPECT_FALSE(null_object->exceptionDetails);

  // A record may also come as an array with its members in order: here the type is first, the
  // value third and the description fourth. The trailing nulls are needed, since an array of seven
  // is refused.
  auto positional = read<RemoteObject>(R"(["number",null,5,"5",null,null,null,null])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->type, "number");
  EXPECT_EQ(positional->value, Json(5));
  EXPECT_EQ(positional->description, "5");
  EXPECT_FALSE(positional->objectId);

  // The timestamp is written as an integer but lands in a double, which holds 1700000000000
  // exactly. Null is accepted for the optional lineNumber, and the stackTrace object does not
  // disturb the read.
  auto thrown = read<ExceptionThrownEvent>(
      R"({"timestamp":1700000000000,"exceptionDetails":{"text":"Uncaught","lineNumber":null,"columnNumber":4,
          "scriptId":"7","url":"u","stackTrace":{"callFrames":[]},"exception":{"type":"object","className":"Error"}}})");
  ASSERT_TRUE(thrown) << thrown.error();
  EXPECT_EQ(thrown->timestamp, 1700000000000.0);
  EXPECT_FALSE(thrown->exceptionDetails.lineNumber);
  EXPECT_EQ(thrown->exceptionDetails.columnNumber, 4);
  EXPECT_EQ(thrown->exceptionDetails.exception->className, "Error");
}

TEST(ProtocolRecordRead, PageAndTargetValues) {
  // A failed navigation still reads as a valid result: frameId is required, while loaderId may be
  // missing and errorText explains the failure.
  auto navigate = read<PageNavigateResult>(R"({"frameId":"F","errorText":"net::ERR_NAME_NOT_RESOLVED"})");
  ASSERT_TRUE(navigate);
  EXPECT_FALSE(navigate->loaderId);
  EXPECT_EQ(navigate->errorText, "net::ERR_NAME_NOT_RESOLVED");

  // The reader does not check quad lengths: lists of four, one and no numbers all pass, so code
  // that indexes corners must check the size itself. Integers in a quad become doubles.
  auto box = read<DomGetBoxModelResult>(
      R"({"model":{"content":[1,2,3,4],"padding":[0.5],"border":[],"margin":[],"width":10,"height":20,"shapeOutside":{}}})");
  ASSERT_TRUE(box) << box.error();
  EXPECT_EQ(box->model.content, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(box->model.padding, (std::vector<double>{0.5}));

  // One list may mix both forms: the first target is an array of seven, the second an object. A
  // null attached reads as unknown, not as false.
  auto targets = read<GetTargetsResult>(
      R"({"targetInfos":[["t","page","x","u",null,null,null],{"targetId":"a","type":"page","title":"","url":"","attached":null,"canAccessOpener":false}]})");
  ASSERT_TRUE(targets) << targets.error();
  ASSERT_EQ(targets->targetInfos.size(), 2u);
  EXPECT_FALSE(targets->targetInfos[0].attached);
  EXPECT_FALSE(targets->targetInfos[1].attached);
  EXPECT_TRUE(read<GetTargetsResult>(R"({"targetInfos":[]})")->targetInfos.empty());
  // With a single member, the array form is a list of one.
  EXPECT_EQ(read<CreateTargetResult>(R"(["T1"])")->targetId, "T1");
}

// Numeric ids become their decimal text, so 42 turns into "42" and -3 into "-3". Lookups between
// nodeId and childIds can then compare strings whichever form the browser sent.
TEST(ProtocolRecordRead, AccessibilityIdsArriveAsTextOrNumbers) {
  auto tree = read<GetFullAXTreeResult>(R"({"nodes":[
      {"nodeId":42,"childIds":[1,"2",-3],"role":{"type":"role","value":"button"},"backendDOMNodeId":7,
       "properties":[{"name":"focusable","value":{"type":"booleanOrUndefined","value":true}}],"ignored":false},
      {"nodeId":"1","childIds":[],"name":{"type":"computedString","value":null},"value":{"type":"x","value":{"a":[1]}}},
      {"nodeId":"2","childIds":null}]})");
  ASSERT_TRUE(tree) << tree.error();
  const auto& nodes = tree->nodes;
  EXPECT_EQ(nodes[0].nodeId, "42");
  EXPECT_EQ(nodes[0].childIds, (std::vector<std::string>{"1", "2", "-3"}));
  EXPECT_EQ(nodes[0].role->value, Json("button"));
  EXPECT_EQ(nodes[0].properties->at(0).value.value, Json(true));
  EXPECT_EQ(nodes[0].backendDOMNodeId, 7);
  // An empty childIds list stays a present, empty vector, while null, as in the third node, leaves
  // the optional empty.
  EXPECT_EQ(nodes[1].childIds, std::vector<std::string>{});
  // The name itself is present; only the value inside it was null and so counts as absent.
  EXPECT_FALSE(nodes[1].name->value);
  EXPECT_EQ(nodes[1].value->value, Json::parse(R"({"a":[1]})"));
  EXPECT_FALSE(nodes[2].childIds);
  EXPECT_FALSE(nodes[2].role);
  EXPECT_EQ(read<GetFullAXTreeResult>(R"({"nodes":[]})")->nodes.size(), 0u);
}

TEST(BrowserVersionInfoText, ReadsTheEndpointBody) {
  // The body's final newline is accepted, because whitespace after the value is not trailing
  // content.
  auto info = json::from_text<BrowserVersionInfo>(
      "{\"Browser\":\"Chrome/120\",\"Protocol-Version\":\"1.3\",\"webSocketDebuggerUrl\":\"ws://h/x\"}\n");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->webSocketDebuggerUrl, "ws://h/x");
  // The socket address is optional: a body without it reads well, and callers have to test for it.
  EXPECT_FALSE(json::from_text<BrowserVersionInfo>(R"({"Browser":"b"})")->webSocketDebuggerUrl);

  // Columns count from 1 and point at the last character taken in or the one that does not fit. In
  // "{} x" the x is the fourth character, and the second "Browser" key ends at column 24, so the
  // duplicate is found before its value is read. Empty text gives column 0.
  const std::pair<const char*, const char*> cases[] = {
      {"{} x", "trailing characters at line 1 column 4"},
      {"<html><body>502</body></html>", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"Browser":"a","Browser":"b"})", "duplicate field `Browser` at line 1 column 24"},
      {R"("ws://h")", "invalid type: string \"ws://h\", expected struct BrowserVersionInfo at line 1 column 8"},
  };
  for (auto [text, error] : cases) {
    auto failed = json::from_text<BrowserVersionInfo>(text);
    // The loop must stop here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(failed) << text;
    EXPECT_EQ(failed.error(), error);
  }
}

}  // namespace
}  // namespace corvane::cdp
