// A captured request as a HAR 1.2 entry: timings, cookies, query string,
// start time, post data, content; and the file's indented form.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/src/native/actions/traffic/har_entry.hpp"
#include "cli/src/native/actions/traffic/har_file.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

using json::Json;
using std::chrono::system_clock;

// 2021-03-04T05:06:07.25Z as the conversion's clock.
const system_clock::time_point kNow = system_clock::time_point(std::chrono::milliseconds(1614834367250));

// Fills in just enough for a GET to be converted; each test then sets the one field it studies, so
// the remaining fields show their defaults. The finish time is in seconds on the same scale as the
// record's requestTime, while the other timing values are milliseconds after requestTime.
HarEntry entry_with_timing(std::optional<Json> timing, std::optional<double> finished = std::nullopt) {
  HarEntry entry;
  entry.request_id = "1";
  entry.url = "http://127.0.0.1/";
  entry.method = "GET";
  entry.timing = std::move(timing);
  entry.finished_timestamp = finished;
  return entry;
}

// Expected values follow from gaps between milestones. Blocked runs to the first non-negative one
// of dnsStart, connectStart and sendStart, and is left out when that is 0. Wait ends at
// receiveHeadersStart, or at receiveHeadersEnd when the start is -1 or absent: 50 - 12 = 38.
// Receive is the finish less the headers' end: (100.25 - 100.0) * 1000 - 125 = 125. Negative gaps
// become 0.
TEST(HarEntryTest, TimingsFromTheProtocolRecord) {
  struct Case {
    const char* name;
    std::optional<Json> timing;
    std::optional<double> finished;
    // With no record the three zeros are integers; with a record they are floats, even when a
    // phase could not be measured.
    Json timings;  // exact, integers and floats told apart
    double time;
  };
  const std::vector<Case> cases{
      {"no timing record", std::nullopt, std::nullopt, Json{{"send", 0}, {"wait", 0}, {"receive", 0}}, 0.0},
      {"blocked by connectStart, no dns", Json{{"dnsStart", -1}, {"connectStart", 3.5}}, std::nullopt,
       Json{{"send", 0.0}, {"wait", 0.0}, {"receive", 0.0}, {"blocked", 3.5}}, 3.5},
      {"send and wait only", Json{{"sendStart", 10}, {"sendEnd", 12}, {"receiveHeadersStart", -1},
                                  {"receiveHeadersEnd", 50}},
       std::nullopt, Json{{"send", 2.0}, {"wait", 38.0}, {"receive", 0.0}, {"blocked", 10.0}}, 50.0},
      {"every phase and the finish",
       Json{{"requestTime", 100.0}, {"dnsStart", 1.0}, {"dnsEnd", 3.0}, {"connectStart", 3.0}, {"connectEnd", 9.0},
            {"sslStart", 5.0}, {"sslEnd", 9.0}, {"sendStart", 9.5}, {"sendEnd", 10.0},
            {"receiveHeadersStart", 20.0}, {"receiveHeadersEnd", 125.0}},
       100.25,
       Json{{"send", 0.5}, {"wait", 10.0}, {"receive", 125.0}, {"blocked", 1.0}, {"dns", 2.0}, {"connect", 6.0},
            {"ssl", 4.0}},
       1.0 + 2.0 + 6.0 + 0.5 + 10.0 + 125.0},  // ssl lies inside connect
      {"a finish before the headers receives nothing",
       Json{{"requestTime", 100.0}, {"sendStart", 0}, {"sendEnd", 0}, {"receiveHeadersEnd", 25.0}}, 100.0,
       Json{{"send", 0.0}, {"wait", 25.0}, {"receive", 0.0}}, 25.0},
      {"headers before the send end wait nothing; text is no number",
       Json{{"sendStart", 5}, {"sendEnd", 30}, {"receiveHeadersEnd", 20}, {"dnsStart", "2"}}, std::nullopt,
       Json{{"send", 25.0}, {"wait", 0.0}, {"receive", 0.0}, {"blocked", 5.0}}, 30.0},
      {"no requestTime: no receive", Json{{"sendStart", 0}, {"sendEnd", 0}, {"receiveHeadersEnd", 25.0}}, 5.0,
       Json{{"send", 0.0}, {"wait", 25.0}, {"receive", 0.0}}, 25.0},
  };
  for (const Case& c : cases) {
    Json har = har_entry_to_json(entry_with_timing(c.timing, c.finished), kNow);
    // Compares text because Json equality holds 0 and 0.0 to be the same number, while the dumps
    // differ.
    EXPECT_EQ(json::dump(har["timings"]), json::dump(c.timings)) << c.name;
    // The total stays a float even in the first case, whose timings are integers.
    EXPECT_TRUE(har["time"].is_number_float()) << c.name;
    EXPECT_DOUBLE_EQ(har["time"].get<double>(), c.time) << c.name;
  }
}

TEST(HarEntryTest, RequestCookiesAndQueryStrings) {
  struct Cookies {
    const char* header;
    Json cookies;
  };
  // The header is cut at semicolons, blank pieces are dropped and both sides are trimmed. Only the
  // first equals sign separates name from value, so "x = y=z" gives the value "y=z". A piece
  // without one becomes a name with an empty value.
  for (const Cookies& c : std::vector<Cookies>{
           {"a=1; ; b", Json::parse(R"([{"name":"a","value":"1"},{"name":"b","value":""}])")},
           {" x = y=z ;", Json::parse(R"([{"name":"x","value":"y=z"}])")},
           {"", Json::array()},
           {";;", Json::array()}})
    EXPECT_EQ(har_parse_request_cookies(c.header), c.cookies) << c.header;

  struct Query {
    const char* url;
    Json pairs;
  };
  // A plus sign and percent escapes are decoded, the fragment is cut off before the last value,
  // and a pair may lack its name or its value. Text that does not parse as a URL gives an empty
  // array, even if it holds a question mark.
  for (const Query& q : std::vector<Query>{
           {"http://h.test/p?a=1&b=x+y%21", Json::parse(R"([{"name":"a","value":"1"},{"name":"b","value":"x y!"}])")},
           {"http://h.test/p?flag&=v#frag", Json::parse(R"([{"name":"flag","value":""},{"name":"","value":"v"}])")},
           {"http://h.test/p", Json::array()},
           {"http://h.test/p?", Json::array()},
           {"not a url?a=1", Json::array()}})
    EXPECT_EQ(har_parse_query_string(q.url), q.pairs) << q.url;
}

// Header names match in any case. Only the first request Cookie header is read, while each
// Set-Cookie header adds exactly one cookie, cut at its first semicolon. An empty Set-Cookie
// therefore still yields a cookie with an empty name, and a line break inside a value does not
// split it in two.
TEST(HarEntryTest, CookiesOfTheEntryFromItsHeaders) {
  HarEntry entry = entry_with_timing(std::nullopt);
  entry.request_headers = {{"Accept", "*/*"}, {"COOKIE", "s=1; t=2"}, {"cookie", "ignored=1"}};
  entry.response_headers = {{"Set-Cookie", "id=abc; Path=/; HttpOnly"}, {"set-cookie", ""},
                            {"set-cookie", "a=1\nb=2"}, {"X", "y"}};
  Json har = har_entry_to_json(entry, kNow);
  EXPECT_EQ(har["request"]["cookies"], Json::parse(R"([{"name":"s","value":"1"},{"name":"t","value":"2"}])"));
  // In the raw string, \n is left for the JSON parser, which turns it into the real line break of
  // the header value.
  EXPECT_EQ(har["response"]["cookies"],
            Json::parse(R"([{"name":"id","value":"abc"},{"name":"","value":""},{"name":"a","value":"1\nb=2"}])"));
  // Repeated headers are neither merged nor reordered, so X keeps index 3. The parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(har["response"]["headers"][3], (Json{{"name", "X"}, {"value", "y"}}));
}

// Fractions lose their trailing zeros and vanish when zero. A wall time that is zero, negative or
// past the year 9999 falls back to the clock passed in, which is why the last four cases end in
// 07.25Z.
TEST(HarEntryTest, StartedDateTime) {
  struct Case {
    double wall_time;
    const char* started;
  };
  // In the .123456 case a double near 1.6e18 moves in steps of 256. 1614834367123456000 is a
  // multiple of 256, so the product lands on it exactly and no stray digits appear.
  for (const Case& c : std::vector<Case>{
           {1614834367.0, "2021-03-04T05:06:07Z"},
           {1614834367.5, "2021-03-04T05:06:07.5Z"},
           {1.25, "1970-01-01T00:00:01.25Z"},
           {0.000000001, "1970-01-01T00:00:00.000000001Z"},
           {951782400.0, "2000-02-29T00:00:00Z"},
           {1614834367.123456, "2021-03-04T05:06:07.123456Z"},  // the nanoseconds of the float's product
           {0, "2021-03-04T05:06:07.25Z"},               // none sent: the time of conversion
           {-5, "2021-03-04T05:06:07.25Z"},
           {253402300801.0, "2021-03-04T05:06:07.25Z"},  // the year 10000
           {1e300, "2021-03-04T05:06:07.25Z"}}) {
    HarEntry entry = entry_with_timing(std::nullopt);
    entry.wall_time = c.wall_time;
    EXPECT_EQ(har_entry_to_json(entry, kNow)["startedDateTime"], c.started) << c.wall_time;
  }
  // The accepted seconds run from the start of year 0 to the last second of 9999, both ends
  // included. One second beyond either end gives no text, since a four-digit year could not hold
  // it.
  EXPECT_EQ(har_date_time(-62167219200, 0), "0000-01-01T00:00:00Z");
  EXPECT_EQ(har_date_time(253402300799, 999999999), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(har_date_time(253402300800, 0), std::nullopt);
  EXPECT_EQ(har_date_time(-62167219201, 0), std::nullopt);
}

// A missing Content-Type gives text/plain, but one that is present and empty stays empty. With
// duplicates the first wins, whatever its case.
TEST(HarEntryTest, PostDataTakesTheFirstContentType) {
  struct Case {
    HeaderList headers;
    const char* mime_type;
  };
  for (const Case& c : std::vector<Case>{{{}, "text/plain"},
                                         {{{"Content-Type", ""}}, ""},
                                         {{{"X", "1"}, {"CONTENT-TYPE", "application/json"}, {"content-type", "b"}},
                                          "application/json"}}) {
    HarEntry entry = entry_with_timing(std::nullopt);
    entry.method = "POST";
    entry.request_headers = c.headers;
    entry.post_data = "q=1";
    entry.request_body_size = 3;
    Json request = har_entry_to_json(entry, kNow)["request"];
    EXPECT_EQ(request["postData"], (Json{{"mimeType", c.mime_type}, {"text", "q=1"}})) << c.mime_type;
    EXPECT_EQ(request["bodySize"], 3);
  }
  // Without post data the key is absent, not null or an empty object.
  EXPECT_FALSE(har_entry_to_json(entry_with_timing(std::nullopt), kNow)["request"].contains("postData"));
}

// A failed request still gets a full response object: status 0, the network error as its status
// text, -1 for the unknown sizes and a generic MIME type. Content has no text key because no body
// was set.
TEST(HarEntryTest, ResponseContentAndFailures) {
  HarEntry failed = entry_with_timing(std::nullopt);
  failed.status = 0;
  failed.status_text = "net::ERR_CONNECTION_REFUSED";
  failed.http_version = "HTTP/2.0";
  failed.resource_type = "Fetch";
  Json har = har_entry_to_json(failed, kNow);
  EXPECT_EQ(har["response"], Json::parse(R"({"status":0,"statusText":"net::ERR_CONNECTION_REFUSED",
      "httpVersion":"HTTP/2.0","cookies":[],"headers":[],"redirectURL":"","headersSize":-1,"bodySize":-1,
      "content":{"size":-1,"mimeType":"application/octet-stream"}})"));
  EXPECT_EQ(har["request"]["httpVersion"], "HTTP/2.0");  // the same text on both sides
  EXPECT_EQ(har["cache"], Json::object());
  EXPECT_EQ(har["_resourceType"], "Fetch");
  // Json keeps its keys sorted by byte, and the underscore comes before the lowercase letters.
  EXPECT_EQ(har.begin().key(), "_resourceType");

  // The stored Base64 text is passed on as it is, with the encoding key to mark it. Size is the
  // decoded length, neither the 12 characters of text nor the 120 bytes received.
  HarEntry image = entry_with_timing(std::nullopt);
  image.status = 200;
  image.mime_type = "image/png";
  image.encoded_data_length = 120;
  image.decoded_body_size = 8;
  image.body = "iVBORw0KGgo=";
  image.body_base64 = true;
  EXPECT_EQ(har_entry_to_json(image, kNow)["response"]["content"],
            Json::parse(R"({"size":8,"mimeType":"image/png","text":"iVBORw0KGgo=","encoding":"base64"})"));
  // Only the flag changes here, so the encoding key depends on it and not on the MIME type or the
  // text.
  image.body_base64 = false;
  EXPECT_FALSE(har_entry_to_json(image, kNow)["response"]["content"].contains("encoding"));
}

// The body size is the encoded total less the header bytes, 173 - 143 = 30 for gzip, and -1 while
// the header bytes are unknown. The headers size is reported separately and may differ, as with
// 141 against 143. Content size is the decoded count, but if that is 0 and a body exists, the
// body's own length is used: 12 Base64 characters with one pad make 9 - 1 = 8 bytes.
TEST(HarEntryTest, SizesOfTheBodyAndItsHeaders) {
  struct Case {
    const char* what;
    std::int64_t decoded, encoded, header_bytes, headers_size;
    std::optional<std::string> body;
    bool base64;
    std::int64_t size, body_size;
  };
  for (const Case& c : std::vector<Case>{
           {"8 bytes after 143 of headers", 8, 151, 143, 143, std::nullopt, false, 8, 8},
           {"gzip: 2000 decoded from 30", 2000, 173, 143, 141, std::nullopt, false, 2000, 30},
           {"a redirect: no body read", 0, 144, 144, 144, std::nullopt, false, 0, 0},
           {"a cached body without data events", 0, 0, 0, -1, "abcd", false, 4, 0},
           {"the same in Base64", 0, 0, 0, -1, "iVBORw0KGgo=", true, 8, 0},
           {"no response", -1, -1, -1, -1, std::nullopt, false, -1, -1},
           {"a response whose end never came", 0, 143, -1, -1, std::nullopt, false, 0, -1}}) {
    HarEntry entry = entry_with_timing(std::nullopt);
    entry.decoded_body_size = c.decoded;
    entry.encoded_data_length = c.encoded;
    entry.response_header_bytes = c.header_bytes;
    entry.response_headers_size = c.headers_size;
    entry.body = c.body;
    entry.body_base64 = c.base64;
    Json response = har_entry_to_json(entry, kNow)["response"];
    EXPECT_EQ(response["content"]["size"], c.size) << c.what;
    EXPECT_EQ(response["bodySize"], c.body_size) << c.what;
    EXPECT_EQ(response["headersSize"], c.headers_size) << c.what;
  }
}

// When wire headers are set, both the header lists and the cookies come from them. Accept and
// Content-Type disappear; a merge would have left three response headers instead of two.
TEST(HarEntryTest, WireHeadersReplaceTheProtocolsLists) {
  HarEntry entry = entry_with_timing(std::nullopt);
  entry.request_headers = {{"Accept", "*/*"}};
  entry.response_headers = {{"Content-Type", "text/plain"}};
  entry.wire_request_headers = HeaderList{{"Host", "h.test"}, {"Cookie", "a=1; b=2"}};
  entry.wire_response_headers = HeaderList{{"Set-Cookie", "c=3; Path=/"}, {"Set-Cookie", "d=4"}};
  Json har = har_entry_to_json(entry, kNow);
  EXPECT_EQ(har["request"]["headers"],
            Json::parse(R"([{"name":"Host","value":"h.test"},{"name":"Cookie","value":"a=1; b=2"}])"));
  EXPECT_EQ(har["request"]["cookies"], Json::parse(R"([{"name":"a","value":"1"},{"name":"b","value":"2"}])"));
  EXPECT_EQ(har["response"]["cookies"], Json::parse(R"([{"name":"c","value":"3"},{"name":"d","value":"4"}])"));
  EXPECT_EQ(har["response"]["headers"].size(), 2u);
}

// Binary mode keeps line endings untouched, so the comparison is byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HarFileTest, WrittenPieceByPieceInTheIndentedFormOfTheWholeDocument) {
  testing::ScratchDir dir;
  struct Case {
    std::size_t entries;
    bool browser;
  };
  // Covers an empty entries array, a single entry, and several with commas between them, with and
  // without the optional browser object.
  for (const Case& c : std::vector<Case>{{0, false}, {1, true}, {3, true}}) {
    HarLog log;
    for (std::size_t i = 0; i < c.entries; ++i) {
      HarEntry entry = entry_with_timing(Json{{"sendStart", 1.5}, {"sendEnd", 2}});
      entry.request_id = std::to_string(i);
      // A fixed wall time is needed: the entries are converted once by the writer and again below,
      // without a shared clock, and falling back to the current time could give two different
      // texts.
      entry.wall_time = 1614834367.5;
      // The quote, line break and control character need JSON escapes, and the third entry puts
      // them after 1,400,000 plain characters.
      entry.body = std::string(i * 700'000, 'b') + "\"\n\x01";  // past the writer's flush size at i = 2
      log.push(std::move(entry));
    }
    std::optional<Json> browser;
    if (c.browser) browser = Json{{"name", "Chrome"}, {"version", "1.2"}};
    auto file = connection::OutputFile::replace(dir.path() / "out.har", 0600);
    // An assertion, not an expectation, because the next line dereferences the result.
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(write_har(*file, log, browser));

    // The log is walked again after writing, so write_har must leave its entries intact.
    Json entries = Json::array();
    for (const HarEntry& entry : log) entries.push_back(har_entry_to_json(entry));
    Json inner{{"version", "1.2"}, {"creator", {{"name", "corvane"}, {"version", CORVANE_VERSION}}},
               {"entries", entries}};
    // Added last, yet dumped first, because keys are sorted. The writer has to emit browser before
    // creator to match.
    if (browser) inner["browser"] = *browser;
    // The output file object is still alive here, so the complete text must have reached the path
    // by the time write_har returns.
    const std::string written = read_all(dir.path() / "out.har");
    const Json document{{"log", inner}};
    EXPECT_EQ(written, document.dump(2)) << c.entries;
  }
}

}  // namespace
}  // namespace corvane::actions
