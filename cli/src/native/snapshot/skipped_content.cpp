/*
 * Runs a page script through the browser's DevTools protocol and later undoes what it did. The
 * object id the first function returns must go to the second with the same session, which calls
 * that object as a function and releases it.
 */
#include "cli/src/native/snapshot/skipped_content.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/snapshot/may_author_set.js.hpp"
#include "cli/src/native/snapshot/skipped_content.js.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::snapshot {

using boost::asio::awaitable;
using json::Json;

awaitable<std::optional<std::string>> show_skipped_content(std::shared_ptr<cdp::CdpClient> client,
                                                           std::string session_id) {
  // The second script is passed as the argument of the first. With returnByValue off, the result
  // stays in the page as a remote object that can be called later.
  Json params{{"expression", fmt::format("({})({})", page_js::skipped_content, page_js::may_author_set)},
              {"returnByValue", false},
              {"silent", true}};
  auto op = client->send_command("Runtime.evaluate", std::move(params), std::move(session_id));
  auto answer = co_await std::move(op);
  // A failed command, an exception in the script and, below, a result without an object id all
  // give nothing.
  if (!answer || answer->contains("exceptionDetails")) co_return std::nullopt;
  const Json::json_pointer at("/result/objectId");
  if (!answer->contains(at) || !answer->at(at).is_string()) co_return std::nullopt;
  co_return answer->at(at).get<std::string>();
}

awaitable<void> hide_skipped_content(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                     std::string restore_object_id) {
  // The protocol binds `this` to the object named by objectId, so the body calls the kept function
  // itself.
  Json call{{"objectId", restore_object_id}, {"functionDeclaration", "function () { this(); }"}, {"silent", true}};
  auto calling = client->send_command("Runtime.callFunctionOn", std::move(call), session_id);
  // The id and session are moved from here, so this command must be built after the call that
  // copies them. Neither answer is looked at.
  auto releasing = client->send_command("Runtime.releaseObject", Json{{"objectId", std::move(restore_object_id)}},
                                        std::move(session_id));
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (std::move(calling) && std::move(releasing));
}

}  // namespace corvane::snapshot
