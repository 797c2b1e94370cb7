#include "cli/src/native/react/suspense.hpp"

#include <fmt/format.h>

namespace corvane::react {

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

}  // namespace corvane::react
