#include "cli/src/native/cookies/cookies.hpp"

#include "cli/src/native/cdp/client.hpp"

namespace corvane::cookies {

using boost::asio::awaitable;

awaitable<Result<std::vector<Cookie>>> get_cookies(cdp::CdpClient& client, std::string session_id,
                                                   std::vector<std::string> urls) {
  Json params = Json::object();
  if (!urls.empty()) params["urls"] = std::move(urls);
  auto op = client.send_command("Network.getCookies", std::move(params), std::move(session_id));
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return cookies_from_reply(*reply);
}

awaitable<Result<void>> set_cookies(cdp::CdpClient& client, std::string session_id, std::vector<Json> cookies,
                                    std::optional<std::string> default_url) {
  if (default_url)
    for (Json& cookie : cookies)
      if (cookie.is_object() && !cookie.contains("url") && !cookie.contains("domain")) cookie["url"] = *default_url;
  Json params{{"cookies", std::move(cookies)}};
  auto op = client.send_command("Network.setCookies", std::move(params), std::move(session_id));
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

}  // namespace corvane::cookies
