#pragma once
// Web storage of a page's top document: one script per operation, run in the
// page with keys and values spliced in as JSON string literals.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::storage {

using json::Json;

// Evaluates `script` by value, promises not awaited: its value (null when it
// has none), "Storage error: {}" with what the page threw, or the
// client's message.
boost::asio::awaitable<Result<Json>> eval_simple(cdp::CdpClient& client, std::string session_id, std::string script);

// `type` "session" picks sessionStorage, anything else localStorage.
// One key's value (null when unset).
boost::asio::awaitable<Result<Json>> storage_get(cdp::CdpClient& client, std::string session_id,
                                                 std::string type, std::string key);
// Every key of the area as an object.
boost::asio::awaitable<Result<Json>> storage_get_all(cdp::CdpClient& client, std::string session_id,
                                                     std::string type);
boost::asio::awaitable<Result<Json>> storage_set(cdp::CdpClient& client, std::string session_id,
                                                 std::string type, std::string key,
                                                 std::string value);
boost::asio::awaitable<Result<Json>> storage_clear(cdp::CdpClient& client, std::string session_id,
                                                   std::string type);

}  // namespace corvane::storage
