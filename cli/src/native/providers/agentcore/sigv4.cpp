/*
 * Signs a request by building its canonical text, hashing that into a string to sign, and applying
 * a key derived from the secret, date, region and service. The path and query helpers normalise
 * the URL parts so that the text matches what the receiver rebuilds. Time is passed in by the
 * caller, so equal inputs give equal signatures. The returned headers repeat the signed values,
 * and a caller that changes one before sending invalidates the signature.
 */
#include "cli/src/native/providers/agentcore/sigv4.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/src/native/providers/settings.hpp"
#include "cli/src/util/crypto.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::providers::agentcore {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kService = "bedrock-agentcore";
constexpr std::string_view kTerminator = "aws4_request";

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = util::sha256(bytes);
  return hex(digest.data(), digest.size());
}

// Returns the raw 32-byte digest, not hex, because each result serves as the key of the next step
// in the key derivation.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

// The buffer must hold the whole text, since strftime returns 0 when it does not fit and the
// result would be empty. The two formats used here need 16 and 8 characters.
std::string utc_text(std::time_t seconds, const char* format) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::size_t size = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, size);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a complete escape is decoded: "%41" gives 4 * 16 + 1 = 65, "A". A cut-off "%4" or a
    // "%zz" stays as it is, and "+" is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string canonical_uri(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto end = path.find('/', start);
    // An escape already in the path is encoded again, so "/a%20b" becomes "/a%2520b". For the last
    // segment `end` is npos, and substr clamps the oversized length to the end of the path.
    out += percent_encode(path.substr(start, end - start));
    if (end == std::string_view::npos) break;
    out += '/';
    start = end + 1;
  }
  return out;
}

std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = std::min(query.find('&', start), query.size());
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      auto equals = pair.find('=');
      std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      // Decoding first keeps existing escapes from being encoded twice and evens out their case:
      // "k=%2f" and "k=/" both become "k=%2F". A name without "=" gets an empty value, so "flag"
      // comes out as "flag=".
      pairs.emplace_back(percent_encode(percent_decode(pair.substr(0, equals))), percent_encode(percent_decode(value)));
    }
    start = end + 1;
  }
  // Sorting follows encoding because the order is defined on the encoded text. Pairs compare by
  // name, then value: "b=1&a=2&a=1" becomes "a=1&a=2&b=1".
  std::ranges::sort(pairs);
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

Result<http::Headers> sign_request(std::string_view method, std::string_view url, std::string_view region,
                                   std::optional<std::string_view> body, const AwsCredentials& credentials,
                                   std::chrono::system_clock::time_point now) {
  auto parsed = url::parse(url);
  if (!parsed) return fail(fmt::format("Invalid URL: {}", parsed.error()));
  const std::string host = parsed->host.value_or("");
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::string date_time = utc_text(seconds, "%Y%m%dT%H%M%SZ");
  const std::string date = utc_text(seconds, "%Y%m%d");
  // A missing body is hashed like an empty one.
  const std::string payload_hash = sha256_hex(body.value_or(""));

  // Header names are lower case and in alphabetical order, and `signed_headers` must list the same
  // names in the same order. The token's name sorts after x-amz-date, so appending it keeps that
  // order.
  std::string canonical_headers =
      fmt::format("content-type:application/json\nhost:{}\nx-amz-date:{}\n", host, date_time);
  std::string signed_headers = "content-type;host;x-amz-date";
  if (credentials.session_token) {
    canonical_headers += fmt::format("x-amz-security-token:{}\n", *credentials.session_token);
    signed_headers += ";x-amz-security-token";
  }
  const std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", method, canonical_uri(parsed->path),
                  canonical_query(parsed->query.value_or("")), canonical_headers, signed_headers, payload_hash);
  const std::string scope = fmt::format("{}/{}/{}/{}", date, region, kService, kTerminator);
  const std::string string_to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, date_time, scope, sha256_hex(canonical_request));

  std::string key = fmt::format("AWS4{}", credentials.secret_access_key);
  // Each digest keys the next: "AWS4" plus the secret signs the date, that result signs the
  // region, then the service, then the terminator. The parts must match `scope` in value and
  // order, or the signature will not verify.
  for (std::string_view part : {std::string_view(date), region, kService, kTerminator}) key = hmac_sha256(key, part);
  const std::string signature = hmac_sha256(key, string_to_sign);

  http::Headers headers = {
      {"host", host},
      {"content-type", "application/json"},
      {"x-amz-date", date_time},
      {"authorization",
       fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm, credentials.access_key_id, scope,
                   signed_headers, hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()))},
  };
  if (credentials.session_token) headers.emplace_back("x-amz-security-token", *credentials.session_token);
  return headers;
}

}  // namespace corvane::providers::agentcore
