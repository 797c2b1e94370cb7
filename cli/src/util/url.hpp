#pragma once
// URLs as browsers read and write them (the WHATWG rules): special schemes,
// default ports left out, "/" for an empty special path, lower-cased and
// IDNA-encoded hosts, percent-encoding by component.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/src/util/result.hpp"

namespace corvane::url {

// A parsed absolute URL. Components are held in their serialized, encoded form.
struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // absent without an authority; IPv6 in brackets
  std::optional<std::uint16_t> port;  // never the scheme's default port
  std::string path;                   // "/a/b", or the opaque path of "about:blank"
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"
  bool opaque_path = false;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Parses an absolute URL; relative references and invalid hosts or ports fail.
Result<Url> parse(std::string_view input);
// Resolves a reference against an absolute base URL, as a link's target is:
// an absolute URL stands alone; "//host/p", "/p", "p", "../p", "?q", "#f" and
// "" take what they lack from the base.
Result<Url> resolve(const Url& base, std::string_view reference);
std::string serialize(const Url& url);
// "scheme://host[:port]" for http, https, ws, wss and ftp; "null" otherwise.
std::string origin(const Url& url);

bool is_special(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host and port setters: refused where a browser's URL object refuses them
// (opaque paths, file URLs for the port, hosts that do not parse).
Result<void> set_host(Url& url, std::string_view host);
Result<void> set_port(Url& url, std::uint16_t port);

// application/x-www-form-urlencoded: "a=1&b=x+y" into pairs and back.
FormPairs parse_form(std::string_view query);
std::string form_encode(std::string_view text);
// Appends pairs to the URL's query, keeping the query it already has.
void append_form_pairs(Url& url, const FormPairs& pairs);

// "::1" gives "[::1]"; bracketed hosts and other hosts stay as they are.
std::string bracket_ipv6(std::string_view host);
// The URL with its host and port replaced; a text that does not parse is
// returned unchanged.
std::string rewrite_ws_host(std::string_view ws_url, std::string_view host, std::uint16_t port);
// The URL carrying the form pairs of `query` after its own query. An absent or
// empty query changes nothing; a text that does not parse gets "?query" or
// "&query" appended as text.
std::string append_query(std::string_view url, std::optional<std::string_view> query);

}  // namespace corvane::url
