#include "cli/src/native/snapshot/ref_map.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "cli/src/util/text.hpp"

namespace corvane::snapshot {

std::atomic<std::uint64_t> REF_GENERATION{1};

namespace {

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

DocumentKey key_of(std::string_view page_session_id, const std::optional<std::string>& frame_id) {
  return {std::string(page_session_id), frame_id};
}

}  // namespace

std::uint64_t ref_sort_key(std::string_view id) {
  constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
  if (id.size() < 2 || id[0] != 'e') return kLast;
  std::string_view digits = id.substr(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !all_digits(digits)) return kLast;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return kLast;
  return value;
}

std::optional<std::string> parse_ref(std::string_view input) {
  std::string_view text = util::trim_unicode(input);
  if (text.empty()) return std::nullopt;
  if (text[0] == '@') {
    if (text.size() >= 2 && text[1] == 'e' && all_digits(text.substr(2))) return std::string(text.substr(1));
    return std::nullopt;
  }
  if (text.size() > 4 && text.starts_with("ref=") && text[4] == 'e' && all_digits(text.substr(5)))
    return std::string(text.substr(4));
  if (text.size() >= 2 && text[0] == 'e' && all_digits(text.substr(1))) return std::string(text);
  return std::nullopt;
}

RefMap RefMap::create() {
  RefMap map;
  map.take_generation();
  return map;
}

void RefMap::take_generation() { generation_ = REF_GENERATION.fetch_add(1, std::memory_order_seq_cst); }

void RefMap::begin_snapshot() { refs_.clear(); }

void RefMap::add_with_frame(std::string ref_id, std::optional<std::int64_t> backend_node_id, std::string role,
                            std::string name, std::optional<std::size_t> nth, std::optional<std::string> frame_id) {
  refs_.insert_or_assign(std::move(ref_id),
                         RefEntry{backend_node_id, std::move(role), std::move(name), nth, std::move(frame_id)});
}

const RefEntry* RefMap::get(std::string_view ref_id) const {
  auto found = refs_.find(ref_id);
  return found == refs_.end() ? nullptr : &found->second;
}

void RefMap::remove(std::string_view ref_id) {
  if (auto found = refs_.find(ref_id); found != refs_.end()) refs_.erase(found);
}

std::vector<std::pair<std::string, RefEntry>> RefMap::entries_sorted() const {
  std::vector<std::pair<std::string, RefEntry>> entries(refs_.begin(), refs_.end());
  std::ranges::stable_sort(entries, {}, [](const auto& entry) { return ref_sort_key(entry.first); });
  return entries;
}

std::set<std::string> RefMap::ref_ids() const {
  std::set<std::string> ids;
  for (const auto& [id, entry] : refs_) ids.insert(id);
  return ids;
}

void RefMap::drop_page_documents(std::string_view page_session_id) {
  std::erase_if(documents_, [&](const auto& item) { return item.first.first == page_session_id; });
}

bool RefMap::observe_document(std::string_view page_session_id, const std::optional<std::string>& frame_id,
                              std::string_view serving_session_id, const std::optional<std::string>& loader_id) {
  page_ = std::string(page_session_id);
  DocumentKey key = key_of(page_session_id, frame_id);
  if (!loader_id || loader_id->empty()) {
    if (frame_id) documents_.erase(key);
    else drop_page_documents(page_session_id);
    return false;
  }
  if (auto found = documents_.find(key); found != documents_.end() &&
                                         found->second.session_id == serving_session_id &&
                                         found->second.loader_id == *loader_id)
    return true;
  if (!frame_id) drop_page_documents(page_session_id);
  documents_.insert_or_assign(std::move(key), DocumentRefs{std::string(serving_session_id), *loader_id, {}});
  return true;
}

const std::string* RefMap::durable_ref(std::string_view page_session_id, const std::optional<std::string>& frame_id,
                                       std::int64_t backend_node_id) const {
  auto document = documents_.find(key_of(page_session_id, frame_id));
  if (document == documents_.end()) return nullptr;
  auto node = document->second.node_refs.find(backend_node_id);
  return node == document->second.node_refs.end() ? nullptr : &node->second;
}

void RefMap::remember_durable_ref(std::string_view page_session_id, const std::optional<std::string>& frame_id,
                                  std::int64_t backend_node_id, std::string ref_id) {
  auto document = documents_.find(key_of(page_session_id, frame_id));
  if (document == documents_.end()) return;
  document->second.node_refs.insert_or_assign(backend_node_id, std::move(ref_id));
}

void RefMap::invalidate_page(std::string_view page_session_id) {
  take_generation();
  forget_page(page_session_id);
  refs_.clear();
}

void RefMap::expire_active_refs() {
  take_generation();
  refs_.clear();
}

void RefMap::invalidate_all_documents() {
  take_generation();
  documents_.clear();
  set_aside_.clear();
  refs_.clear();
}

void RefMap::document_committed(std::string_view page_session_id, std::string_view loader_id) {
  auto main = documents_.find(key_of(page_session_id, std::nullopt));
  if (main != documents_.end() && main->second.loader_id == loader_id) return;
  forget_page(page_session_id);
  if (page_ == page_session_id && !refs_.empty()) {
    take_generation();
    refs_.clear();
  }
}

void RefMap::set_aside() {
  if (page_ && !refs_.empty()) set_aside_.insert_or_assign(*page_, SetAside{std::move(refs_), generation_});
  refs_.clear();
  page_.reset();
  take_generation();
}

void RefMap::show_page(std::string_view page_session_id) {
  if (page_ == page_session_id) return;
  const bool other_page = page_.has_value();
  if (other_page) {
    if (!refs_.empty()) set_aside_.insert_or_assign(*page_, SetAside{std::move(refs_), generation_});
    refs_.clear();
  }
  page_ = std::string(page_session_id);
  auto kept = set_aside_.find(page_session_id);
  if (kept == set_aside_.end()) {
    if (other_page) take_generation();
    return;
  }
  refs_ = std::move(kept->second.refs);
  generation_ = kept->second.generation;
  set_aside_.erase(kept);
}

void RefMap::forget_page(std::string_view page_session_id) {
  drop_page_documents(page_session_id);
  if (auto kept = set_aside_.find(page_session_id); kept != set_aside_.end()) set_aside_.erase(kept);
}

}  // namespace corvane::snapshot
