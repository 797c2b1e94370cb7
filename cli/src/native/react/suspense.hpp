#pragma once
// The Suspense boundaries the suspense script reports: what each waits for,
// who owns it and where it is written, and their JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::react {

using Json = json::Json;

// [function, file, line, column]
struct StackFrame {
  std::string function;
  std::string file;
  std::int64_t line = 0;
  std::int64_t column = 0;
  friend bool operator==(const StackFrame&, const StackFrame&) = default;
  static constexpr auto json_record() {
    return json::record("StackFrame", json::field("function", &StackFrame::function),
                        json::field("file", &StackFrame::file), json::field("line", &StackFrame::line),
                        json::field("column", &StackFrame::column));
  }
};

// [file, line, column]
struct SourceLocation {
  std::string file;
  std::int64_t line = 0;
  std::int64_t column = 0;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
  static constexpr auto json_record() {
    return json::record("SourceLocation", json::field("file", &SourceLocation::file),
                        json::field("line", &SourceLocation::line), json::field("column", &SourceLocation::column));
  }
};

struct Suspender {
  std::string name;
  std::string description;
  std::int64_t duration = 0;  // milliseconds, 0 when unknown
  std::optional<std::string> env;
  std::optional<std::string> ownerName;
  std::optional<std::vector<StackFrame>> ownerStack;
  std::optional<std::string> awaiterName;
  std::optional<std::vector<StackFrame>> awaiterStack;
  static constexpr auto json_record() {
    using S = Suspender;
    return json::record("Suspender", json::field("name", &S::name), json::field("description", &S::description),
                        json::field("duration", &S::duration), json::field("env", &S::env),
                        json::field("ownerName", &S::ownerName), json::field("ownerStack", &S::ownerStack),
                        json::field("awaiterName", &S::awaiterName), json::field("awaiterStack", &S::awaiterStack));
  }
};

struct Owner {
  std::string name;
  std::optional<std::string> env;
  std::optional<SourceLocation> source;
  static constexpr auto json_record() {
    return json::record("Owner", json::field("name", &Owner::name), json::field("env", &Owner::env),
                        json::field("source", &Owner::source));
  }
};

struct Boundary {
  std::int64_t id = 0;
  std::int64_t parentID = 0;  // 0 for the root node
  std::optional<std::string> name;
  bool isSuspended = false;
  std::vector<std::string> environments;
  std::vector<Suspender> suspendedBy;
  std::optional<std::string> unknownSuspenders;
  std::vector<Owner> owners;
  std::optional<SourceLocation> jsxSource;
  static constexpr auto json_record() {
    using B = Boundary;
    return json::record("Boundary", json::field("id", &B::id), json::field("parentID", &B::parentID),
                        json::field("name", &B::name), json::field("isSuspended", &B::isSuspended),
                        json::field("environments", &B::environments), json::field("suspendedBy", &B::suspendedBy),
                        json::field("unknownSuspenders", &B::unknownSuspenders), json::field("owners", &B::owners),
                        json::field("jsxSource", &B::jsxSource));
  }
};

// The script's list; fails with "Failed to parse suspense boundaries: {}".
Result<std::vector<Boundary>> parse_boundaries(const Json& document);

// Not the root node, and waiting on something or showing its fallback.
bool is_dynamic(const Boundary& boundary);
// Not the root node and not dynamic.
bool is_static(const Boundary& boundary);

// The boundary with all nine keys, absent values as null; frames and
// locations as arrays.
Json boundary_json(const Boundary& boundary);

}  // namespace corvane::react
