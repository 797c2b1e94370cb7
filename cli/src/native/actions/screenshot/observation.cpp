/*
 * Decides whether a capture differs from the last one stored under the same key, and limits the
 * memory those pictures take. A comparison only reads the table; the caller then records the
 * outcome by marking the entry unchanged or storing the new picture. Both advance a shared clock
 * whose values order the entries for eviction, and `bytes_` has to follow each insertion and
 * removal.
 */
#include "cli/src/native/actions/screenshot/observation.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "cli/src/util/json.hpp"
#include "cli/src/util/siphash.hpp"

namespace corvane::actions {
namespace {

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", json::dump(json::Json(*text))) : std::string("None");
}

// Pixels whose four bytes differ, over the pixel count.
double changed_share(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
  // Both buffers must have the same length, which `compare` checks first. One differing pixel in
  // four gives 0.25.
  const std::size_t pixels = before.size() / 4;
  if (pixels == 0) return 0.0;
  std::size_t changed = 0;
  for (std::size_t at = 0; at < before.size(); at += 4) changed += std::memcmp(&before[at], &after[at], 4) != 0;
  return double(changed) / double(pixels);
}

}  // namespace

std::uint64_t pixel_hash(const image::Rgba& picture) {
  util::SipHasher13 hasher(0, 0);
  // Hashing the dimensions first keeps a 2x8 picture apart from a 4x4 one with the same bytes.
  hasher.write_le(picture.width);
  hasher.write_le(picture.height);
  hasher.write_le(std::uint64_t(picture.pixels.size()));
  hasher.write(picture.pixels.data(), picture.pixels.size());
  return hasher.finish();
}

std::string screenshot_option_key(const std::optional<std::string>& selector, bool full_page, bool annotate,
                                  const std::optional<std::string>& frame_id) {
  return fmt::format("selector={};fullPage={};annotate={};frameId={}", optional_text(selector), full_page, annotate,
                     optional_text(frame_id));
}

ObservedChange ScreenshotObservations::compare(const Key& key, const image::Rgba& picture, std::uint64_t hash,
                                               double threshold) const {
  const ScreenshotObservation* entry = find(key);
  if (!entry) return {};
  ObservedChange change;
  // The revision stops at its maximum instead of wrapping to 0.
  change.revision = entry->revision == std::numeric_limits<std::uint64_t>::max() ? entry->revision : entry->revision + 1;
  // Equal hashes are taken as equal pictures without comparing pixels; different dimensions count
  // as a full change.
  if (entry->pixel_hash == hash) change.ratio = 0.0;
  else if (entry->width != picture.width || entry->height != picture.height || entry->pixels.size() != picture.pixels.size())
    change.ratio = 1.0;
  else
    change.ratio = changed_share(entry->pixels, picture.pixels);
  change.changed = change.ratio > threshold;
  return change;
}

const ScreenshotObservation* ScreenshotObservations::find(const Key& key) const {
  auto at = entries_.find(key);
  return at == entries_.end() ? nullptr : &at->second;
}

void ScreenshotObservations::make_room_for(const Key& key) {
  if (entries_.size() >= kMaxEntries && !entries_.contains(key)) erase_oldest(key);
}

void ScreenshotObservations::mark_unchanged(const Key& key, std::uint64_t revision) {
  auto at = entries_.find(key);
  if (at == entries_.end()) return;
  // The stored pixels stay, so slow drift adds up against the last stored picture until it passes
  // the threshold.
  at->second.revision = revision;
  at->second.last_used = ++clock_;
}

void ScreenshotObservations::store(const Key& key, image::Rgba picture, std::uint64_t hash, std::uint64_t revision) {
  // The old entry leaves first, so its bytes are not counted against its own replacement.
  if (auto old = entries_.find(key); old != entries_.end()) {
    bytes_ -= old->second.pixels.size();
    entries_.erase(old);
  }
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || bytes_ + picture.pixels.size() > max_bytes_))
    erase_oldest(key);
  // The size must be added before the next statement moves the pixels out of `picture`.
  bytes_ += picture.pixels.size();
  entries_.emplace(key, ScreenshotObservation{key.second, std::move(picture.pixels), revision, hash, picture.width,
                                              picture.height, ++clock_});
}

void ScreenshotObservations::erase_oldest(const Key& keep) {
  auto oldest = entries_.end();
  for (auto at = entries_.begin(); at != entries_.end(); ++at)
    if (at->first != keep && (oldest == entries_.end() || at->second.last_used < oldest->second.last_used)) oldest = at;
  if (oldest == entries_.end()) return;
  // The size is subtracted while the iterator is still valid.
  bytes_ -= oldest->second.pixels.size();
  entries_.erase(oldest);
}

}  // namespace corvane::actions
