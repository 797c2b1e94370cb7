// The invocation half of the registry.

#include <algorithm>

#include <fmt/format.h>

#include "cli/src/native/webmcp/runtime_state.hpp"
#include "cli/src/native/webmcp/tool_values.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::webmcp {

namespace {

// The output of a completion, replaced by a preview when its text is too large.
void bound_output(InvocationCompletion& completion, const Json& output) {
  auto size = serialized_size(output);
  if (!size || *size <= kMaxOutputBytes) {
    completion.output = output;
    return;
  }
  std::string text = json::dump(output);
  // `valid_utf8` is applied after the cut because cutting by bytes can split a multi-byte
  // character.
  text.resize(std::min(text.size(), kOutputPreviewBytes));
  completion.output = Json{{"preview", util::valid_utf8(text)}, {"truncated", true}};
  completion.outputTruncated = true;
  completion.originalOutputBytes = *size;
}

// Maps the browser's status to the registry's own words: any text other than Completed or Canceled
// becomes "failed", and so does a missing status, which is read as "Error". `rawStatus` keeps the
// unmapped word.
InvocationCompletion read_completion(const Json& params) {
  InvocationCompletion completion;
  const std::string* status = json::text_member(params, "status");
  completion.rawStatus = status ? *status : "Error";
  completion.status = completion.rawStatus == "Completed"  ? "completed"
                      : completion.rawStatus == "Canceled" ? "canceled"
                                                           : "failed";
  if (const Json* output = json::member(params, "output")) bound_output(completion, *output);
  // An empty errorText counts as none: the browser sends one beside a thrown exception.
  const std::string* error_text = json::text_member(params, "errorText");
  if (error_text && !error_text->empty()) completion.error = bounded_string(*error_text, kMaxErrorBytes);
  else if (const Json* exception = json::member(params, "exception"))
    completion.error = bounded_string(json::dump(*exception), kMaxErrorBytes);
  return completion;
}

}  // namespace

// Starts the clock behind `durationMs`; `finished_at` stays unset until a completion, a timeout or
// a context change ends the record.
InvocationRecord InvocationRecord::pending(std::string invocation_id, std::string tool_name, std::string frame_id,
                                           std::string origin) {
  InvocationRecord record;
  record.invocationId = std::move(invocation_id);
  record.toolName = std::move(tool_name);
  record.frameId = std::move(frame_id);
  record.origin = std::move(origin);
  record.status = "pending";
  record.started_at = Clock::now();
  return record;
}

// Overwrites without a check of its own, so `apply_response` tests `is_pending` before calling it.
void InvocationRecord::apply_completion(InvocationCompletion completion) {
  rawStatus = std::move(completion.rawStatus);
  status = std::move(completion.status);
  output = std::move(completion.output);
  outputTruncated = completion.outputTruncated;
  originalOutputBytes = completion.originalOutputBytes;
  error = std::move(completion.error);
  finished_at = Clock::now();
}

// Ends the record on this side only, leaving `rawStatus` and `output` as they were. A browser
// response that comes in later finds a finished record and is ignored by `apply_response`.
void InvocationRecord::mark_timed_out() {
  status = "timed_out";
  error = "WebMCP invocation timed out";
  finished_at = Clock::now();
}

void InvocationRecord::mark_context_changed() {
  status = "failed";
  error = context_changed_error();
  finished_at = Clock::now();
}

Json InvocationRecord::to_json() const {
  const auto end = finished_at.value_or(Clock::now());
  // A pending record is measured up to now, so its duration grows from call to call. Part
  // milliseconds are dropped (1999 microseconds give 1), and the floor of 0 below keeps a negative
  // value from turning huge in the unsigned cast.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - started_at).count();
  Json out{{"invocationId", invocationId},
           {"toolName", toolName},
           {"frameId", frameId},
           {"origin", origin},
           {"status", status},
           {"durationMs", static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0))}};
  if (rawStatus) out["rawStatus"] = *rawStatus;
  if (output) out["output"] = *output;
  if (outputTruncated) out["outputTruncated"] = true;
  if (originalOutputBytes) out["originalOutputBytes"] = *originalOutputBytes;
  if (error) out["error"] = *error;
  return out;
}

// Makes room for one more record by dropping finished ones, earliest inserted first. Pending
// records are not evicted, so the call fails when they fill the registry.
Result<void> RuntimeState::ensure_capacity() {
  while (invocations.size() >= kMaxInvocations) {
    auto finished = std::ranges::find_if(invocation_order, [&](const std::string& id) {
      auto record = invocations.find(id);
      return record != invocations.end() && !record->second.is_pending();
    });
    if (finished == invocation_order.end())
      return fail(fmt::format("{}: {} WebMCP invocations are still active; retrieve, cancel, or wait for one before "
                              "starting another",
                              codes::kTooManyInvocations, kMaxInvocations));
    // The map entry goes first: `finished` refers to the id inside `invocation_order`, which the
    // next line destroys.
    invocations.erase(*finished);
    invocation_order.erase(finished);
  }
  return {};
}

Result<void> RuntimeState::insert(InvocationRecord record) {
  // Capacity is settled before anything else changes, so on failure the record is not stored and a
  // parked completion stays parked.
  if (auto room = ensure_capacity(); !room) return room;
  // A response can come in before its invocation is registered. `apply_response` parks it, and
  // here the record takes it over and enters the registry already finished.
  if (auto early = early_completions.find(record.invocationId); early != early_completions.end()) {
    record.apply_completion(std::move(early->second));
    early_completions.erase(early);
    std::erase(early_completion_order, record.invocationId);
  }
  // The id is copied before the record is moved from. Erasing it from the order first keeps one
  // entry per id, and an id inserted again counts as the newest.
  std::string id = record.invocationId;
  std::erase(invocation_order, id);
  invocation_order.push_back(id);
  invocations.insert_or_assign(std::move(id), std::move(record));
  return {};
}

void RuntimeState::apply_response(const Json& params) {
  const std::string* id = json::text_member(params, "invocationId");
  if (!id) return;
  InvocationCompletion completion = read_completion(params);
  if (auto record = invocations.find(*id); record != invocations.end()) {
    // The first ending wins: a response for a record that has already completed, timed out or lost
    // its context changes nothing.
    if (record->second.is_pending()) record->second.apply_completion(std::move(completion));
    return;
  }
  if (auto parked = early_completions.find(*id); parked != early_completions.end()) {
    // A repeated early response replaces the parked one but keeps its place in the eviction order.
    parked->second = std::move(completion);
    return;
  }
  // Responses whose ids are not inserted would otherwise pile up, so the longest parked are
  // dropped to stay within the limit.
  while (early_completions.size() >= kMaxEarlyCompletions && !early_completion_order.empty()) {
    early_completions.erase(early_completion_order.front());
    early_completion_order.pop_front();
  }
  early_completion_order.push_back(*id);
  early_completions.emplace(*id, std::move(completion));
}

void RuntimeState::clear_invocations() {
  // Pending records are failed, not erased, so `invocation` still finds them. Parked completions
  // are dropped, so an insert after this cannot pick up an outcome from before it.
  for (auto& [id, record] : invocations)
    if (record.is_pending()) record.mark_context_changed();
  early_completions.clear();
  early_completion_order.clear();
}

// Null for an unknown id. The pointer refers into the registry and dangles once `ensure_capacity`
// or `clear_all` erases the record.
InvocationRecord* RuntimeState::invocation(const std::string& id) {
  auto record = invocations.find(id);
  return record == invocations.end() ? nullptr : &record->second;
}

}  // namespace corvane::webmcp
