/*
 * Checks the text rewriting between a DevTools frontend and the browser: taking out and putting in
 * the top-level session id, building attach and detach commands, reading the attach reply, and
 * exchanging frontend ids for renumbered ones and back. Results are compared as exact strings, so
 * key order and spacing count. The id test uses one FrontendIds object throughout, and its steps
 * depend on the entries left by earlier ones.
 */
#include "cli/src/native/inspect_server/messages.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

namespace corvane::inspect_server {
namespace {

struct Rewrite {
  const char* text;
  const char* stripped;
  const char* injected;  // with session "P"
};

TEST(InspectMessages, RewritesTopLevelSessionOnly) {
  // Objects come back with sorted keys and without spaces, and text that does not parse comes back
  // unchanged. A session id is removed even when it is a number, but nested ones stay. The last
  // row holds the largest unsigned and smallest signed 64-bit integers, which would lose digits as
  // floating point.
  const Rewrite cases[] = {
      {R"({"method":"M","id":3})", R"({"id":3,"method":"M"})", R"({"id":3,"method":"M","sessionId":"P"})"},
      {R"({"sessionId":"E","id":1})", R"({"id":1})", R"({"id":1,"sessionId":"P"})"},
      {R"({"sessionId":7, "params":{"sessionId":"N"}})", R"({"params":{"sessionId":"N"}})",
       R"({"params":{"sessionId":"N"},"sessionId":"P"})"},
      {"not json {", "not json {", "not json {"},
      {R"([ {"sessionId":"E"} ])", R"([{"sessionId":"E"}])", R"([{"sessionId":"E"}])"},
      {R"({"n":18446744073709551615,"m":-9223372036854775808,"f":0.5})",
       R"({"f":0.5,"m":-9223372036854775808,"n":18446744073709551615})",
       R"({"f":0.5,"m":-9223372036854775808,"n":18446744073709551615,"sessionId":"P"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_session_id(c.text), c.stripped) << c.text;
    EXPECT_EQ(inject_session_id(c.text, "P"), c.injected) << c.text;
  }
}

TEST(InspectMessages, AttachAndDetachTextAndReply) {
  // The quote in the target id must be escaped. targetId stays ahead of flatten, so these keys are
  // not sorted.
  EXPECT_EQ(attach_message(-1000, "T\"1"),
            R"({"id":-1000,"method":"Target.attachToTarget","params":{"targetId":"T\"1","flatten":true}})");
  EXPECT_EQ(detach_message(-1001, "S1"),
            R"({"id":-1001,"method":"Target.detachFromTarget","params":{"sessionId":"S1"}})");

  struct Reply {
    const char* text;
    std::optional<std::string> session;  // nullopt: not the reply; "": failed
  };
  // A reply must carry the integer -1000: neither -999 nor the string "-1000" matches. With the
  // right id, a missing or non-string session in the result is a failed attach, and a session id
  // outside the result is ignored.
  const Reply replies[] = {
      {R"({"id":-1000,"result":{"sessionId":"S1"}})", "S1"},
      {R"({"id":-1000,"result":{"sessionId":"S1"},"sessionId":"X"})", "S1"},
      {R"({"id":-1000,"error":{"code":-32602,"message":"No target"}})", ""},
      {R"({"id":-1000,"result":{}})", ""},
      {R"({"id":-1000,"result":{"sessionId":5}})", ""},
      {R"({"id":-999,"result":{"sessionId":"S1"}})", std::nullopt},
      {R"({"id":"-1000","result":{"sessionId":"S1"}})", std::nullopt},
      {R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1"}})", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& r : replies) {
    auto got = attach_reply(r.text, -1000);
    if (!r.session) {
      EXPECT_FALSE(got) << r.text;
    } else if (r.session->empty()) {
      ASSERT_TRUE(got) << r.text;
      // The outer optional says whether this was the reply at all, and the inner result says
      // whether the attach worked.
      ASSERT_FALSE(*got) << r.text;
      EXPECT_EQ(got->error(), "attachToTarget failed");
    } else {
      ASSERT_TRUE(got && *got) << r.text;
      EXPECT_EQ(**got, *r.session);
    }
  }
}

TEST(InspectMessages, FrontendIdsAreRenumberedAndGivenBack) {
  FrontendIds ids;
  std::vector<std::int64_t> sent;
  // The ids include the largest 64-bit integer and a negative one, so they cannot simply be
  // shifted into the 32-bit range and must be remembered.
  for (const char* id : {"1", "2", "9223372036854775807", "-5"}) {
    auto text = ids.to_browser(fmt::format(R"({{"id":{},"method":"M"}})", id), "P");
    auto message = Json::parse(text);
    EXPECT_EQ(message["sessionId"], "P");
    const auto renumbered = message["id"].get<std::int64_t>();
    EXPECT_LE(renumbered, -(std::int64_t(1) << 30)) << "away from the engine's and the proxy's ids";
    EXPECT_GE(renumbered, std::int64_t(INT32_MIN)) << "an id the browser reads";
    sent.push_back(renumbered);
  }
  EXPECT_EQ(ids.pending(), 4u);
  // The string id adds no entry, as the pending count at the end confirms.
  EXPECT_EQ(ids.to_browser(R"({"method":"M","id":"x"})", "P"), R"({"id":"x","method":"M","sessionId":"P"})")
      << "a non-integer id is left alone";
  EXPECT_EQ(ids.to_browser("[1]", "P"), "[1]");

  // Replies come back in any order, each with its own id; an unknown id and
  // events pass as they are, without the session.
  EXPECT_EQ(ids.to_frontend(fmt::format(R"({{"id":{},"result":{{}},"sessionId":"P"}})", sent[2])),
            R"({"id":9223372036854775807,"result":{}})");
  EXPECT_EQ(ids.to_frontend(fmt::format(R"({{"id":{},"result":{{}},"sessionId":"P"}})", sent[0])),
            R"({"id":1,"result":{}})");
  // The first reply used up the entry for this id, so a second one passes with the renumbered id
  // still in it.
  EXPECT_EQ(ids.to_frontend(fmt::format(R"({{"id":{},"result":{{}}}})", sent[0])),
            fmt::format(R"({{"id":{},"result":{{}}}})", sent[0]))
      << "an id is given back once";
  EXPECT_EQ(ids.to_frontend(R"({"method":"E","sessionId":"P","params":{"a":1}})"), R"({"method":"E","params":{"a":1}})");
  // Four entries minus the two answered leaves those for ids 2 and -5.
  EXPECT_EQ(ids.pending(), 2u);
}

}  // namespace
}  // namespace corvane::inspect_server
