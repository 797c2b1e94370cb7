/*
 * Finds a readable form of a page and returns it as JSON with the response's details. run_read
 * checks the URL and builds the client, then either fetches one of the site's llms files or walks
 * a chain: the page itself, its ".md" twin, the page that llms.txt links for it, and last the
 * first response in whatever form it came. Content carries the text and the word for the step that
 * gave it. Bodies are moved along the way, so a ReadFetch has no usable body once its content is
 * taken.
 */
#include "cli/src/read/read_strategy.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/src/read/llms.hpp"
#include "cli/src/read/markdownish.hpp"
#include "cli/src/read/sections.hpp"
#include "cli/src/read/url_policy.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::read {
namespace {

using boost::asio::awaitable;
using json::Json;

struct Content {
  std::string text;
  std::string word;  // the strategy word of `source`
};

// HTML is refused here, so a site that answers unknown paths with a 200 HTML page does not pass
// for having a markdown twin.
bool markdown_fallback_content_type_is_usable(std::string_view content_type, const ReadOptions& options) {
  if (options.require_md) return is_markdown_content_type(content_type);
  return is_markdown_like_content_type(content_type) || is_plain_text_content_type(content_type);
}

// Decides whether the chain can stop at the first response. Plain text does not count yet: the
// chain accepts it after the twin has been tried.
bool direct_primary_response_is_usable(const ReadFetch& fetch, const ReadOptions& options) {
  if (options.raw || is_markdown_content_type(fetch.content_type)) return true;
  if (options.require_md) return false;
  return is_markdown_like_content_type(fetch.content_type);
}

// The response's content by its type; takes the body.
Result<Content> content_from_fetch(ReadFetch& fetch, const ReadOptions& options) {
  // Checked before raw, so require_md holds in raw mode too.
  if (options.require_md && !is_markdown_content_type(fetch.content_type))
    return fail(expected_markdown_error(fetch.content_type));
  if (options.raw) return Content{std::move(fetch.body), "raw"};
  if (is_markdown_like_content_type(fetch.content_type)) return Content{std::move(fetch.body), "accept-markdown"};
  if (is_html_content_type(fetch.content_type)) {
    Content content{html_to_markdownish(fetch.body), "html-fallback"};
    std::string().swap(fetch.body);
    return content;
  }
  if (is_plain_text_content_type(fetch.content_type)) return Content{std::move(fetch.body), "text"};
  return Content{std::move(fetch.body), "raw"};
}

// The outline or filter step; `source` names the text on the outline's "Source:" line.
void shorten(Content& content, std::string_view source, const ReadOptions& options) {
  // The outline takes the filter itself, so the filter is not run separately. The suffix extends
  // the step's word: "text" becomes "text-outline" or "text-filtered".
  if (options.outline) {
    content.text = format_page_outline(content.text, source, options.filter);
    content.word = fmt::format("{}-outline", content.word);
  } else if (options.filter) {
    content.text = filter_page_sections(content.text, *options.filter);
    content.word = fmt::format("{}-filtered", content.word);
  }
}

Json read_json(const url::Url& requested, ReadFetch fetch, Content content) {
  Json out = Json::object();
  out["content"] = std::move(content.text);
  out["contentType"] = std::move(fetch.content_type);
  out["finalUrl"] = std::move(fetch.final_url);
  out["source"] = std::move(content.word);
  out["status"] = fetch.status;
  out["truncated"] = fetch.truncated;
  out["url"] = url::serialize(requested);
  return out;
}

Json read_json_from_content(const url::Url& requested, ReadFetch fetch, Content content, const ReadOptions& options) {
  // Must run before the fetch is moved away, since it reads final_url.
  shorten(content, fetch.final_url, options);
  return read_json(requested, std::move(fetch), std::move(content));
}

// The first candidate that answers 2xx with something other than HTML.
awaitable<Result<ReadFetch>> fetch_first_llms_file(const ReaderClient& client, const url::Url& url,
                                                   std::string_view file_name, const ReadOptions& options) {
  std::uint16_t last_status = 0;
  const auto candidates = llms_file_candidates(url, file_name);
  for (const auto& candidate : candidates) {
    auto fetching = fetch_read_url(client, candidate, options);
    auto fetched = co_await std::move(fetching);
    // A failed request ends the search, whereas an HTTP error status or an HTML page moves on to
    // the next candidate.
    if (!fetched) co_return fail(fmt::format("Read request failed: {}", fetched.error()));
    if (fetched->success && !is_html_content_type(fetched->content_type)) {
      // The first successful non-HTML file decides: a wrong type under require_md is an error, and
      // directories further up are not tried.
      if (options.require_md && !is_markdown_content_type(fetched->content_type))
        co_return fail(expected_markdown_error(fetched->content_type));
      co_return std::move(*fetched);
    }
    last_status = fetched->status;
  }
  co_return fail(fmt::format("{} failed with HTTP {}", file_name, last_status));
}

struct Linked {
  ReadFetch fetch;
  Content content;
};

// The page the site's llms.txt names for `url`; any miss is none.
awaitable<std::optional<Linked>> try_llms_link(const ReaderClient& client, const url::Url& url,
                                               const ReadOptions& options) {
  std::optional<ReadFetch> llms;
  url::Url llms_url;
  auto candidates = llms_file_candidates(url, "llms.txt");
  for (auto& candidate : candidates) {
    auto fetching = fetch_read_url(client, candidate, options);
    auto fetched = co_await std::move(fetching);
    // Failures are skipped here, because this step is optional and the chain can still fall back
    // on the first response.
    if (!fetched || !fetched->success || is_html_content_type(fetched->content_type)) continue;
    llms = std::move(*fetched);
    llms_url = std::move(candidate);
    break;
  }
  if (!llms) co_return std::nullopt;
  // Only the first llms file found is searched; when it has no link for the page, those of
  // directories further up are not read.
  auto link = find_llms_link_for_target(llms->body, llms_url, url);
  if (!link) co_return std::nullopt;
  auto fetching = fetch_read_url(client, link->url, options);
  auto page = co_await std::move(fetching);
  if (!page || !page->success) co_return std::nullopt;
  if (options.require_md && !is_markdown_content_type(page->content_type)) co_return std::nullopt;
  Content content;
  content.word = "llms-link";
  if (is_html_content_type(page->content_type)) {
    content.text = html_to_markdownish(page->body);
    std::string().swap(page->body);
  } else {
    content.text = std::move(page->body);
  }
  co_return Linked{std::move(*page), std::move(content)};
}

awaitable<Result<Json>> run_strategy_chain(const ReaderClient& client, const url::Url& url,
                                           const ReadOptions& options) {
  auto fetching = fetch_read_url(client, url, options);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return fail(fmt::format("Read request failed: {}", fetched.error()));
  ReadFetch primary = std::move(*fetched);
  // Moves primary out, so it may run at most once; each use below returns straight away.
  auto accept_primary = [&]() -> Result<Json> {
    auto content = content_from_fetch(primary, options);
    if (!content) return fail(std::move(content.error()));
    return read_json_from_content(url, std::move(primary), std::move(*content), options);
  };

  if (primary.success && direct_primary_response_is_usable(primary, options)) co_return accept_primary();

  const std::string base = content_type_base(primary.content_type);
  // A successful text/markdown response has returned already, so the type test matters for error
  // responses: one sent as text/markdown gets no twin request.
  if (!options.raw && base != "text/markdown" && should_try_md(options)) {
    if (auto twin = markdown_fallback_url(url)) {
      auto twin_fetching = fetch_read_url(client, *twin, options);
      auto twin_page = co_await std::move(twin_fetching);
      if (twin_page && twin_page->success &&
          markdown_fallback_content_type_is_usable(twin_page->content_type, options)) {
        Content content{std::move(twin_page->body), "path-markdown"};
        co_return read_json_from_content(url, std::move(*twin_page), std::move(content), options);
      }
    }
  }

  // Plain text gives way to a markdown twin but comes before a link from llms.txt.
  if (primary.success && !options.require_md && base == "text/plain") co_return accept_primary();

  if (!options.raw && should_try_md(options)) {
    auto linking = try_llms_link(client, url, options);
    if (auto linked = co_await std::move(linking))
      co_return read_json_from_content(url, std::move(linked->fetch), std::move(linked->content), options);
  }

  // What is left is HTML, which is converted, or another type, returned as it came. Under
  // require_md this gives the expected-markdown error instead.
  if (primary.success) co_return accept_primary();
  co_return fail(fmt::format("Read failed with HTTP {}", primary.status));
}

}  // namespace

std::string content_type_base(std::string_view content_type) {
  return util::ascii_lower(util::trim(content_type.substr(0, content_type.find(';'))));
}

bool is_markdown_content_type(std::string_view content_type) {
  return content_type_base(content_type) == "text/markdown";
}

bool is_markdown_like_content_type(std::string_view content_type) {
  auto base = content_type_base(content_type);
  return base == "text/markdown" || base == "text/x-markdown" || base == "application/markdown";
}

bool is_plain_text_content_type(std::string_view content_type) {
  return content_type_base(content_type) == "text/plain";
}

bool is_html_content_type(std::string_view content_type) {
  auto base = content_type_base(content_type);
  return base == "text/html" || base == "application/xhtml+xml";
}

std::string expected_markdown_error(std::string_view content_type) {
  std::string_view base = util::trim(content_type.substr(0, content_type.find(';')));
  return fmt::format("Expected text/markdown, got {}", base.empty() ? std::string_view("unknown content type") : base);
}

// A caller's own Accept header, in any letter case, turns off both the twin and the llms.txt link,
// so the chain has just the first response to go on.
bool should_try_md(const ReadOptions& options) {
  for (const auto& [name, value] : options.headers)
    if (util::ascii_iequals(name, "accept")) return false;
  return true;
}

// Lists where the file may be, from the page's own path up to the root. For /docs/guide/ and
// llms.txt that is /docs/guide/llms.txt, /docs/llms.txt, /llms.txt. The root is added in every
// case, so the list is never empty.
std::vector<url::Url> llms_file_candidates(const url::Url& url, std::string_view file_name) {
  std::string_view path = url.path;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string> directories;
  for (std::size_t end = path.size(); !path.empty();) {
    directories.push_back(fmt::format("/{}", path.substr(0, end)));
    auto slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  directories.emplace_back();
  std::vector<url::Url> candidates;
  std::vector<std::string> texts;
  for (auto directory : directories) {
    while (directory.ends_with('/')) directory.pop_back();
    url::Url candidate = url;
    candidate.path = fmt::format("{}/{}", directory, file_name);
    candidate.query.reset();
    candidate.fragment.reset();
    std::string text = url::serialize(candidate);
    // A doubled slash yields the same directory twice: /a//b gives both /a/ and /a, which are
    // equal once trailing slashes are trimmed.
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
    texts.push_back(std::move(text));
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// The path /docs/ becomes /docs.md, and / becomes /index.md. The query is kept, as the twin starts
// as a copy of the URL.
std::optional<url::Url> markdown_fallback_url(const url::Url& url) {
  if (url.path.ends_with(".md")) return std::nullopt;
  std::string_view path = url.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  url::Url twin = url;
  twin.path = path.empty() ? std::string("/index.md") : fmt::format("{}.md", path);
  return twin;
}

// The domain check comes before the client is built and any page is fetched. The client lives in
// this coroutine's frame, and the steps below borrow it by reference while they are awaited.
awaitable<Result<Json>> run_read(const ReadOptions& options, std::string_view url_text,
                                 std::function<void(ReaderClient&)> client_setup) {
  auto url = normalize_url(url_text);
  if (!url) co_return fail(std::move(url.error()));
  if (auto allowed = check_allowed_url_for_options(*url, options); !allowed) co_return fail(std::move(allowed.error()));
  auto made = make_reader_client(*url, options);
  if (!made) co_return fail(std::move(made.error()));
  ReaderClient client = std::move(*made);
  if (client_setup) client_setup(client);

  if (options.llms) {
    const bool index = *options.llms == LlmsMode::Index;
    auto fetching = fetch_first_llms_file(client, *url, index ? "llms.txt" : "llms-full.txt", options);
    auto file = co_await std::move(fetching);
    if (!file) co_return fail(std::move(file.error()));
    Content content;
    if (index) {
      auto built = format_llms_index(file->body, file->final_url, options.filter);
      if (!built) co_return fail(std::move(built.error()));
      content = Content{std::move(*built), "llms-index"};
    } else if (options.filter) {
      content = Content{filter_markdown_sections(file->body, *options.filter, "No matching llms-full.txt sections"),
                        "llms-full"};
    } else {
      content = Content{std::move(file->body), "llms-full"};
    }
    // Goes straight to read_json because the filter has been applied above; shorten would run it
    // again and add a suffix. The outline option has no effect in this mode.
    co_return read_json(*url, std::move(*file), std::move(content));
  }
  auto chain = run_strategy_chain(client, *url, options);
  co_return co_await std::move(chain);
}

// Works on HTML already at hand, without a request: the result has no status member, and page_url
// serves as both url and finalUrl. Here raw, outline and filter count, while require_md is not
// consulted.
Json read_json_from_active_html(std::string_view page_url, std::string_view html, const ReadOptions& options) {
  Content content = options.raw ? Content{std::string(html), "active-tab-raw"}
                                : Content{html_to_markdownish(html), "active-tab-html"};
  shorten(content, page_url, options);
  Json out = Json::object();
  out["content"] = std::move(content.text);
  out["contentType"] = "text/html";
  out["finalUrl"] = page_url;
  out["source"] = std::move(content.word);
  out["truncated"] = false;
  out["url"] = page_url;
  return out;
}

}  // namespace corvane::read
