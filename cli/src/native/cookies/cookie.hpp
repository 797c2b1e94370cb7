#pragma once
// Cookie: the engine's one record of a browser cookie, under the protocol's
// member names. It is read from the browser's replies and from state files,
// kept in storage-state documents and handed back to the browser on replay.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cookies {

using json::Json;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  // Absent when the reading found none; written as 0, 0 and false.
  std::optional<double> expires;
  std::optional<std::int64_t> size;
  std::optional<bool> httpOnly;
  std::optional<bool> secure;
  std::optional<bool> session;
  std::optional<std::string> sameSite;  // left out when absent, never null
  // A partitioned cookie's key as the browser reports it ({"topLevelSite",
  // "hasCrossSiteAncestor"}), or as the top-level site's text; left out when
  // the cookie is not partitioned. Not one of the record's members, so that
  // the array form keeps its ten: `read_partition_key` reads it.
  std::optional<Json> partitionKey;

  static constexpr auto json_record() {
    using R = Cookie;
    return json::record("Cookie", json::field("name", &R::name), json::field("value", &R::value),
                        json::field("domain", &R::domain), json::field("path", &R::path),
                        json::field("expires", &R::expires), json::field("size", &R::size),
                        json::field("httpOnly", &R::httpOnly), json::field("secure", &R::secure),
                        json::field("session", &R::session), json::field("sameSite", &R::sameSite));
  }
};

// The generic object of a cookie (keys sorted, every member but an absent
// `sameSite` or `partitionKey`): what responses show.
Json cookie_to_json(const Cookie& cookie);
// The same object as "Network.setCookies" takes it: a partition key given as
// the top-level site's text becomes the protocol's object.
Json cookie_param(const Cookie& cookie);
// The same members in field order, for files written in that order.
nlohmann::ordered_json cookie_to_ordered(const Cookie& cookie);

// The `partitionKey` member of a cookie object read into `cookie` (null or
// missing: none).
void read_partition_key(const Json& object, Cookie& cookie);

// The `cookies` member of a protocol reply: its objects that read as
// cookies, in order. A missing member reads as no cookies; an object that
// does not read is skipped, so one bad cookie costs only itself.
std::vector<Cookie> cookies_from_reply(const Json& reply);

}  // namespace corvane::cookies
