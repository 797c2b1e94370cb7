/*
 * Lists, sets and clears cookies for the session. Listing can use the WebDriver backend, while
 * setting and clearing go through the browser and the active page's session. A set request is
 * first brought to one form, a list of cookie objects, whether it came as a list or as a single
 * cookie spelled out in the command.
 */
#include "cli/src/native/actions/persistence/cookie_commands.hpp"

#include <array>

#include "cli/src/native/cookies/cookies.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// The members copied from a command that describes one cookie itself; any other member of such a
// command is ignored.
constexpr std::array<const char*, 9> kCookieKeys = {"name",     "value",  "domain",   "path", "expires",
                                                    "httpOnly", "secure", "sameSite", "url"};

// A missing `urls`, or one that is not a list, gives an empty result, and items that are not text
// are dropped without an error.
std::vector<std::string> url_texts(const Json& command) {
  std::vector<std::string> urls;
  const Json* given = json::member(command, "urls");
  if (!given || !given->is_array()) return urls;
  for (const Json& item : *given)
    if (item.is_string()) urls.push_back(item.get<std::string>());
  return urls;
}

// The command's `cookies` list, else one cookie from its own keys.
std::vector<Json> cookies_of(const Json& command) {
  const Json* list = json::member(command, "cookies");
  // The list is passed on as given, without filtering by key. An empty list counts as a list, so
  // it yields no cookies and the command's own keys are not tried.
  if (list && list->is_array()) return {list->begin(), list->end()};
  Json cookie = Json::object();
  // A null value is treated as absent, so {"name": "a", "value": "b", "path": null} becomes a
  // cookie with just `name` and `value`.
  for (const char* key : kCookieKeys)
    if (const Json* value = json::member(command, key); value && !value->is_null()) cookie[key] = *value;
  return {std::move(cookie)};
}

}  // namespace

awaitable<Result<Json>> handle_cookies_get(const Json& command, DaemonState& state) {
  // The backend is used when there is no browser; if both exist, the browser answers. The
  // command's `urls` plays no part on this path.
  if (!state.browser && state.webdriver_backend) {
    auto op = state.webdriver_backend->get_cookies();
    auto listed = co_await std::move(op);
    if (!listed) co_return fail(std::move(listed.error()));
    co_return Json{{"cookies", std::move(*listed)}};
  }
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto op = cookies::get_cookies(*state.browser->client, std::move(*session), url_texts(command));
  auto listed = co_await std::move(op);
  if (!listed) co_return fail(std::move(listed.error()));
  Json list = Json::array();
  for (const auto& cookie : *listed) list.push_back(cookies::cookie_to_json(cookie));
  co_return Json{{"cookies", std::move(list)}};
}

awaitable<Result<Json>> handle_cookies_set(const Json& command, DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto reading = state.browser->get_url();
  auto url = co_await std::move(reading);
  // The page's address is offered as a default for the cookies. Failing to read it is not an
  // error: the default stays unset and the cookies are still sent.
  std::optional<std::string> default_url;
  if (url) default_url = std::move(*url);
  auto op = cookies::set_cookies(*state.browser->client, std::move(*session), cookies_of(command),
                                 std::move(default_url));
  if (auto set = co_await std::move(op); !set) co_return fail(std::move(set.error()));
  co_return Json{{"set", true}};
}

awaitable<Result<Json>> handle_cookies_clear(const Json&, DaemonState& state) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  // The page's session carries the command, but the effect covers the browser's cookies and not
  // just those of this page.
  auto op = state.browser->client->send_command_no_params("Network.clearBrowserCookies", std::move(*session));
  if (auto cleared = co_await std::move(op); !cleared) co_return fail(std::move(cleared.error()));
  co_return Json{{"cleared", true}};
}

}  // namespace corvane::actions
