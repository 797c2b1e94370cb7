// Typing on a scripted protocol peer: the messages go out one behind another
// without waiting for each answer, in the text's order, and a JavaScript
// dialog ends the typing, with the keyUp of a keyDown that opened it owed.

#include <gtest/gtest.h>

#include "cli/src/native/interaction/keyboard.hpp"
#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::interaction {
namespace {

using cdp::test::connect;
using cdp::test::run;
using json::Json;
using testing::FakeCdpPeer;

// An insert's text, a key event's type and key, else none.
std::optional<std::string> typed_message(const Json& command) {
  const std::string method = command.value("method", "");
  if (method == "Input.insertText") return command.at("params").at("text").get<std::string>();
  if (method != "Input.dispatchKeyEvent") return std::nullopt;
  const Json& params = command.at("params");
  return params.at("type").get<std::string>() + " " + params.at("key").get<std::string>();
}

// The typing messages the peer read, in order.
std::vector<std::string> messages(const FakeCdpPeer& peer) {
  std::vector<std::string> seen;
  for (const auto& text : peer.received())
    if (auto message = typed_message(Json::parse(text))) seen.push_back(std::move(*message));
  return seen;
}

TEST(Typing, WritesAheadOfTheAnswers) {
  // The peer answers only once eight messages wait for an answer (or the
  // text has ended): typing that waited for each answer would time out.
  runtime::Runtime rt;
  FakeCdpPeer peer;
  std::vector<std::uint64_t> held;
  std::size_t received = 0;
  const std::string text(300, 'x');
  peer.on_command([&](const Json& command, const std::string&) -> std::vector<std::string> {
    held.push_back(command["id"].get<std::uint64_t>());
    ++received;
    if (held.size() < 8 && received < text.size()) return {};
    std::vector<std::string> replies;
    for (auto id : std::exchange(held, {})) replies.push_back(FakeCdpPeer::reply(id));
    return replies;
  });
  cdp::ClientOptions options;
  options.reply_limit = std::chrono::seconds(3);
  auto client = connect(rt, peer.ws_url(), options);
  auto typed = run(rt, type_text_into_active_context(client, "PAGE", text, std::nullopt, {"PAGE"}));
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_FALSE(typed->dialog_opened);
  EXPECT_EQ(messages(peer), std::vector<std::string>(text.size(), "x"));
}

TEST(Typing, ADialogEndsTheTyping) {
  struct Case {
    const char* name;
    std::string text;
    std::string opens;  // the message whose handler opens the dialog
    std::vector<std::string> sent;
    bool owes_key_up;
  };
  const std::vector<Case> cases = {
      {"on an insert", "ab\ncd", "b", {"a", "b"}, false},
      {"on a keyDown", "ab\ncd", "keyDown Enter", {"a", "b", "keyDown Enter"}, true},
      {"on a keyUp", "a\n", "keyUp Enter", {"a", "keyDown Enter", "keyUp Enter"}, false},
      {"on the last insert", "xy", "y", {"x", "y"}, false},
  };
  runtime::Runtime rt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCdpPeer peer;
    peer.on_command([&](const Json& command, const std::string&) -> std::vector<std::string> {
      if (typed_message(command) == c.opens)
        return {FakeCdpPeer::event("Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "!"}}, "PAGE")};
      return {FakeCdpPeer::reply(command["id"].get<std::uint64_t>())};
    });
    auto client = connect(rt, peer.ws_url());
    auto typed = run(rt, type_text_into_active_context(client, "PAGE", c.text, std::nullopt, {"PAGE"}));
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_TRUE(typed->dialog_opened);
    ASSERT_EQ(typed->owed.has_value(), c.owes_key_up);
    if (c.owes_key_up) {
      EXPECT_EQ(typed->owed->session_id, "PAGE");
      ASSERT_TRUE(typed->owed->event);
      EXPECT_EQ(typed->owed->event->params["type"], "keyUp");
      EXPECT_EQ(typed->owed->event->params["key"], "Enter");
    }
    // Nothing is written after the dialog: the peer has read all it will.
    EXPECT_TRUE(run(rt, client->send_command_no_params("Browser.getVersion")));
    EXPECT_EQ(messages(peer), c.sent);
  }
}

}  // namespace
}  // namespace corvane::interaction
