// The tool half of the registry.

#include "cli/src/native/webmcp/runtime_state.hpp"

#include <algorithm>
#include <tuple>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "cli/src/native/webmcp/tool_values.hpp"

namespace corvane::webmcp {

namespace {

// The common start of the two page-wide messages below, by which `validate_tool_bounds` knows its
// own errors from those of `read_tool`. It must stay in step with `codes::kOutputTooLarge` and the
// wording of both messages, or a page error would outlast its cause.
constexpr std::string_view kBoundsErrorPrefix = "webmcp_output_too_large: Current page exposes more than ";

std::string tool_count_message() {
  return fmt::format("{}: Current page exposes more than {} WebMCP tools", codes::kOutputTooLarge, kMaxToolsPerPage);
}

std::string metadata_message() {
  return fmt::format("{}: Current page exposes more than {} bytes of WebMCP tool metadata", codes::kOutputTooLarge,
                     kMaxPageToolBytes);
}

// A minus sign counts too, so -12 gives 3. The longest 64-bit value takes 20 characters, which the
// buffer holds.
std::size_t integer_digits(std::int64_t value) {
  char buffer[24];
  return static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

// An integer that fits 64 signed bits; a number with a fraction or an exponent is none.
std::optional<std::int64_t> node_id(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned values are tested first because `is_number_integer` is true for them as well, and a
  // value above the signed maximum would not survive the conversion.
  if (value->is_number_unsigned()) {
    const auto id = value->get<std::uint64_t>();
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(id);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// The tool as stored, or the tool error it sets.
Result<ToolRecord> read_tool(const Json& tool, std::string origin) {
  // The size limit applies to the tool as the browser sent it, unknown members included, and is
  // checked before any field is copied. Only `name` and `frameId` are required; the other fields
  // keep their defaults when absent.
  auto size = serialized_size(tool);
  if (!size) return fail(coded(codes::kInvalidTool, size.error()));
  if (*size > kMaxToolBytes)
    return fail(fmt::format("{}: WebMCP tool record is {} bytes; maximum is {} bytes", codes::kOutputTooLarge, *size,
                            kMaxToolBytes));
  const std::string* name = json::text_member(tool, "name");
  if (!name) return fail(coded(codes::kInvalidTool, "WebMCP tool is missing name"));
  ToolRecord record;
  record.name = *name;
  if (const std::string* description = json::text_member(tool, "description")) record.description = *description;
  if (const Json* schema = json::member(tool, "inputSchema")) record.inputSchema = *schema;
  if (const Json* annotations = json::member(tool, "annotations")) record.annotations = *annotations;
  const std::string* frame_id = json::text_member(tool, "frameId");
  if (!frame_id) return fail(coded(codes::kInvalidTool, "WebMCP tool is missing frameId"));
  record.frameId = *frame_id;
  record.origin = std::move(origin);
  record.backendNodeId = node_id(json::member(tool, "backendNodeId"));
  // Measured last, since it depends on all the fields set above.
  record.size = record_size(record);
  return record;
}

}  // namespace

Json ToolRecord::to_json() const {
  Json out{{"name", name},     {"description", description}, {"inputSchema", inputSchema},
           {"annotations", annotations}, {"origin", origin},           {"frameId", frameId}};
  if (backendNodeId) out["backendNodeId"] = *backendNodeId;
  return out;
}

// The length of the text `to_json` would serialize to, computed without building the object. A
// member added there needs its key here too. The fixed keys and punctuation come to 75 bytes; a
// `backendNodeId` of 42 adds 19, 17 for the key with its comma and colon and 2 for the digits.
std::size_t record_size(const ToolRecord& record) {
  using namespace std::string_view_literals;
  // The parts of a valid tool's text always serialize; what does not has been refused whole.
  std::size_t size = "{\"name\":"sv.size() + string_size(record.name) + ",\"description\":"sv.size() +
                     string_size(record.description) + ",\"inputSchema\":"sv.size() +
                     serialized_size(record.inputSchema).value_or(0) + ",\"annotations\":"sv.size() +
                     serialized_size(record.annotations).value_or(0) + ",\"origin\":"sv.size() +
                     string_size(record.origin) + ",\"frameId\":"sv.size() + string_size(record.frameId) + "}"sv.size();
  if (record.backendNodeId) size += ",\"backendNodeId\":"sv.size() + integer_digits(*record.backendNodeId);
  return size;
}

void RuntimeState::apply_tools_added(const std::string& scope, const Json& params, std::string_view default_origin) {
  changed();
  const Json* tools = json::member(params, "tools");
  if (tools && tools->is_array()) {
    // The `contains` test keeps the lookup from creating an empty entry for a scope without known
    // origins.
    const auto* origins = frame_origins.contains(scope) ? &frame_origins[scope] : nullptr;
    for (const Json& tool : *tools) {
      // An origin recorded for the tool's own frame takes precedence over the default.
      std::string origin(default_origin);
      if (const std::string* frame_id = json::text_member(tool, "frameId"); frame_id && origins)
        if (auto known = origins->find(*frame_id); known != origins->end()) origin = known->second;
      auto record = read_tool(tool, std::move(origin));
      if (!record) {
        // One bad tool does not stop the rest from being stored, but while the error stands
        // `tools` fails for the whole scope. Of several bad tools in a batch, the last one's error
        // remains.
        tool_errors[scope] = std::move(record.error());
        continue;
      }
      // Frame and name together identify a tool: the same name in two frames gives two tools,
      // while a repeat within one frame replaces the earlier record. The key is copied out before
      // the record is moved.
      auto key = std::make_pair(record->frameId, record->name);
      page_tools[scope].insert_or_assign(std::move(key), std::move(*record));
    }
  }
  validate_tool_bounds(scope);
}

void RuntimeState::apply_tools_removed(const std::string& scope, const Json& params) {
  changed();
  const Json* tools = json::member(params, "tools");
  auto page = page_tools.find(scope);
  if (tools && tools->is_array() && page != page_tools.end()) {
    for (const Json& tool : *tools) {
      const std::string* frame_id = json::text_member(tool, "frameId");
      const std::string* name = json::text_member(tool, "name");
      if (frame_id && name) page->second.erase(std::make_pair(*frame_id, *name));
    }
  }
  // Removals can bring the page back within its limits, and this check then lifts the page-wide
  // error.
  validate_tool_bounds(scope);
}

// Sets or lifts the page-wide error after the tool set has changed. Nothing is trimmed: the
// records over the limit stay stored, so that later removals can make the page listable again.
// Exactly the limit is still allowed, for the count as for the bytes.
void RuntimeState::validate_tool_bounds(const std::string& scope) {
  changed();
  if (auto page = page_tools.find(scope); page != page_tools.end()) {
    std::optional<std::string> error;
    if (page->second.size() > kMaxToolsPerPage) {
      error = tool_count_message();
    } else {
      std::size_t total = 0;
      // The sum saturates instead of wrapping: with 5 left below the maximum, a record of 10 gives
      // the maximum, which cannot pass for a small total.
      for (const auto& [key, record] : page->second)
        total = record.size > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max()
                                                                              : total + record.size;
      if (total > kMaxPageToolBytes) error = metadata_message();
    }
    if (error) {
      tool_errors[scope] = std::move(*error);
      return;
    }
  }
  // Within the limits only a page-wide error is lifted; one set by `read_tool` has another
  // beginning and stays.
  if (auto error = tool_errors.find(scope); error != tool_errors.end() && error->second.starts_with(kBoundsErrorPrefix))
    tool_errors.erase(error);
}

void RuntimeState::update_frame_origin(const std::string& scope, const std::string& frame_id,
                                       const std::string& origin) {
  changed();
  frame_origins[scope][frame_id] = origin;
  for (auto& [key, record] : page_tools[scope]) {
    if (record.frameId != frame_id || record.origin == origin) continue;
    // Only the origin's share of the stored size is swapped, so the record need not be measured
    // again: an origin 5 bytes longer in JSON adds 5. This must come before the assignment, which
    // overwrites the old origin.
    record.size = record.size - string_size(record.origin) + string_size(origin);
    record.origin = origin;
  }
}

void RuntimeState::clear_frame_scope(const std::string& scope, const std::string& frame_id) {
  changed();
  // Invocations are matched by frame id alone, whatever the scope. Those still pending are failed
  // because their frame's context is gone; finished ones keep their outcome.
  for (auto& [id, record] : invocations)
    if (record.is_pending() && record.frameId == frame_id) record.mark_context_changed();
  if (auto page = page_tools.find(scope); page != page_tools.end())
    std::erase_if(page->second, [&](const auto& entry) { return entry.second.frameId == frame_id; });
  if (auto origins = frame_origins.find(scope); origins != frame_origins.end()) origins->second.erase(frame_id);
  validate_tool_bounds(scope);
}

void RuntimeState::clear_page_tools(const std::string& scope) {
  changed();
  // Only the scope is blanked, so the same tools found again on the page count as a change and are
  // reported anew. Resetting `last_context` instead would make `context_update` silent if the page
  // now has no tools.
  if (last_context && last_context->first == scope) last_context->first.clear();
  page_tools.erase(scope);
  frame_origins.erase(scope);
  tool_errors.erase(scope);
}

// Unlike `clear_invocations`, this erases the invocation records themselves, so earlier ids are no
// longer found. With `last_context` gone too, `context_unavailable` has nothing to withdraw.
void RuntimeState::clear_all() {
  changed();
  page_tools.clear();
  frame_origins.clear();
  tool_errors.clear();
  enable_results.clear();
  last_context.reset();
  invocations.clear();
  invocation_order.clear();
  early_completions.clear();
  early_completion_order.clear();
}

Result<std::vector<ToolRecord>> RuntimeState::tools(const std::string& scope) const {
  // A scope with an error yields no partial list, even when valid tools are stored.
  if (auto error = tool_errors.find(scope); error != tool_errors.end()) return fail(error->second);
  std::vector<ToolRecord> listed;
  if (auto page = page_tools.find(scope); page != page_tools.end()) {
    listed.reserve(page->second.size());
    for (const auto& [key, record] : page->second) listed.push_back(record);
  }
  // The map's keys begin with the frame id, so the list is put in name order here. Name and frame
  // id are unique together within a page, which makes the order fixed; `context_update` relies on
  // that when it compares whole lists.
  std::ranges::sort(listed, [](const ToolRecord& a, const ToolRecord& b) {
    return std::tie(a.name, a.frameId) < std::tie(b.name, b.frameId);
  });
  return listed;
}

}  // namespace corvane::webmcp
