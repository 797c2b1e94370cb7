// The page registry: tab ids, labels, the active page and the bound tab.

#include "cli/src/native/browser/browser_manager.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/tab_binding/tab_binding.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::browser {

// The runtime is kept as a pointer and not owned, so it must outlive the manager.
BrowserManager::BrowserManager(runtime::Runtime& runtime, std::string ws_url,
                               std::shared_ptr<cdp::CdpClient> client)
    : ws_url(std::move(ws_url)), client(std::move(client)), runtime_(&runtime) {}

BrowserManager::BrowserManager(BrowserManager&&) noexcept = default;
BrowserManager& BrowserManager::operator=(BrowserManager&&) noexcept = default;
BrowserManager::~BrowserManager() = default;

std::optional<Clock::duration> remaining_until(Clock::time_point deadline) {
  const auto now = Clock::now();
  // Exactly at the deadline the result is a zero duration; nothing is returned only once it has
  // passed.
  if (now > deadline) return std::nullopt;
  return deadline - now;
}

std::vector<std::string> BrowserManager::page_session_ids() const {
  std::vector<std::string> ids;
  ids.reserve(pages.size());
  for (const auto& page : pages) ids.push_back(page.session_id);
  return ids;
}

// Guards the lookups of the active page. Once a pinned tab is gone, active_index may already point
// at a neighbour, and without this check a command would act on that page unasked.
Result<void> BrowserManager::check_bound() const {
  if (!bound_tab_gone) return {};
  const std::string last_url =
      bound_tab_gone->last_url.empty() ? "" : fmt::format(", last url {}", bound_tab_gone->last_url);
  return fail(fmt::format(
      "{} bound tab is gone (target {}{}). Run `corvane tab new <url>` to bind a new tab, or `corvane tab "
      "list` to pick an existing one",
      "tab_gone:", bound_tab_gone->target_id, last_url));
}

Result<std::string> BrowserManager::active_target_id() const {
  if (auto bound = check_bound(); !bound) return fail(bound.error());
  // active_index is 0 when there are no pages, so this range test is what detects an empty
  // registry.
  if (active_index >= pages.size()) return fail("No active page");
  return pages[active_index].target_id;
}

Result<std::string> BrowserManager::active_session_id() const {
  if (auto bound = check_bound(); !bound) return fail(bound.error());
  if (active_index >= pages.size()) return fail("No active page");
  return pages[active_index].session_id;
}

// Binds whatever page active_index points at and clears both records of a lost tab, so callers
// must set active_index first. With no page there, the binding ends up empty.
void BrowserManager::bind_active_target() {
  closed_active_tab.reset();
  bound_target_id.reset();
  if (active_index < pages.size()) bound_target_id = pages[active_index].target_id;
  bound_tab_gone.reset();
}

void BrowserManager::set_pin_tab(bool on) {
  pin_tab = on;
  if (on) {
    bind_active_target();
  } else {
    // Only the record of the lost tab goes; the bound target stays as it is.
    bound_tab_gone.reset();
  }
}

// A match becomes active and bound together. Without one, active_index stays where it was, and
// only a pinned manager records the loss, which then makes the active lookups fail.
bool BrowserManager::restore_target_binding(std::string_view target_id, std::string_view url) {
  auto found = std::ranges::find(pages, target_id, &PageInfo::target_id);
  if (found != pages.end()) {
    active_index = static_cast<std::size_t>(found - pages.begin());
    bound_target_id = std::string(target_id);
    bound_tab_gone.reset();
    return true;
  }
  bound_target_id.reset();
  if (pin_tab) bound_tab_gone = BoundTabGone{std::string(target_id), tab_binding::sanitize_url(url)};
  return false;
}

// Refreshes a known page only: an unknown target is not added, and the page's label, tab id and
// session id stay.
bool BrowserManager::update_page_target_info(const cdp::TargetInfo& info) {
  auto found = std::ranges::find(pages, info.targetId, &PageInfo::target_id);
  if (found == pages.end()) return false;
  found->url = info.url;
  found->title = info.title;
  found->target_type = info.type;
  return true;
}

// The new page always becomes active and bound, which also ends the state of a lost tab.
void BrowserManager::add_page(PageInfo page) {
  pages.push_back(std::move(page));
  active_index = pages.size() - 1;
  bind_active_target();
}

void BrowserManager::add_page_with_activation(PageInfo page, bool activate) {
  // A page that merely turned up must not be bound while the pinned tab is gone, since binding
  // would clear that state without the user having picked a tab. It is listed, and active_index
  // stays.
  if (!activate && pin_tab && bound_tab_gone) {
    pages.push_back(std::move(page));
    return;
  }
  const bool was_empty = pages.empty();
  pages.push_back(std::move(page));
  const std::size_t position = pages.size() - 1;
  if (activate) {
    active_index = position;
  } else if (was_empty) {
    // The first page becomes active even when activation was not asked for.
    active_index = 0;
  }
  // Binding follows only if the new page became the active one: with active_index 1 and a page
  // added at position 3 without activation, the old binding stays.
  if (active_index == position) bind_active_target();
}

bool BrowserManager::register_discovered_page(std::string target_id, std::string session_id, std::string url,
                                              std::string title, std::string target_type,
                                              std::string_view opener_id) {
  auto found = std::ranges::find(pages, target_id, &PageInfo::target_id);
  // A repeated announcement only refreshes the page. The passed session id is ignored and no tab
  // id is used up.
  if (found != pages.end()) {
    found->url = std::move(url);
    found->title = std::move(title);
    found->target_type = std::move(target_type);
    return false;
  }
  // Worked out before the page is appended, while active_index still points at the possible
  // opener. The empty test keeps a page without an opener from matching.
  const bool opened_by_active =
      !opener_id.empty() && active_index < pages.size() && pages[active_index].target_id == opener_id;
  PageInfo page{std::move(target_id), std::move(session_id), std::move(url), std::move(title),
                std::move(target_type), std::nullopt, next_tab_id++};
  // An unpinned manager follows a page opened by its active one; a pinned manager stays on its
  // tab.
  add_page_with_activation(std::move(page), !pin_tab && opened_by_active);
  return true;
}

void BrowserManager::remove_page_by_target_id(std::string_view target_id) {
  auto found = std::ranges::find(pages, target_id, &PageInfo::target_id);
  if (found == pages.end()) return;
  const auto position = static_cast<std::size_t>(found - pages.begin());
  // Moved out before the erase, because the binding step at the end still needs the page's id and
  // URL.
  PageInfo removed = std::move(*found);
  pages.erase(found);
  if (pages.empty()) {
    active_index = 0;
  } else if (position < active_index) {
    // Pages behind the removed one move down: with active_index 3 and position 1 removed, the same
    // page is now at 2. If the active page itself goes, the index stays and names the page that
    // followed, or is cut back to the last one.
    --active_index;
  } else if (active_index >= pages.size()) {
    active_index = pages.size() - 1;
  }
  handle_bound_target_removed(removed.target_id, removed.url);
}

void BrowserManager::remove_vanished_page(std::string_view target_id) {
  auto found = std::ranges::find(pages, target_id, &PageInfo::target_id);
  if (found == pages.end()) return;
  // Taken together with the tab id before the removal, which invalidates the iterator and can
  // shift active_index.
  const bool was_active = static_cast<std::size_t>(found - pages.begin()) == active_index;
  const std::uint32_t tab_id = found->tab_id;
  remove_page_by_target_id(target_id);
  // Kept only when the removal left no record of a lost pinned tab, so one loss is not noted in
  // both places.
  if (was_active && !bound_tab_gone) closed_active_tab = tab_id;
}

void BrowserManager::handle_bound_target_removed(std::string_view target_id, std::string_view url) {
  // An empty binding equals no id, so nothing happens when no tab is bound.
  if (bound_target_id != target_id) return;
  bound_target_id.reset();
  // Unpinned, the binding is simply dropped and the neighbour at active_index serves as the active
  // page.
  if (pin_tab) bound_tab_gone = BoundTabGone{std::string(target_id), tab_binding::sanitize_url(url)};
}

bool BrowserManager::has_label(std::string_view label) const {
  // A page without a label never matches, not even an empty text.
  return std::ranges::any_of(pages, [&](const PageInfo& page) { return page.label == label; });
}

// While the bound tab is gone no entry is marked active, even though active_index still points at
// a page; this agrees with what check_bound refuses.
Json BrowserManager::tab_list() const {
  Json list = Json::array();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageInfo& page = pages[i];
    list.push_back({{"tabId", format_tab_id(page.tab_id)},
                    {"targetId", page.target_id},
                    {"label", page.label ? Json(*page.label) : Json(nullptr)},
                    {"title", page.title},
                    {"url", page.url},
                    {"type", page.target_type},
                    {"active", i == active_index && !bound_tab_gone}});
  }
  return list;
}

// Turns a reference into a position in pages, which holds only until a page is removed.
Result<std::size_t> BrowserManager::resolve_tab_ref(const TabRef& ref) const {
  auto index_of = [&](auto predicate) -> std::optional<std::size_t> {
    auto found = std::ranges::find_if(pages, predicate);
    if (found == pages.end()) return std::nullopt;
    return static_cast<std::size_t>(found - pages.begin());
  };
  auto by_target_id = [&](std::string_view text) {
    // Target ids match in either case, while labels are compared exactly.
    return index_of([&](const PageInfo& page) { return util::ascii_iequals(page.target_id, text); });
  };

  if (const auto* tab = std::get_if<TabRef::TabId>(&ref.value)) {
    if (auto i = index_of([&](const PageInfo& page) { return page.tab_id == tab->number; })) return *i;
    return fail(fmt::format("Tab {} not found; run `corvane tab` to list open tabs", format_tab_id(tab->number)));
  }
  if (const auto* label = std::get_if<TabRef::Label>(&ref.value)) {
    if (auto i = index_of([&](const PageInfo& page) { return page.label == label->text; })) return *i;
    // A real label wins; only when none matches is text shaped like a target id tried as one.
    if (looks_like_target_id(label->text)) {
      if (auto i = by_target_id(label->text)) return *i;
    }
    return fail(fmt::format("No tab with label `{}`; run `corvane tab` to list open tabs", label->text));
  }
  // std::get throws on any other alternative, so the two branches above must have returned for
  // theirs.
  const auto& target = std::get<TabRef::TargetId>(ref.value);
  if (auto i = by_target_id(target.text)) return *i;
  return fail(fmt::format(
      "No tab with target id `{}`; run `corvane tab list --json` to list open tabs with their target ids",
      target.text));
}

std::string BrowserManager::chrome_host_port() const {
  std::string_view rest = ws_url;
  if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with("wss://")) {
    rest.remove_prefix(6);
  }
  return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace corvane::browser
