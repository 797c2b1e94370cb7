/*
 * Splits URL text into encoded components, joins them again, and builds reference resolution,
 * origins and query editing on that pair. parse trims the input, takes off scheme, fragment and
 * query, and passes the rest to the authority, host and path helpers, which encode what they
 * store. Since a Url holds encoded text, serialize only has to join the pieces, and resolve can
 * glue base and reference together as text and parse the result. Errors travel up as failed
 * Results.
 */
#include "cli/src/util/url.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/ipv6_address.hpp>
#include <fmt/format.h>
#include <idn2.h>

#include "cli/src/util/text.hpp"

namespace corvane::url {
namespace {

namespace urls = boost::urls;

// Percent-encode sets, written as the bytes that stay as they are.
constexpr bool c0_control(unsigned char c) { return c < 0x20 || c > 0x7E; }
// In these predicates true means that the byte gets escaped.
constexpr bool fragment_set(unsigned char c) {
  return c0_control(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
constexpr bool query_set(unsigned char c) {
  return c0_control(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// A single quote is escaped only under special schemes: the query "a'b" becomes "a%27b" for https
// and stays "a'b" for a scheme such as "foo".
constexpr bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
constexpr bool path_set(unsigned char c) {
  return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// The separators of the authority are escaped here, so that credentials split the same way when
// the serialized URL is parsed again. The range from '[' to '^' also covers the backslash and ']'.
constexpr bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Space is not among the kept bytes; form_encode asks for it to be written as "+".
constexpr urls::grammar::lut_chars kFormKept = [](char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
};

// Percent-encodes the bytes of a set; "%" itself stays, as browsers keep
// escapes that are already there.
template <bool (*Encoded)(unsigned char)>
std::string encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Multi-byte characters are escaped byte by byte: "é", the bytes C3 A9, becomes "%C3%A9".
    if (Encoded(c)) out += fmt::format("%{:02X}", c);
    else out.push_back(char(c));
  }
  return out;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
using util::ascii_lower;

// Gives -1 for anything but a hexadecimal digit, so callers test for a value of at least 0 before
// they use it.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding that keeps malformed escapes as they stand.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so "100%" and "%zz" pass through unchanged, while "%41" gives 4 * 16
    // + 1 = 65, "A". Decoded output is not looked at again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string invalid(std::string_view what, std::string_view input) {
  return fmt::format("Invalid URL ({}): {}", what, input);
}

std::string serialize_ipv6(const urls::ipv6_address& address) {
  auto bytes = address.to_bytes();
  std::array<unsigned, 8> pieces{};
  // Each piece is two bytes, high byte first: 0x20 and 0x01 make 0x2001.
  for (size_t i = 0; i < 8; ++i) pieces[i] = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The comparison is strict and starts from a length of 1, so a lone zero piece stays "0" and
    // the earlier of two equal runs wins.
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own ":", so one more completes the "::".
      // Only a run at the very start has to write both. Pieces 2001, db8, five zeros and 1 give
      // "2001:db8:" + ":" + "1".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_ipv6(std::string_view text, std::string_view input) {
  // Callers come here once they have seen the opening "[", so only the closing one is checked. The
  // address goes through its bytes and back to text, which gives all spellings one form:
  // "[0:0:0:0:0:0:0:1]" becomes "[::1]".
  if (text.size() < 2 || text.back() != ']') return fail(invalid("invalid IPv6 address", input));
  auto address = urls::parse_ipv6_address(text.substr(1, text.size() - 2));
  if (!address) return fail(invalid("invalid IPv6 address", input));
  return serialize_ipv6(*address);
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // Only a bare "0x" gets here from parse_ipv4, which turns empty parts away itself; it counts as
  // zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // The whole part has to be consumed: "018" is read as octal, stops at the 8 and is refused. A
  // number too large for 64 bits fails here too.
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() without a check. "a."
// gives "a" and "". The parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decides whether a host is read as an IPv4 address, from its last label alone and ignoring one
// trailing dot. "a.b.7" therefore goes to parse_ipv4 and fails there, instead of passing as a
// name.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  // A bare "0x" counts as a number as well, which matches ipv4_number reading it as zero.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
  return false;
}

Result<std::string> parse_ipv4(std::string_view host, std::string_view input) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(invalid("invalid IPv4 address", input));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    // ipv4_number would read an empty part as zero, so "1..2" has to be caught before the call.
    auto n = part.empty() ? std::nullopt : ipv4_number(part);
    if (!n) return fail(invalid("invalid IPv4 address", input));
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(invalid("invalid IPv4 address", input));
  std::uint64_t last_limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return fail(invalid("invalid IPv4 address", input));
  std::uint64_t value = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", value >> 24, (value >> 16) & 255, (value >> 8) & 255, value & 255);
}

bool forbidden_host_byte(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}
bool forbidden_domain_byte(unsigned char c) {
  // "%" is refused because the host has been decoded by now: an escape still present was malformed
  // or encoded twice.
  return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

Result<std::string> domain_to_ascii(const std::string& domain, std::string_view input) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return (unsigned char)c < 0x80; });
  // ASCII names are only lower-cased; libidn2 is called just for names with other letters.
  if (ascii) {
    std::string out = domain;
    for (auto& c : out) c = ascii_lower(c);
    return out;
  }
  char* out = nullptr;
  // Each label with non-ASCII letters gets its "xn--" form, so "bücher.example" becomes
  // "xn--bcher-kva.example". Non-transitional processing keeps letters such as "ß" instead of
  // replacing them with "ss".
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) return fail(invalid(idn2_strerror(rc), input));
  // libidn2 allocated the buffer, so the name is copied before idn2_free releases it.
  std::string result(out);
  idn2_free(out);
  return result;
}

// The host parser of special schemes.
Result<std::string> parse_special_host(std::string_view text, std::string_view input) {
  if (!text.empty() && text.front() == '[') return parse_ipv6(text, input);
  auto ascii = domain_to_ascii(percent_decode(text), input);
  if (!ascii) return ascii;
  if (ascii->empty()) return fail(invalid("empty host", input));
  for (unsigned char c : *ascii)
    if (forbidden_domain_byte(c)) return fail(invalid("forbidden host code point", input));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii, input);
  return ascii;
}

// Hosts of other schemes stay opaque.
Result<std::string> parse_opaque_host(std::string_view text, std::string_view input) {
  if (!text.empty() && text.front() == '[') return parse_ipv6(text, input);
  for (unsigned char c : text)
    if (forbidden_host_byte(c)) return fail(invalid("forbidden host code point", input));
  // Nothing is decoded or lower-cased here, so "Foo%41" keeps its spelling; non-ASCII bytes are
  // percent-encoded instead of going through IDNA. An empty host is accepted.
  return encode<c0_control>(text);
}

Result<std::string> parse_host(std::string_view scheme, std::string_view text, std::string_view input) {
  if (scheme == "file") {
    if (text.empty()) return std::string();
    auto host = parse_special_host(text, input);
    if (host && *host == "localhost") return std::string();
    return host;
  }
  if (is_special(scheme)) return parse_special_host(text, input);
  return parse_opaque_host(text, input);
}

// Path segments are compared while still encoded, so the escaped spellings of a dot have to be
// matched too.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  // The accepted spellings run from two characters ("..") to six ("%2e%2e"), so longer segments
  // are turned away before the copy.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string lower(s);
  for (auto& c : lower) c = ascii_lower(c);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Path text beginning with "/" (or empty) into its serialized form.
std::string parse_path_list(std::string_view text, bool special) {
  if (text.empty()) return special ? "/" : "";
  std::vector<std::string> segments;
  // The leading "/" is dropped first, or it would yield an empty segment at the front.
  auto parts = split(text.substr(1), '/');
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (is_double_dot(parts[i])) {
      // At the root there is nothing to remove, so "/../a" gives "/a". A final dot segment leaves
      // an empty segment behind to keep the closing slash: "/a/b/.." drops "b", adds "" and
      // becomes "/a/".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode<path_set>(parts[i]));
    }
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view scheme, std::string_view text,
                                                std::string_view input) {
  // An empty optional is a success without a port, as for "host:"; a bad port is a failed Result.
  if (text.empty()) return std::optional<std::uint16_t>();
  if (!std::all_of(text.begin(), text.end(), is_digit)) return fail(invalid("invalid port", input));
  unsigned long value = 0;
  for (char c : text) {
    value = value * 10 + unsigned(c - '0');
    // Checking after each digit stops a long run of digits before the value can overflow. Leading
    // zeros are harmless: "0080" is 80.
    if (value > 65535) return fail(invalid("invalid port", input));
  }
  // A scheme without a default port compares unequal to any value, so its port is kept.
  if (default_port(scheme) == value) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(std::uint16_t(value));
}

// Reads "user:pass@host:port" into the URL.
Result<void> parse_authority(Url& url, std::string_view authority, std::string_view input) {
  // The last "@" ends the credentials and the first ":" inside them starts the password.
  // "a@b:c:d@h" gives the username "a%40b", the password "c%3Ad" and the host "h".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    url.username = encode<userinfo_set>(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = encode<userinfo_set>(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the port separator is the one
  // at index 5.
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) { colon = i; break; }
  }
  auto host_text = authority.substr(0, colon);
  bool has_credentials_or_port = at != std::string_view::npos || colon != std::string_view::npos;
  if (host_text.empty() && has_credentials_or_port) return fail(invalid("empty host", input));
  if (host_text.empty() && is_special(url.scheme) && url.scheme != "file")
    return fail(invalid("empty host", input));
  if (url.scheme == "file" && has_credentials_or_port)
    return fail(invalid("file URLs have no credentials or port", input));
  auto host = parse_host(url.scheme, host_text, input);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    auto port = parse_port(url.scheme, authority.substr(colon + 1), input);
    if (!port) return std::unexpected(port.error());
    url.port = *port;
  }
  return {};
}

std::string preprocess(std::string_view input) {
  while (!input.empty() && (unsigned char)input.front() <= 0x20) input.remove_prefix(1);
  while (!input.empty() && (unsigned char)input.back() <= 0x20) input.remove_suffix(1);
  // Tabs and line breaks are dropped from the middle of the text as well, so a URL wrapped over
  // two lines still parses.
  std::string out;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

// For these schemes parse treats "\" as "/", reads the host as a domain or IP address and, except
// for file, requires one. The comparison is exact, so the scheme must be in lower case already.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Url> parse(std::string_view raw) {
  // rest and query are views into this string, so it has to live until the end of the function.
  const std::string text = preprocess(raw);
  std::string_view rest = text;
  if (rest.empty() || !is_ascii_alpha(rest[0])) return fail(invalid("no scheme", raw));
  size_t colon = 1;
  while (colon < rest.size() && (is_ascii_alpha(rest[colon]) || is_digit(rest[colon]) ||
                                 rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  if (colon >= rest.size() || rest[colon] != ':') return fail(invalid("no scheme", raw));

  Url url;
  for (char c : rest.substr(0, colon)) url.scheme.push_back(ascii_lower(c));
  rest.remove_prefix(colon + 1);
  const bool special = is_special(url.scheme);

  // Fragment and query split off first; neither can hold the other's marker.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment goes first, so that a "?" after the "#" stays part of it: "p#b?c" has the
    // fragment "b?c" and no query.
    url.fragment = encode<fragment_set>(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The copy lets backslashes be turned into slashes. Query and fragment are already off, so
  // theirs are left alone.
  std::string path_text(rest);
  if (special)
    for (auto& c : path_text)
      if (c == '\\') c = '/';
  rest = path_text;

  // Leaves rest at the path, starting with "/" or empty, which is the form parse_path_list
  // expects.
  auto take_authority = [&](std::string_view after) -> Result<void> {
    auto end = after.find('/');
    auto authority = after.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
    return parse_authority(url, authority, raw);
  };

  if (special && url.scheme != "file") {
    size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    if (auto r = take_authority(rest.substr(slashes)); !r) return std::unexpected(r.error());
  } else if (url.scheme == "file") {
    if (rest.starts_with("//")) {
      if (auto r = take_authority(rest.substr(2)); !r) return std::unexpected(r.error());
    } else {
      url.host = "";
      // Assigning to path_text can move its characters, so rest has to be pointed at it again.
      if (!rest.empty() && rest[0] != '/') path_text = "/" + path_text, rest = path_text;
    }
  } else if (rest.starts_with("//")) {
    if (auto r = take_authority(rest.substr(2)); !r) return std::unexpected(r.error());
  }

  if (!special && !url.host && !rest.starts_with("/")) {
    // Without a host or a leading slash, as in "mailto:a@b", the text is not a list of segments:
    // dots are not resolved and only control and non-ASCII bytes are escaped.
    url.opaque_path = true;
    url.path = encode<c0_control>(rest);
  } else {
    url.path = parse_path_list(rest, special);
  }
  // A lone "?" gives a present but empty query, which serialize writes back.
  if (query) url.query = special ? encode<special_query_set>(*query) : encode<query_set>(*query);
  return url;
}

Result<Url> resolve(const Url& base, std::string_view raw) {
  const std::string reference = preprocess(raw);
  std::string_view rest = reference;
  // Zero stands for "no scheme". The scan may stop at another character, as in "a/b:c", where the
  // "/" ends it; colon is then reset to zero and the text is treated as relative.
  size_t colon = 0;
  if (!rest.empty() && is_ascii_alpha(rest[0])) {
    colon = 1;
    while (colon < rest.size() && (is_ascii_alpha(rest[colon]) || is_digit(rest[colon]) ||
                                   rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.'))
      ++colon;
    if (colon >= rest.size() || rest[colon] != ':') colon = 0;
  }
  const bool special = is_special(base.scheme);
  if (colon > 0) {
    // "http:path" under an http base is relative; any other scheme stands alone.
    std::string scheme = util::ascii_lower(rest.substr(0, colon));
    std::string_view after = rest.substr(colon + 1);
    if (scheme != base.scheme || !special || after.starts_with('/') || after.starts_with('\\'))
      return parse(reference);
    rest = after;
  }
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (base.opaque_path || !base.host) {
    // There is no host or path to build on here, so only a new fragment is possible: "#y" against
    // "mailto:a#x" gives "mailto:a#y".
    if (!rest.starts_with('#')) return fail(invalid("relative reference without a hierarchical base", raw));
    Url url = base;
    url.fragment.reset();
    return parse(serialize(url) + std::string(rest));
  }
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]))
    return parse(base.scheme + ":" + std::string(rest));
  // What remains is scheme, credentials, host and port. The path and query are added below as
  // text, and the final parse resolves dot segments and encodes the new parts.
  Url prefix = base;
  prefix.path.clear();
  prefix.query.reset();
  prefix.fragment.reset();
  std::string text = serialize(prefix);
  if (rest.empty() || rest.starts_with('?') || rest.starts_with('#')) {
    text += base.path;
    if (!rest.starts_with('?') && base.query) text += "?" + *base.query;
  } else if (!is_slash(rest[0])) {
    // The reference replaces what follows the last slash: "/a/b" with "../c" becomes "/a/../c",
    // which parses to "/c". An empty base path needs the "/", or the reference would run into the
    // host.
    auto slash = base.path.rfind('/');
    text += slash == std::string::npos ? std::string("/") : base.path.substr(0, slash + 1);
  }
  text += rest;
  return parse(text);
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += fmt::format(":{}", *url.port);
  } else if (!url.opaque_path && url.path.starts_with("//")) {
    // Without a host, a path such as "//x" would be read back as an authority. "foo:/.//x" avoids
    // that, and parsing it drops the dot segment and gives the path "//x" again.
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

std::string origin(const Url& url) {
  if (url.scheme == "blob") {
    auto inner = parse(url.path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin(*inner);
    return "null";
  }
  if (!url.host || url.scheme == "file" || !is_special(url.scheme)) return "null";
  std::string out = url.scheme + "://" + *url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  return out;
}

Result<void> set_host(Url& url, std::string_view host) {
  if (url.opaque_path) return fail("Cannot set the host of a URL with an opaque path");
  auto parsed = parse_host(url.scheme, host, host);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->empty() && is_special(url.scheme) && url.scheme != "file")
    return fail(invalid("empty host", host));
  // The host is stored only after all checks, so a refused one leaves the URL as it was.
  url.host = std::move(*parsed);
  return {};
}

Result<void> set_port(Url& url, std::uint16_t port) {
  if (!url.host || url.host->empty() || url.scheme == "file")
    return fail("Cannot set the port of a URL without a host");
  // The scheme's default is stored as no port, the same as parse does: 443 on an https URL removes
  // the port.
  url.port = default_port(url.scheme) == port ? std::nullopt : std::optional<std::uint16_t>(port);
  return {};
}

FormPairs parse_form(std::string_view query) {
  FormPairs pairs;
  for (auto item : split(query, '&')) {
    // Empty items are skipped, so "a=1&&b" gives ("a", "1") and ("b", ""). Only the first "="
    // separates: "a=b=c" has the value "b=c".
    if (item.empty()) continue;
    auto eq = item.find('=');
    std::string name(item.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    // Plus signs are replaced before decoding, or an escaped plus would become a space too:
    // "x+y%2Bz" means "x y+z".
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    pairs.emplace_back(percent_decode(name), percent_decode(value));
  }
  return pairs;
}

std::string form_encode(std::string_view text) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return urls::encode(text, kFormKept, opts);
}

void append_form_pairs(Url& url, const FormPairs& pairs) {
  // Returning early keeps an absent query absent; otherwise it would become an empty one and add a
  // bare "?".
  if (pairs.empty()) return;
  std::string query = url.query.value_or("");
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    query += form_encode(name) + "=" + form_encode(value);
  }
  url.query = std::move(query);
}

// Any colon marks the host as IPv6, so it must be passed without a port.
std::string bracket_ipv6(std::string_view host) {
  if (host.find(':') != std::string_view::npos && !host.starts_with("["))
    return fmt::format("[{}]", host);
  return std::string(host);
}

std::string rewrite_ws_host(std::string_view ws_url, std::string_view host, std::uint16_t port) {
  // The two setters work independently, and their failures are dropped: a refused host or port
  // keeps the value it had while the other one can still change.
  auto url = parse(ws_url);
  if (!url) return std::string(ws_url);
  (void)set_host(*url, bracket_ipv6(host));
  (void)set_port(*url, port);
  return serialize(*url);
}

std::string append_query(std::string_view text, std::optional<std::string_view> query) {
  if (!query || query->empty()) return std::string(text);
  auto url = parse(text);
  if (!url) {
    // Text without a scheme comes through here: "/p?a=1" with "b=2" gives "/p?a=1&b=2", with the
    // query added as written.
    char joiner = text.find('?') == std::string_view::npos ? '?' : '&';
    return fmt::format("{}{}{}", text, joiner, *query);
  }
  // The added pairs are decoded and encoded afresh, so "b=x%20y" is appended as "b=x+y".
  append_form_pairs(*url, parse_form(*query));
  return serialize(*url);
}

}  // namespace corvane::url
