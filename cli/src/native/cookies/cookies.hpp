#pragma once
// The browser's cookies through the DevTools protocol: reading them for a
// page session and setting them from cookie parameter objects.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cookies/cookie.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::cookies {

// "Network.getCookies" on the session, restricted to `urls` when it holds
// any; the cookies that read (see `cookies_from_reply`), or the client's
// message.
boost::asio::awaitable<Result<std::vector<Cookie>>> get_cookies(cdp::CdpClient& client, std::string session_id,
                                                                std::vector<std::string> urls);

// "Network.setCookies" with `cookies` as given, except that an object with
// neither `url` nor `domain` gets `url` set to `default_url` when there is
// one. The client's message (the browser's refusal included) on failure.
boost::asio::awaitable<Result<void>> set_cookies(cdp::CdpClient& client, std::string session_id,
                                                 std::vector<Json> cookies, std::optional<std::string> default_url);

}  // namespace corvane::cookies
