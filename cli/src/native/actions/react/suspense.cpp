#include "cli/src/native/actions/react/suspense.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/react/page_frame.hpp"
#include "cli/src/native/actions/react/suspense.js.hpp"
#include "cli/src/native/actions/react/suspense_report.hpp"

namespace corvane::actions {

namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json location_json(const std::optional<SourceLocation>& location) {
  if (!location) return nullptr;
  return Json::array({location->file, location->line, location->column});
}

Json stack_json(const std::optional<std::vector<StackFrame>>& stack) {
  if (!stack) return nullptr;
  Json frames = Json::array();
  for (const auto& f : *stack) frames.push_back(Json::array({f.function, f.file, f.line, f.column}));
  return frames;
}

bool flag_true(const Json& command, std::string_view key) {
  const Json* value = json::member(command, key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

Result<std::vector<Boundary>> parse_boundaries(const Json& document) {
  auto boundaries = json::from_json<std::vector<Boundary>>(document);
  if (!boundaries) return fail(fmt::format("Failed to parse suspense boundaries: {}", boundaries.error()));
  return boundaries;
}

bool is_dynamic(const Boundary& b) {
  return b.parentID != 0 && (!b.suspendedBy.empty() || b.unknownSuspenders || b.isSuspended);
}

bool is_static(const Boundary& b) { return b.parentID != 0 && !is_dynamic(b); }

Json boundary_json(const Boundary& b) {
  Json suspenders = Json::array();
  for (const auto& s : b.suspendedBy)
    suspenders.push_back(Json{{"name", s.name},
                              {"description", s.description},
                              {"duration", s.duration},
                              {"env", or_null(s.env)},
                              {"ownerName", or_null(s.ownerName)},
                              {"ownerStack", stack_json(s.ownerStack)},
                              {"awaiterName", or_null(s.awaiterName)},
                              {"awaiterStack", stack_json(s.awaiterStack)}});
  Json owners = Json::array();
  for (const auto& o : b.owners)
    owners.push_back(Json{{"name", o.name}, {"env", or_null(o.env)}, {"source", location_json(o.source)}});
  return Json{{"id", b.id},
              {"parentID", b.parentID},
              {"name", or_null(b.name)},
              {"isSuspended", b.isSuspended},
              {"environments", b.environments},
              {"suspendedBy", std::move(suspenders)},
              {"unknownSuspenders", or_null(b.unknownSuspenders)},
              {"owners", std::move(owners)},
              {"jsxSource", location_json(b.jsxSource)}};
}

boost::asio::awaitable<Result<Json>> handle_react_suspense(DaemonState& state, const Json& command) {
  auto running = run_react_script(state, std::string(page_js::react_suspense), "react suspense");
  auto document = co_await std::move(running);
  if (!document) co_return fail(std::move(document.error()));
  auto boundaries = parse_boundaries(*document);
  if (!boundaries) co_return fail(std::move(boundaries.error()));
  const bool only_dynamic = flag_true(command, "onlyDynamic");
  if (!flag_true(command, "json")) co_return Json{{"report", format_suspense_report(*boundaries, only_dynamic)}};
  if (!only_dynamic) co_return Json{{"boundaries", std::move(*document)}};
  Json dynamic = Json::array();
  for (const auto& b : *boundaries)
    if (is_dynamic(b)) dynamic.push_back(boundary_json(b));
  co_return Json{{"boundaries", std::move(dynamic)}};
}

}  // namespace corvane::actions
