#pragma once
// Typed mirrors of the protocol's parameters, results and events, under the
// protocol's member names. Each record declares its members once (see
// cli/src/util/json.hpp): parameter records are written with json::to_json,
// result and event records read with json::from_json (BrowserVersionInfo
// with json::from_text, from the endpoint's body).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {

using json::Json;

// ---- Runtime ---------------------------------------------------------------

struct EvaluateParams {
  std::string expression;
  std::optional<bool> returnByValue;
  std::optional<bool> awaitPromise;

  static constexpr auto json_record() {
    using R = EvaluateParams;
    return json::record("EvaluateParams", json::field("expression", &R::expression),
                        json::field("returnByValue", &R::returnByValue),
                        json::field("awaitPromise", &R::awaitPromise));
  }
};

struct CallArgument {
  std::optional<Json> value;  // a held JSON null is written as null
  std::optional<std::string> objectId;

  static constexpr auto json_record() {
    using R = CallArgument;
    return json::record("CallArgument", json::field("value", &R::value),
                        json::field("objectId", &R::objectId));
  }
};

// Each value as an argument passed by value.
inline std::vector<CallArgument> by_value(std::vector<Json> values) {
  std::vector<CallArgument> arguments;
  arguments.reserve(values.size());
  for (auto& value : values) arguments.push_back(CallArgument{std::move(value), std::nullopt});
  return arguments;
}

struct CallFunctionOnParams {
  std::string functionDeclaration;
  std::optional<std::string> objectId;
  std::optional<std::vector<CallArgument>> arguments;
  std::optional<bool> returnByValue;
  std::optional<bool> awaitPromise;
  std::optional<std::int64_t> executionContextId;  // where no objectId names the world

  static constexpr auto json_record() {
    using R = CallFunctionOnParams;
    return json::record("CallFunctionOnParams",
                        json::field("functionDeclaration", &R::functionDeclaration),
                        json::field("objectId", &R::objectId),
                        json::field("arguments", &R::arguments),
                        json::field("returnByValue", &R::returnByValue),
                        json::field("awaitPromise", &R::awaitPromise),
                        json::field("executionContextId", &R::executionContextId));
  }
};

// A JavaScript null and undefined both read with `value` absent.
struct RemoteObject {
  std::string type;
  std::optional<std::string> subtype;
  std::optional<Json> value;
  std::optional<std::string> description;
  std::optional<std::string> objectId;
  std::optional<std::string> className;
  std::optional<std::string> unserializableValue;
  std::optional<Json> preview;

  static constexpr auto json_record() {
    using R = RemoteObject;
    return json::record("RemoteObject", json::field("type", &R::type),
                        json::field("subtype", &R::subtype), json::field("value", &R::value),
                        json::field("description", &R::description),
                        json::field("objectId", &R::objectId),
                        json::field("className", &R::className),
                        json::field("unserializableValue", &R::unserializableValue),
                        json::field("preview", &R::preview));
  }
};

struct ExceptionDetails {
  std::string text;
  std::optional<RemoteObject> exception;
  std::optional<std::int64_t> lineNumber;
  std::optional<std::int64_t> columnNumber;

  static constexpr auto json_record() {
    using R = ExceptionDetails;
    return json::record("ExceptionDetails", json::field("text", &R::text),
                        json::field("exception", &R::exception),
                        json::field("lineNumber", &R::lineNumber),
                        json::field("columnNumber", &R::columnNumber));
  }
};

// Reply of Runtime.evaluate and Runtime.callFunctionOn.
struct EvaluateResult {
  RemoteObject result;
  std::optional<ExceptionDetails> exceptionDetails;

  static constexpr auto json_record() {
    using R = EvaluateResult;
    return json::record("EvaluateResult", json::field("result", &R::result),
                        json::field("exceptionDetails", &R::exceptionDetails));
  }
};

// Params of Runtime.exceptionThrown.
struct ExceptionThrownEvent {
  double timestamp = 0;
  ExceptionDetails exceptionDetails;

  static constexpr auto json_record() {
    using R = ExceptionThrownEvent;
    return json::record("ExceptionThrownEvent", json::field("timestamp", &R::timestamp),
                        json::field("exceptionDetails", &R::exceptionDetails));
  }
};

// ---- Page, DOM and the version endpoint ------------------------------------

struct PageNavigateParams {
  std::string url;
  std::optional<std::string> referrer;

  static constexpr auto json_record() {
    using R = PageNavigateParams;
    return json::record("PageNavigateParams", json::field("url", &R::url),
                        json::field("referrer", &R::referrer));
  }
};

// A failed navigation still replies; the failure shows in errorText.
struct PageNavigateResult {
  std::string frameId;
  std::optional<std::string> loaderId;
  std::optional<std::string> errorText;

  static constexpr auto json_record() {
    using R = PageNavigateResult;
    return json::record("PageNavigateResult", json::field("frameId", &R::frameId),
                        json::field("loaderId", &R::loaderId),
                        json::field("errorText", &R::errorText));
  }
};

// One entry of a page's session history: the browser's own record of a
// document, which it answers while the page runs nothing.
struct NavigationEntry {
  std::string url;
  std::string title;

  static constexpr auto json_record() {
    using R = NavigationEntry;
    return json::record("NavigationEntry", json::field("url", &R::url), json::field("title", &R::title));
  }
};

struct NavigationHistoryResult {
  std::int64_t currentIndex = 0;
  std::vector<NavigationEntry> entries;

  static constexpr auto json_record() {
    using R = NavigationHistoryResult;
    return json::record("NavigationHistoryResult", json::field("currentIndex", &R::currentIndex),
                        json::field("entries", &R::entries));
  }
};

// The clip of a screenshot; every member is always written.
struct Viewport {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 0;

  static constexpr auto json_record() {
    using R = Viewport;
    return json::record("Viewport", json::field("x", &R::x), json::field("y", &R::y),
                        json::field("width", &R::width), json::field("height", &R::height),
                        json::field("scale", &R::scale));
  }
};

struct CaptureScreenshotParams {
  std::optional<std::string> format;
  std::optional<std::int32_t> quality;
  std::optional<Viewport> clip;
  std::optional<bool> fromSurface;
  std::optional<bool> captureBeyondViewport;

  static constexpr auto json_record() {
    using R = CaptureScreenshotParams;
    return json::record("CaptureScreenshotParams", json::field("format", &R::format),
                        json::field("quality", &R::quality), json::field("clip", &R::clip),
                        json::field("fromSurface", &R::fromSurface),
                        json::field("captureBeyondViewport", &R::captureBeyondViewport));
  }
};

// `data` is Base64; decoding is the caller's.
struct CaptureScreenshotResult {
  std::string data;

  static constexpr auto json_record() {
    return json::record("CaptureScreenshotResult",
                        json::field("data", &CaptureScreenshotResult::data));
  }
};

// Params of Page.javascriptDialogOpening.
struct JavascriptDialogOpeningEvent {
  std::string url;
  std::string message;
  std::string type;
  std::optional<std::string> defaultPrompt;

  static constexpr auto json_record() {
    using R = JavascriptDialogOpeningEvent;
    return json::record("JavascriptDialogOpeningEvent", json::field("url", &R::url),
                        json::field("message", &R::message), json::field("type", &R::type),
                        json::field("defaultPrompt", &R::defaultPrompt));
  }
};

// The caller names the node by one of the members.
struct DomGetBoxModelParams {
  std::optional<std::int64_t> backendNodeId;
  std::optional<std::int64_t> nodeId;
  std::optional<std::string> objectId;

  static constexpr auto json_record() {
    using R = DomGetBoxModelParams;
    return json::record("DomGetBoxModelParams", json::field("backendNodeId", &R::backendNodeId),
                        json::field("nodeId", &R::nodeId), json::field("objectId", &R::objectId));
  }
};

// Each box is a quad of x, y pairs; any length is accepted, callers check it.
struct BoxModel {
  std::vector<double> content;
  std::vector<double> padding;
  std::vector<double> border;
  std::vector<double> margin;
  std::int64_t width = 0;
  std::int64_t height = 0;

  static constexpr auto json_record() {
    using R = BoxModel;
    return json::record("BoxModel", json::field("content", &R::content),
                        json::field("padding", &R::padding), json::field("border", &R::border),
                        json::field("margin", &R::margin), json::field("width", &R::width),
                        json::field("height", &R::height));
  }
};

struct DomGetBoxModelResult {
  BoxModel model;

  static constexpr auto json_record() {
    return json::record("DomGetBoxModelResult", json::field("model", &DomGetBoxModelResult::model));
  }
};

struct DomResolveNodeParams {
  std::optional<std::int64_t> backendNodeId;
  std::optional<std::int64_t> nodeId;
  std::optional<std::string> objectGroup;

  static constexpr auto json_record() {
    using R = DomResolveNodeParams;
    return json::record("DomResolveNodeParams", json::field("backendNodeId", &R::backendNodeId),
                        json::field("nodeId", &R::nodeId),
                        json::field("objectGroup", &R::objectGroup));
  }
};

struct DomResolveNodeResult {
  RemoteObject object;

  static constexpr auto json_record() {
    return json::record("DomResolveNodeResult",
                        json::field("object", &DomResolveNodeResult::object));
  }
};

// The body of /json/version, read with json::from_text.
struct BrowserVersionInfo {
  std::optional<std::string> webSocketDebuggerUrl;
  std::optional<std::string> Browser;

  static constexpr auto json_record() {
    using R = BrowserVersionInfo;
    return json::record("BrowserVersionInfo",
                        json::field("webSocketDebuggerUrl", &R::webSocketDebuggerUrl),
                        json::field("Browser", &R::Browser));
  }
};

// ---- Target ----------------------------------------------------------------

struct TargetInfo {
  std::string targetId;
  std::string type;
  std::string title;
  std::string url;
  std::optional<bool> attached;
  std::optional<std::string> browserContextId;
  std::optional<std::string> openerId;  // the page that opened it (window.open, a link's target)

  static constexpr auto json_record() {
    using R = TargetInfo;
    return json::record("TargetInfo", json::field("targetId", &R::targetId),
                        json::field("type", &R::type), json::field("title", &R::title),
                        json::field("url", &R::url), json::field("attached", &R::attached),
                        json::field("browserContextId", &R::browserContextId),
                        json::field("openerId", &R::openerId));
  }
};

struct TargetCreatedEvent {
  TargetInfo targetInfo;

  static constexpr auto json_record() {
    return json::record("TargetCreatedEvent",
                        json::field("targetInfo", &TargetCreatedEvent::targetInfo));
  }
};

struct TargetInfoChangedEvent {
  TargetInfo targetInfo;

  static constexpr auto json_record() {
    return json::record("TargetInfoChangedEvent",
                        json::field("targetInfo", &TargetInfoChangedEvent::targetInfo));
  }
};

struct TargetDestroyedEvent {
  std::string targetId;

  static constexpr auto json_record() {
    return json::record("TargetDestroyedEvent",
                        json::field("targetId", &TargetDestroyedEvent::targetId));
  }
};

struct CreateTargetParams {
  std::string url;

  static constexpr auto json_record() {
    return json::record("CreateTargetParams", json::field("url", &CreateTargetParams::url));
  }
};

struct CreateTargetResult {
  std::string targetId;

  static constexpr auto json_record() {
    return json::record("CreateTargetResult",
                        json::field("targetId", &CreateTargetResult::targetId));
  }
};

struct AttachToTargetParams {
  std::string targetId;
  bool flatten = true;

  static constexpr auto json_record() {
    using R = AttachToTargetParams;
    return json::record("AttachToTargetParams", json::field("targetId", &R::targetId),
                        json::field("flatten", &R::flatten));
  }
};

struct AttachToTargetResult {
  std::string sessionId;

  static constexpr auto json_record() {
    return json::record("AttachToTargetResult",
                        json::field("sessionId", &AttachToTargetResult::sessionId));
  }
};

struct CloseTargetParams {
  std::string targetId;

  static constexpr auto json_record() {
    return json::record("CloseTargetParams", json::field("targetId", &CloseTargetParams::targetId));
  }
};

struct SetDiscoverTargetsParams {
  bool discover = false;

  static constexpr auto json_record() {
    return json::record("SetDiscoverTargetsParams",
                        json::field("discover", &SetDiscoverTargetsParams::discover));
  }
};

struct GetTargetsResult {
  std::vector<TargetInfo> targetInfos;

  static constexpr auto json_record() {
    return json::record("GetTargetsResult",
                        json::field("targetInfos", &GetTargetsResult::targetInfos));
  }
};

// ---- Input -----------------------------------------------------------------

struct DispatchMouseEventParams {
  std::string type;
  double x = 0;
  double y = 0;
  std::optional<std::string> button;
  std::optional<std::int32_t> buttons;
  std::optional<std::int32_t> clickCount;
  std::optional<double> deltaX;
  std::optional<double> deltaY;
  std::optional<std::int32_t> modifiers;

  static constexpr auto json_record() {
    using R = DispatchMouseEventParams;
    return json::record("DispatchMouseEventParams", json::field("type", &R::type),
                        json::field("x", &R::x), json::field("y", &R::y),
                        json::field("button", &R::button), json::field("buttons", &R::buttons),
                        json::field("clickCount", &R::clickCount),
                        json::field("deltaX", &R::deltaX), json::field("deltaY", &R::deltaY),
                        json::field("modifiers", &R::modifiers));
  }
};

struct DispatchKeyEventParams {
  std::string type;
  std::optional<std::string> key;
  std::optional<std::string> code;
  std::optional<std::string> text;
  std::optional<std::string> unmodifiedText;
  std::optional<std::int32_t> windowsVirtualKeyCode;
  std::optional<std::int32_t> nativeVirtualKeyCode;
  std::optional<std::int32_t> modifiers;

  static constexpr auto json_record() {
    using R = DispatchKeyEventParams;
    return json::record("DispatchKeyEventParams", json::field("type", &R::type),
                        json::field("key", &R::key), json::field("code", &R::code),
                        json::field("text", &R::text),
                        json::field("unmodifiedText", &R::unmodifiedText),
                        json::field("windowsVirtualKeyCode", &R::windowsVirtualKeyCode),
                        json::field("nativeVirtualKeyCode", &R::nativeVirtualKeyCode),
                        json::field("modifiers", &R::modifiers));
  }
};

struct InsertTextParams {
  std::string text;

  static constexpr auto json_record() {
    return json::record("InsertTextParams", json::field("text", &InsertTextParams::text));
  }
};

// ---- Accessibility ---------------------------------------------------------

// An id given as a JSON string or number, as text: 42 gives "42". Anything
// else fails with "expected string or integer, got {}".
Result<std::string> string_or_int(const Json& value);
// A list of such ids: null is absent; a non-array fails as a wrong kind.
Result<std::optional<std::vector<std::string>>> opt_vec_string_or_int(const Json& value);
// The same two read straight from text, with the same outcomes.
bool string_or_int_text(json::TextReader& reader, std::string& out);
bool opt_vec_string_or_int_text(json::TextReader& reader, std::optional<std::vector<std::string>>& out);

struct AXValue {
  std::string type;
  std::optional<Json> value;

  static constexpr auto json_record() {
    return json::record("AXValue", json::field("type", &AXValue::type),
                        json::field("value", &AXValue::value));
  }
};

struct AXProperty {
  std::string name;
  AXValue value;

  static constexpr auto json_record() {
    return json::record("AXProperty", json::field("name", &AXProperty::name),
                        json::field("value", &AXProperty::value));
  }
};

struct AXNode {
  std::string nodeId;
  std::optional<AXValue> role;
  std::optional<AXValue> name;
  std::optional<AXValue> value;
  std::optional<AXValue> description;
  std::optional<std::vector<AXProperty>> properties;
  std::optional<std::vector<std::string>> childIds;
  std::optional<std::int64_t> backendDOMNodeId;
  std::optional<bool> ignored;

  static constexpr auto json_record() {
    using R = AXNode;
    return json::record(
        "AXNode", json::field("nodeId", &R::nodeId, json::read_with<&string_or_int, &string_or_int_text>),
        json::field("role", &R::role), json::field("name", &R::name),
        json::field("value", &R::value), json::field("description", &R::description),
        json::field("properties", &R::properties),
        json::field("childIds", &R::childIds, json::read_with<&opt_vec_string_or_int, &opt_vec_string_or_int_text>),
        json::field("backendDOMNodeId", &R::backendDOMNodeId), json::field("ignored", &R::ignored));
  }
};

// Reply of Accessibility.getFullAXTree; one bad node fails the whole tree.
struct GetFullAXTreeResult {
  std::vector<AXNode> nodes;

  static constexpr auto json_record() {
    return json::record("GetFullAXTreeResult", json::field("nodes", &GetFullAXTreeResult::nodes));
  }
};

}  // namespace corvane::cdp
