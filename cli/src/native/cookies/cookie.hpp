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

// A partitioned cookie's key: the site of the top-level page it belongs
// under and whether it was set beneath a cross-site ancestor frame.
struct PartitionKey {
  std::string topLevelSite;
  bool hasCrossSiteAncestor = false;
  friend bool operator==(const PartitionKey&, const PartitionKey&) = default;
};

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
  // None when the cookie is not partitioned. Not one of the record's
  // members, so that the array form keeps its ten: `read_partition_key`
  // reads it.
  std::optional<PartitionKey> partitionKey;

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
// `sameSite` or `partitionKey`): what responses show. A partition key is the
// browser's object, {"hasCrossSiteAncestor", "topLevelSite"}.
Json cookie_to_json(const Cookie& cookie);
// The same object as "Network.setCookies" takes it.
Json cookie_param(const Cookie& cookie);
// The members as a state file holds them, in field order: a partition key as
// Playwright writes it, `partitionKey` the top-level site's text and
// `_crHasCrossSiteAncestor` the bit, after `sameSite`.
nlohmann::ordered_json cookie_to_ordered(const Cookie& cookie);
// The state file's members as a generic object (keys sorted).
Json cookie_to_state_json(const Cookie& cookie);

// The partition key of a cookie object (a protocol reply's or a state
// file's) read into `cookie`. `partitionKey` may be the top-level site's text
// with `_crHasCrossSiteAncestor` beside it (the form state files are written
// in, Playwright's) or the browser's object {"topLevelSite",
// "hasCrossSiteAncestor"} (the form state files were written in before). A
// bit that is missing reads as true, as Playwright reads its files; a key
// that is null, missing, or neither form leaves the cookie unpartitioned.
void read_partition_key(const Json& object, Cookie& cookie);

// The `cookies` member of a protocol reply: its objects that read as
// cookies, in order. A missing member reads as no cookies; an object that
// does not read is skipped, so one bad cookie costs only itself.
std::vector<Cookie> cookies_from_reply(const Json& reply);

}  // namespace corvane::cookies
