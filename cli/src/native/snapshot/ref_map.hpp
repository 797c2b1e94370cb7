#pragma once
// The engine's element-reference table. Its generation changes whenever the
// references it hands out are invalidated, so callers can tell a reference of
// an older snapshot from a current one.

#include <atomic>
#include <cstdint>

namespace corvane::snapshot {

// Process-wide source of reference generations, raised by one at every table
// made or invalidated.
extern std::atomic<std::uint64_t> REF_GENERATION;

class RefMap {
 public:
  // An empty table with a fresh generation.
  static RefMap create();

  std::uint64_t generation() const { return generation_; }
  // Drops every reference and takes a fresh generation.
  void invalidate_all_documents();

 private:
  explicit RefMap(std::uint64_t generation) : generation_(generation) {}
  std::uint64_t generation_;
};

}  // namespace corvane::snapshot
