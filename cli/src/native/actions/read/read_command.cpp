/*
 * Reads a given URL over HTTP, or the active tab when none is given, and hides credentials from
 * results meant for display. The options are settled first and the session's allowed domains added
 * to them, so the same limits reach whichever way of reading is taken. For the active tab the
 * page's URL is checked before its content is fetched.
 */
#include "cli/src/native/actions/read/read_command.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/native/actions/page/content.hpp"
#include "cli/src/read/read_strategy.hpp"
#include "cli/src/read/url_policy.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

awaitable<Result<Json>> handle_read(DaemonState& state, const Json& command) {
  auto options = read::options_from_command(command);
  if (!options) co_return fail(std::move(options.error()));
  auto listing = current_allowed_domains(state);
  auto session_domains = co_await std::move(listing);
  // Added as a set of its own instead of being merged with the command's domains. An empty list
  // means the session sets no limit, so no set is added for it.
  if (!session_domains.empty()) options->extra_domain_sets.push_back(std::move(session_domains));

  if (const std::string* url = json::text_member(command, "url")) {
    auto reading = read::run_read(*options, *url);
    co_return co_await std::move(reading);
  }

  auto asking = handle_url(state);
  auto located = co_await std::move(asking);
  if (!located) co_return fail(std::move(located.error()));
  const std::string* page_url = json::text_member(*located, "url");
  if (!page_url || page_url->empty()) co_return fail("Active tab has no URL");
  // The tab may have reached this address by other means than a read, so the domain limits are
  // applied to it here, before its HTML is taken.
  if (auto allowed = read::check_allowed_active_url_for_options(*page_url, *options); !allowed)
    co_return fail(std::move(allowed.error()));

  // The open page's HTML is enough unless `llms` or `requireMd` is set; those go to the HTTP read
  // below, with the tab's URL.
  if (!options->llms && !options->require_md) {
    auto reading = handle_content(state);
    auto content = co_await std::move(reading);
    if (!content) co_return fail(std::move(content.error()));
    const std::string* html = json::text_member(*content, "html");
    if (!html) co_return fail("Active tab content is unavailable");
    const std::string* origin = json::text_member(*content, "origin");
    // The origin reported with the content is preferred, and the URL asked for earlier is the
    // fallback when it is missing or empty.
    const std::string& shown_url = origin && !origin->empty() ? *origin : *page_url;
    co_return read::read_json_from_active_html(shown_url, *html, *options);
  }
  auto reading = read::run_read(*options, *page_url);
  co_return co_await std::move(reading);
}

// Works in two passes: the URL fields are stripped and what was cut from them is remembered, then
// those same strings are removed from the content. Values that aren't objects are left alone.
void hide_read_user_info(Json& value) {
  if (!value.is_object()) return;
  std::vector<std::string> user_infos;  // "user:password@" as the URLs carry it
  for (const char* key : {"url", "finalUrl"}) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) continue;
    std::string text = found->get<std::string>();
    std::string bare = read::without_user_info(text);
    if (bare == text) continue;
    auto authority = text.find("://");
    authority = authority == std::string::npos ? 0 : authority + 3;
    user_infos.push_back(text.substr(authority, text.size() - bare.size()));
    *found = std::move(bare);
  }
  auto content = value.find("content");
  if (user_infos.empty() || content == value.end() || !content->is_string()) return;
  std::string& text = content->get_ref<std::string&>();
  for (const auto& user_info : user_infos) {
    const std::string marked = "//" + user_info;
    // Only occurrences right after "//" are cut, so the same text elsewhere in the content stays.
    // The slashes are kept and the search goes on behind them.
    for (auto at = text.find(marked); at != std::string::npos; at = text.find(marked, at + 2))
      text.erase(at + 2, user_info.size());
  }
}

}  // namespace corvane::actions
