// Invocation records: completions, bounds, early outcomes, both caps and the
// mapping of protocol failures.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/webmcp/runtime_state.hpp"
#include "cli/src/native/webmcp/tool_values.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::webmcp {
namespace {

InvocationRecord pending(std::string id) { return InvocationRecord::pending(std::move(id), "add", "F1", "null"); }

// Takes the fields by value, so that the id is added to a copy and the tables of cases stay as
// written.
Json responded(std::string id, Json fields = Json::object()) {
  fields["invocationId"] = std::move(id);
  return fields;
}

TEST(Invocations, StatusWordsFromTheBrowsersStatus) {
  struct Case {
    Json fields;
    std::string status;
    std::string raw;
  };
  // The match is exact: completed in lower case is not a status the registry knows, so it turns
  // into failed while the word itself is kept in rawStatus. Where the status is absent or not a
  // string, there is no word to keep and rawStatus reads Error.
  const std::vector<Case> cases = {
      {Json{{"status", "Completed"}}, "completed", "Completed"},
      {Json{{"status", "Canceled"}}, "canceled", "Canceled"},
      {Json{{"status", "completed"}}, "failed", "completed"},
      {Json{{"status", ""}}, "failed", ""},
      {Json::object(), "failed", "Error"},
      {Json{{"status", 3}}, "failed", "Error"},
  };
  for (const auto& c : cases) {
    // Each case uses the id i again, so it needs a registry of its own.
    RuntimeState registry;
    ASSERT_TRUE(registry.insert(pending("i")));
    registry.apply_response(responded("i", c.fields));
    const auto printed = registry.invocation("i")->to_json();
    EXPECT_EQ(printed["status"], c.status) << c.fields.dump();
    EXPECT_EQ(printed["rawStatus"], c.raw);
  }
}

TEST(Invocations, OutputAtTheBoundStaysWholeOneByteMoreIsAPreview) {
  // A string output of exactly the bound, then one byte more whose cut
  // falls inside a two-byte character.
  Json whole = std::string(kMaxOutputBytes - 2, 'a');
  std::string big = std::string(kOutputPreviewBytes - 2, 'a') + "\xc3\xa9" + std::string(kMaxOutputBytes, 'b');
  // The resize leaves kMaxOutputBytes - 1 bytes, and the two quotes make it kMaxOutputBytes + 1,
  // one over the bound. The end of the string is plain letters, so this cut does not split a
  // character.
  big.resize(kMaxOutputBytes - 1);
  Json over = big;
  RuntimeState registry;
  ASSERT_TRUE(registry.insert(pending("a")));
  ASSERT_TRUE(registry.insert(pending("b")));
  registry.apply_response(responded("a", Json{{"status", "Completed"}, {"output", whole}}));
  registry.apply_response(responded("b", Json{{"status", "Completed"}, {"output", over}}));
  auto a = registry.invocation("a")->to_json();
  EXPECT_EQ(a["output"], whole);
  EXPECT_FALSE(a.contains("outputTruncated"));
  EXPECT_FALSE(a.contains("originalOutputBytes"));
  auto b = registry.invocation("b")->to_json();
  EXPECT_EQ(b["outputTruncated"], true);
  // The size reported is that of the whole JSON text with its quotes, not of the preview.
  EXPECT_EQ(b["originalOutputBytes"], kMaxOutputBytes + 1);
  EXPECT_EQ(b["output"]["truncated"], true);
  // The quote and 65,533 letters, then the first byte of é alone: U+FFFD.
  EXPECT_EQ(b["output"]["preview"], "\"" + std::string(kOutputPreviewBytes - 2, 'a') + "\xef\xbf\xbd");
}

TEST(Invocations, NullOutputIsKeptAndNoOutputPrintsNone) {
  RuntimeState registry;
  ASSERT_TRUE(registry.insert(pending("n")));
  ASSERT_TRUE(registry.insert(pending("m")));
  registry.apply_response(responded("n", Json{{"status", "Completed"}, {"output", nullptr}}));
  registry.apply_response(responded("m", Json{{"status", "Completed"}}));
  auto n = registry.invocation("n")->to_json();
  // A null result and a missing one must stay apart: a null is printed as output, while without
  // one the key is absent.
  ASSERT_TRUE(n.contains("output"));
  EXPECT_TRUE(n["output"].is_null());
  auto m = registry.invocation("m")->to_json();
  EXPECT_FALSE(m.contains("output"));
  EXPECT_FALSE(m.contains("outputTruncated"));
}

TEST(Invocations, ErrorTexts) {
  struct Case {
    Json fields;
    std::optional<std::string> error;
  };
  const std::string long_text(65'537, 'e');
  // errorText is used as it stands, cut at 65,536 bytes with the notice added after them. An
  // exception is given as JSON text, which is why the plain string keeps its quotes. A non-empty
  // errorText wins over the exception, and with neither there is no error, even for a response
  // without a status.
  const std::vector<Case> cases = {
      {Json{{"errorText", long_text}},
       std::string(65'536, 'e') + "\n[truncated: showing 65536 of 65537 bytes]"},
      {Json{{"exception", {{"description", "Error: boom"}}}}, R"({"description":"Error: boom"})"},
      // An empty errorText beside the exception counts as none.
      {Json{{"errorText", ""}, {"exception", "Error: boom"}}, R"("Error: boom")"},
      {Json{{"errorText", "bad"}, {"exception", "other"}}, "bad"},
      {Json{{"errorText", ""}}, std::nullopt},
      {Json{{"status", "Completed"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    RuntimeState registry;
    ASSERT_TRUE(registry.insert(pending("i")));
    registry.apply_response(responded("i", c.fields));
    // The printed fields are cut to 80 bytes, or a failure of the first case would print 65,537
    // letters.
    EXPECT_EQ(registry.invocation("i")->error, c.error) << c.fields.dump().substr(0, 80);
  }
}

TEST(Invocations, EarlyCompletionsApplyOnInsertAndTheSecondReplacesTheFirst) {
  RuntimeState registry;
  // No record with this id exists yet, so the outcome is parked until insert asks for it. The
  // second one takes the place of the first without a second entry in the order list.
  registry.apply_response(responded("e", Json{{"status", "Canceled"}}));
  registry.apply_response(responded("e", Json{{"status", "Completed"}, {"output", 5}}));
  EXPECT_EQ(registry.early_completion_order.size(), 1u);
  ASSERT_TRUE(registry.insert(pending("e")));
  const auto* record = registry.invocation("e");
  EXPECT_EQ(record->status, "completed");
  EXPECT_EQ(record->output, Json(5));
  EXPECT_TRUE(record->finished_at);
  // insert has to clear the map and the order list together; an id left in the list would count
  // for an outcome that is gone.
  EXPECT_TRUE(registry.early_completions.empty());
  EXPECT_TRUE(registry.early_completion_order.empty());
  registry.apply_response(Json{{"status", "Completed"}});  // no id: ignored
  EXPECT_TRUE(registry.early_completions.empty());
}

TEST(Invocations, FinishedRecordsIgnoreLateOutcomes) {
  RuntimeState registry;
  ASSERT_TRUE(registry.insert(pending("t")));
  // The record is finished by the timeout, so the response that follows changes nothing: the
  // status and error stay, and no rawStatus appears.
  registry.invocation("t")->mark_timed_out();
  registry.apply_response(responded("t", Json{{"status", "Completed"}}));
  const auto printed = registry.invocation("t")->to_json();
  EXPECT_EQ(printed["status"], "timed_out");
  EXPECT_EQ(printed["error"], "WebMCP invocation timed out");
  EXPECT_FALSE(printed.contains("rawStatus"));
}

TEST(Invocations, ParkedOutcomesAreCappedOldestFirst) {
  RuntimeState registry;
  // The loop runs up to and including the bound, so it parks one outcome too many: p0 to p128 are
  // 129 against a cap of 128. The first one in, p0, has to go and p1 becomes the oldest.
  for (std::size_t i = 0; i <= kMaxEarlyCompletions; ++i)
    registry.apply_response(responded("p" + std::to_string(i), Json{{"status", "Completed"}}));
  EXPECT_EQ(registry.early_completions.size(), kMaxEarlyCompletions);
  EXPECT_FALSE(registry.early_completions.contains("p0"));
  EXPECT_TRUE(registry.early_completions.contains("p128"));
  EXPECT_EQ(registry.early_completion_order.front(), "p1");
}

TEST(Invocations, TableOfPendingRecordsRefusesAndEvictsTheOldestFinished) {
  RuntimeState registry;
  for (std::size_t i = 0; i < kMaxInvocations; ++i) ASSERT_TRUE(registry.insert(pending("i" + std::to_string(i))));
  const std::string refusal =
      "webmcp_too_many_invocations: 128 WebMCP invocations are still active; retrieve, cancel, or wait for one "
      "before starting another";
  // ensure_capacity gives the same refusal as insert, without needing a record, so a caller can
  // ask before it starts anything.
  EXPECT_EQ(registry.ensure_capacity().error(), refusal);
  EXPECT_EQ(registry.insert(pending("new")).error(), refusal);
  // i7 finishes before i3, yet i3 is the one removed below: oldest means first inserted, not first
  // finished. Pending records are passed over, so i0 to i2 stay although they are older still.
  registry.apply_response(responded("i7", Json{{"status", "Completed"}}));
  registry.apply_response(responded("i3", Json{{"status", "Completed"}}));
  ASSERT_TRUE(registry.insert(pending("new")));
  EXPECT_FALSE(registry.invocation("i3")) << "the oldest finished goes";
  EXPECT_TRUE(registry.invocation("i7"));
  // One record left and one came in, so the table is full again and the new id stands last in the
  // order.
  EXPECT_EQ(registry.invocations.size(), kMaxInvocations);
  EXPECT_EQ(registry.invocation_order.back(), "new");
}

TEST(Invocations, ClearInvocationsFailsPendingKeepsFinishedAndDropsParked) {
  RuntimeState registry;
  ASSERT_TRUE(registry.insert(pending("p")));
  ASSERT_TRUE(registry.insert(pending("d")));
  registry.apply_response(responded("d", Json{{"status", "Completed"}}));
  registry.apply_response(responded("parked", Json{{"status", "Completed"}}));
  // The pending record is failed but remains in the table, so its id can still be looked up. The
  // finished one is untouched, and the parked outcome is dropped because a later insert must not
  // pick it up.
  registry.clear_invocations();
  EXPECT_EQ(registry.invocation("p")->status, "failed");
  EXPECT_EQ(registry.invocation("p")->error,
            "webmcp_context_changed: The page context changed before the invocation completed");
  EXPECT_EQ(registry.invocation("d")->status, "completed");
  EXPECT_TRUE(registry.early_completions.empty());
  // Unlike clear_invocations, this removes the records themselves along with their order.
  registry.clear_all();
  EXPECT_TRUE(registry.invocations.empty());
  EXPECT_TRUE(registry.invocation_order.empty());
}

TEST(Invocations, DurationGrowsWhilePendingAndIsFixedOnceFinished) {
  RuntimeState registry;
  ASSERT_TRUE(registry.insert(pending("i")));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto running = registry.invocation("i")->to_json()["durationMs"].get<std::uint64_t>();
  // sleep_for waits at least the time given, so 5 is a sure lower bound; an upper one would depend
  // on the load of the machine.
  EXPECT_GE(running, 5u);
  registry.apply_response(responded("i", Json{{"status", "Completed"}}));
  const auto finished = registry.invocation("i")->to_json()["durationMs"];
  // If the duration were still measured up to now, this pause would make it grow and the
  // comparison would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(registry.invocation("i")->to_json()["durationMs"], finished);
}

TEST(Invocations, ProtocolFailureMapping) {
  const std::string unsupported_prefix =
      "webmcp_unsupported: This browser does not expose the experimental CDP WebMCP domain. Use a current "
      "corvane-managed Chrome session without --no-webmcp. Attached browsers and providers must enable WebMCP at "
      "launch. CDP detail: ";
  struct Case {
    bool invoke;
    std::string failure;
    std::string message;
  };
  const std::string missing_invoke = "CDP error (WebMCP.invokeTool): -32601 'WebMCP.invokeTool' wasn't found";
  const std::string missing_cancel = "CDP error (WebMCP.cancelInvocation): Method not found";
  const std::string not_pending = "CDP error (WebMCP.cancelInvocation): No Pending Execution for invocation id";
  // A missing method means that the browser lacks the domain, told by the text with or without the
  // code -32601. The code in an unrelated text is not enough, and Tool not found is an ordinary
  // invoke failure. For a cancel, the words about no pending execution get their own code, and a
  // timeout falls through to webmcp_cancel_failed. The original text always follows at the end.
  const std::vector<Case> cases = {
      {true, missing_invoke, unsupported_prefix + missing_invoke},
      {true, "CDP error (WebMCP.invokeTool): Tool not found",
       "webmcp_invoke_failed: CDP error (WebMCP.invokeTool): Tool not found"},
      {true, "-32601 elsewhere", "webmcp_invoke_failed: -32601 elsewhere"},
      {false, missing_cancel, unsupported_prefix + missing_cancel},
      {false, not_pending, "webmcp_invocation_not_active: " + not_pending},
      {false, "CDP command timed out: WebMCP.cancelInvocation",
       "webmcp_cancel_failed: CDP command timed out: WebMCP.cancelInvocation"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.invoke ? invoke_error(c.failure) : cancel_error(c.failure), c.message);
  // Zero is raised to 1 ms. A count too large for the clock's duration is held at its maximum
  // instead of wrapping round, and values between pass unchanged.
  EXPECT_EQ(timeout_duration(0), std::chrono::milliseconds(1));
  EXPECT_EQ(timeout_duration(1500), std::chrono::milliseconds(1500));
  EXPECT_EQ(timeout_duration(UINT64_MAX), Clock::duration::max());
}

}  // namespace
}  // namespace corvane::webmcp
