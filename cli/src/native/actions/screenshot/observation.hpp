#pragma once
// The change observation of the "screenshot" command's `ifChanged` mode: per
// (page session, capture options) the pixels of the last capture that
// counted as changed, and how many captures were observed under the key.
// Bounded by an entry count and a byte budget; the entry least recently
// observed goes first.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/src/util/image.hpp"

namespace corvane::actions {

struct ScreenshotObservation {
  std::string option_key;
  std::vector<std::uint8_t> pixels;  // RGBA8, row by row
  std::uint64_t revision = 0;
  std::uint64_t pixel_hash = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t last_used = 0;  // the table's clock when last observed
};

// SipHash-1-3 (zero keys) over width (4 bytes), height (4), the pixel byte
// count (8), all little-endian, then the pixels.
std::uint64_t pixel_hash(const image::Rgba& picture);

// "selector={};fullPage={};annotate={};frameId={}"; the texts as None or
// Some("...") with JSON escapes, so distinct values give distinct keys.
std::string screenshot_option_key(const std::optional<std::string>& selector, bool full_page, bool annotate,
                                  const std::optional<std::string>& frame_id);

// What a capture is, measured against the entry under its key.
struct ObservedChange {
  bool changed = true;
  std::uint64_t revision = 1;
  double ratio = 1.0;  // share of pixels whose RGBA bytes differ
};

class ScreenshotObservations {
 public:
  using Key = std::pair<std::string, std::string>;  // (session key, option key)

  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::size_t kMaxBytes = std::size_t(256) << 20;

  explicit ScreenshotObservations(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // Unchanged when an entry exists and its ratio is at most `threshold`.
  ObservedChange compare(const Key& key, const image::Rgba& picture, std::uint64_t hash, double threshold) const;
  // Before a new key is compared: frees one entry when the count is full.
  void make_room_for(const Key& key);
  // An unchanged capture: the entry keeps its pixels, takes the revision.
  void mark_unchanged(const Key& key, std::uint64_t revision);
  // A changed capture replaces the key's entry; others go, least recently
  // observed first, until the pixels fit the byte budget (a lone entry may
  // exceed it).
  void store(const Key& key, image::Rgba picture, std::uint64_t hash, std::uint64_t revision);

  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  const ScreenshotObservation* find(const Key& key) const;

 private:
  void erase_oldest(const Key& keep);

  std::map<Key, ScreenshotObservation> entries_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace corvane::actions
