// Real replies of a headless Chromium read into the protocol records.

#include <gtest/gtest.h>

#include "cli/src/native/cdp/types.hpp"
#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::cdp::test {
namespace {

// The tests depend on this markup: the title, the button's text and its 120px width are all
// asserted. The link's # is written %23 because a bare # would start the URL's fragment and cut
// off the rest of the page.
constexpr const char* kPage =
    "data:text/html,<title>Records</title><button id=b style='width:120px;height:40px'>Press</button>"
    "<input id=i value=typed><a href='%23x'>Link</a>";

// Gives each test its own browser, client and page. SetUp leaves session_ attached to the loaded
// page, and evaluate() and the page commands pass it along; Target commands go without it.
class ChromiumRecords : public ::testing::Test {
 protected:
  // The steps build on each other: the new target's id is needed to attach, and the session id
  // from attaching is needed to navigate. A failed ASSERT leaves SetUp early, and googletest then
  // skips the test body but still runs TearDown.
  void SetUp() override {
    auto started = corvane::testing::TestChromium::start();
    ASSERT_TRUE(started) << started.error();
    chromium_ = std::move(*started);
    client_ = connect(rt_, chromium_->ws_url());
    auto target = run(rt_, client_->send_command_typed<CreateTargetResult>("Target.createTarget",
                                                                             CreateTargetParams{"about:blank"}));
    ASSERT_TRUE(target) << target.error();
    target_id_ = target->targetId;
    // The true asks for a flat session, so page commands travel over this same connection and are
    // told apart by their session id.
    auto attached = run(rt_, client_->send_command_typed<AttachToTargetResult>(
                                 "Target.attachToTarget", AttachToTargetParams{target_id_, true}));
    ASSERT_TRUE(attached) << attached.error();
    session_ = attached->sessionId;
    auto navigated = run(rt_, client_->send_command_typed<PageNavigateResult>(
                                  "Page.navigate", PageNavigateParams{kPage, std::nullopt}, session_));
    ASSERT_TRUE(navigated) << navigated.error();
    EXPECT_FALSE(navigated->frameId.empty());
    // A failed navigation can still be a successful reply that carries errorText, so checking the
    // command's result alone is not enough.
    EXPECT_FALSE(navigated->errorText);
    // A data: URL loads synchronously enough; wait until the button exists.
    for (int attempt = 0; attempt < 50; ++attempt) {
      // The !! turns the element or null into a plain boolean. A failed evaluation counts as not
      // ready and is tried again, up to 50 times with 100 ms pauses, so about 5 s of waiting
      // before FAIL.
      auto ready = evaluate("!!document.getElementById('b')", true);
      if (ready && ready->result.value == Json(true)) return;
      run(rt_, done(sleep_for(100ms)));
    }
    FAIL() << "page did not load";
  }

  // client_ is still null when SetUp stopped before connecting. Closing needs rt_ to run the task,
  // so it happens here, before the members are destroyed.
  void TearDown() override {
    if (client_) run(rt_, done(client_->close()));
  }

  // A protocol failure comes back in the Result, while running past the time limit throws from
  // run(). Leaving by_value empty lets objects come back as handles with an objectId.
  Result<EvaluateResult> evaluate(std::string expression, std::optional<bool> by_value) {
    return run(rt_, client_->send_command_typed<EvaluateResult>(
                        "Runtime.evaluate", EvaluateParams{std::move(expression), by_value, std::nullopt},
                        session_));
  }

  // Members are destroyed in reverse order, so the client goes first, then the browser, and the
  // runtime outlives both.
  runtime::Runtime rt_;
  std::unique_ptr<corvane::testing::TestChromium> chromium_;
  std::shared_ptr<CdpClient> client_;
  std::string target_id_;
  std::string session_;
};

TEST_F(ChromiumRecords, RuntimeEvaluateValuesAndExceptions) {
  auto number = evaluate("6 * 7", std::nullopt);
  ASSERT_TRUE(number) << number.error();
  EXPECT_EQ(number->result.type, "number");
  EXPECT_EQ(number->result.value, Json(42));
  EXPECT_FALSE(number->exceptionDetails);

  // The parentheses make this an object literal instead of a block; by_value brings back its
  // contents.
  auto object = evaluate("({a: [1, 'x'], b: null})", true);
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->result.value, Json::parse(R"({"a":[1,"x"],"b":null})"));

  // A JavaScript null is recognised by its subtype: the record's value stays empty, just as it
  // does for undefined below.
  auto null_value = evaluate("null", std::nullopt);
  ASSERT_TRUE(null_value) << null_value.error();
  EXPECT_EQ(null_value->result.subtype, "null");
  EXPECT_FALSE(null_value->result.value);

  auto undefined = evaluate("undefined", std::nullopt);
  ASSERT_TRUE(undefined) << undefined.error();
  EXPECT_EQ(undefined->result.type, "undefined");
  EXPECT_FALSE(undefined->result.value);

  auto element = evaluate("document.getElementById('b')", std::nullopt);
  ASSERT_TRUE(element) << element.error();
  EXPECT_EQ(element->result.subtype, "node");
  EXPECT_EQ(element->result.className, "HTMLButtonElement");
  EXPECT_TRUE(element->result.objectId);

  auto thrown = evaluate("\n  throw new TypeError('bad thing')", std::nullopt);
  ASSERT_TRUE(thrown) << thrown.error();
  ASSERT_TRUE(thrown->exceptionDetails);
  EXPECT_EQ(thrown->exceptionDetails->lineNumber, 1);
  EXPECT_TRUE(thrown->exceptionDetails->columnNumber);
  ASSERT_TRUE(thrown->exceptionDetails->exception);
  EXPECT_EQ(thrown->exceptionDetails->exception->className, "TypeError");
  EXPECT_NE(thrown->exceptionDetails->exception->description->find("bad thing"), std::string::npos);

  // JSON has no NaN, so the browser sends it as text in a separate member.
  auto nan = evaluate("NaN", std::nullopt);
  ASSERT_TRUE(nan) << nan.error();
  EXPECT_EQ(nan->result.unserializableValue, "NaN");
}

TEST_F(ChromiumRecords, TargetsBoxModelScreenshotAndAccessibilityTree) {
  auto targets = run(rt_, client_->send_command_typed<GetTargetsResult>("Target.getTargets", Json::object()));
  ASSERT_TRUE(targets) << targets.error();
  bool found = false;
  // The browser may list other targets, so only the one made in SetUp is checked. It is attached
  // because SetUp attached to it.
  for (const auto& info : targets->targetInfos) {
    if (info.targetId != target_id_) continue;
    found = true;
    EXPECT_EQ(info.type, "page");
    EXPECT_EQ(info.title, "Records");
    EXPECT_EQ(info.attached, true);
  }
  EXPECT_TRUE(found);

  // No by_value here: the box model request below names the element by its objectId.
  auto element = evaluate("document.getElementById('b')", std::nullopt);
  ASSERT_TRUE(element && element->result.objectId);
  auto box = run(rt_, client_->send_command_typed<DomGetBoxModelResult>(
                          "DOM.getBoxModel", DomGetBoxModelParams{std::nullopt, std::nullopt, element->result.objectId},
                          session_));
  ASSERT_TRUE(box) << box.error();
  // A quad is four corners of x and y, hence eight numbers.
  EXPECT_EQ(box->model.content.size(), 8u);
  EXPECT_EQ(box->model.border.size(), 8u);
  EXPECT_GE(box->model.width, 120);

  auto shot = run(rt_, client_->send_command_typed<CaptureScreenshotResult>(
                           "Page.captureScreenshot",
                           CaptureScreenshotParams{"png", std::nullopt, Viewport{0, 0, 50, 20, 1}, std::nullopt,
                                                   std::nullopt},
                           session_));
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_TRUE(shot->data.starts_with("iVBORw0KGgo"));  // PNG signature in Base64

  auto tree = run(rt_, client_->send_command_typed<GetFullAXTreeResult>("Accessibility.getFullAXTree",
                                                                         Json::object(), session_));
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_FALSE(tree->nodes.empty());
  bool button = false;
  // Role and name are optional in the record, so the role is tested before it is read. The
  // button's name comes from its text, "Press".
  for (const auto& node : tree->nodes) {
    EXPECT_FALSE(node.nodeId.empty());
    if (node.role && node.role->value == Json("button")) {
      button = true;
      EXPECT_EQ(node.name->value, Json("Press"));
      EXPECT_TRUE(node.backendDOMNodeId);
    }
  }
  EXPECT_TRUE(button);
}

}  // namespace
}  // namespace corvane::cdp::test
