#pragma once
// The read command's strategy: a page, its markdown twin, its llms.txt entry
// or its HTML converted; or the site's llms.txt index or llms-full.txt; or
// the active tab's HTML. Results are {content, contentType, finalUrl, source,
// status, truncated, url}.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/read/fetch.hpp"
#include "cli/src/read/read_options.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::read {

// Reads `url_text` over HTTP (see the strategy chain in read_strategy.cpp).
// `client_setup` may adjust the client before the first request.
boost::asio::awaitable<Result<json::Json>> run_read(const ReadOptions& options, std::string_view url_text,
                                                    std::function<void(ReaderClient&)> client_setup = {});

// The active tab's HTML as a read result.
json::Json read_json_from_active_html(std::string_view page_url, std::string_view html, const ReadOptions& options);

// The parts of the chain, named for their tests.
std::string content_type_base(std::string_view content_type);
bool is_markdown_content_type(std::string_view content_type);
bool is_markdown_like_content_type(std::string_view content_type);
bool is_plain_text_content_type(std::string_view content_type);
bool is_html_content_type(std::string_view content_type);
std::vector<url::Url> llms_file_candidates(const url::Url& url, std::string_view file_name);
std::optional<url::Url> markdown_fallback_url(const url::Url& url);
bool should_try_md(const ReadOptions& options);
std::string expected_markdown_error(std::string_view content_type);

}  // namespace corvane::read
