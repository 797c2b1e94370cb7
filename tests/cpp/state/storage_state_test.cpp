// The storage-state document: its file text byte for byte, and the reader's
// texts for documents that do not read.

#include <gtest/gtest.h>

#include "cli/src/native/state/storage_state.hpp"

namespace corvane::state {
namespace {

// The whole text is compared as one string, so a change in member order, indentation, number form
// or the ending fails here even where a JSON reader would see no difference.
TEST(StorageStateText, WritesFieldsInOrderTwoSpacesAndNoFinalNewline) {
  StorageState document;
  cookies::Cookie plain;  // only the four texts: the rest written as defaults
  plain.name = "sid";
  plain.value = "v1";
  plain.domain = "a.test";
  plain.path = "/";
  // The values are positional: 1700000000.5 is expires, 12 is size, and the three flags are
  // httpOnly, secure and session. The leading texts are name, value, domain and path.
  cookies::Cookie full{"k", "x\"y", ".b.test", "/p", 1700000000.5, 12, true, true, false, "Lax",
                       cookies::PartitionKey{"https://c.test", true}};
  document.cookies = {plain, full};
  // The first origin has no session list at all, yet it is written as an empty one. Its entry puts
  // a quote and a newline in a name, which must be escaped, and markup and an apostrophe in a
  // value, which must stay as they are.
  document.origins = {OriginStorage{"http://a.test:8080", {{"k\"\n", "</script>'"}}, std::nullopt},
                      OriginStorage{"http://b.test", {}, std::vector<StorageEntry>{{"s", "1"}}}};
  // In this raw string a backslash is an ordinary character, so \" and \n stand for the
  // two-character escapes in the file. The first cookie shows that expires stays a floating point
  // number (0.0) while size is an integer (0), and that sameSite and the partition members are
  // left out when unset.
  const std::string expected = R"({
  "cookies": [
    {
      "name": "sid",
      "value": "v1",
      "domain": "a.test",
      "path": "/",
      "expires": 0.0,
      "size": 0,
      "httpOnly": false,
      "secure": false,
      "session": false
    },
    {
      "name": "k",
      "value": "x\"y",
      "domain": ".b.test",
      "path": "/p",
      "expires": 1700000000.5,
      "size": 12,
      "httpOnly": true,
      "secure": true,
      "session": false,
      "sameSite": "Lax",
      "partitionKey": "https://c.test",
      "_crHasCrossSiteAncestor": true
    }
  ],
  "origins": [
    {
      "origin": "http://a.test:8080",
      "localStorage": [
        {
          "name": "k\"\n",
          "value": "</script>'"
        }
      ],
      "sessionStorage": []
    },
    {
      "origin": "http://b.test",
      "localStorage": [],
      "sessionStorage": [
        {
          "name": "s",
          "value": "1"
        }
      ]
    }
  ]
})";
  EXPECT_EQ(to_state_text(document), expected);
  // Empty lists stay on one line as [], and both members are written even when there is nothing in
  // them.
  EXPECT_EQ(to_state_text(StorageState{}), "{\n  \"cookies\": [],\n  \"origins\": []\n}");
}

TEST(StorageStateText, ReadsBackWhatItWrites) {
  StorageState document;
  // These are edge values: a negative expires, and a sameSite that is present but empty, which
  // must not turn into an absent one.
  document.cookies = {cookies::Cookie{"n", "v", "d", "/", -1.0, 3, false, true, true, "", std::nullopt}};
  // The value is one character of three UTF-8 bytes, so a writer or reader that damages non-ASCII
  // text shows up in the comparison.
  document.origins = {OriginStorage{"https://x.test", {{"a", "\xE2\x82\xAC"}}, std::vector<StorageEntry>{}}};
  auto read = state_from_text(to_state_text(document));
  ASSERT_TRUE(read) << read.error();
  // Comparing texts covers all written members at once, without an equality operator for the
  // document.
  EXPECT_EQ(to_state_text(*read), to_state_text(document));
  EXPECT_EQ(read->cookies[0].sameSite, std::optional<std::string>(""));  // the empty text is kept
}

TEST(StorageStateText, ReadsPartitionKeysInBothFormsAndWritesPlaywrights) {
  // Playwright's form, the browser's object (files written before), a key
  // without its bit (Playwright reads it as true), and keys that are none.
  const std::string text = R"({"cookies":[
    {"name":"a","value":"1","domain":"d","path":"/","partitionKey":"http://localhost","_crHasCrossSiteAncestor":true},
    {"name":"b","value":"2","domain":"d","path":"/","partitionKey":{"topLevelSite":"https://c.test","hasCrossSiteAncestor":false}},
    {"name":"c","value":"3","domain":"d","path":"/","partitionKey":"https://e.test"},
    {"name":"d","value":"4","domain":"d","path":"/","partitionKey":null,"_crHasCrossSiteAncestor":true},
    {"name":"e","value":"5","domain":"d","path":"/","partitionKey":{}},
    {"name":"f","value":"6","domain":"d","path":"/","partitionKey":""},
    ["g","7","d","/",0,0,false,false,false,null]],"origins":[]})";
  auto read = state_from_text(text);
  ASSERT_TRUE(read) << read.error();
  using Key = std::optional<cookies::PartitionKey>;
  // In cookie order: a has text and bit, b is the object form, and c has no bit and so reads as
  // true. Then d is null in spite of its bit, e is an object without a site, f is an empty text,
  // and g is a cookie in array form whose tenth element is null.
  const std::vector<Key> expected = {cookies::PartitionKey{"http://localhost", true},
                                     cookies::PartitionKey{"https://c.test", false},
                                     cookies::PartitionKey{"https://e.test", true},
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_EQ(read->cookies.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(read->cookies[i].partitionKey, expected[i]) << i;

  // Written back: Playwright's form, whichever form was read.
  auto again = json::parse(to_state_text(*read));
  ASSERT_TRUE(again);
  // This refers into the parsed document, so again must outlive it.
  const Json& written = (*again)["cookies"];
  EXPECT_EQ(written[0]["partitionKey"], "http://localhost");
  EXPECT_EQ(written[0]["_crHasCrossSiteAncestor"], true);
  EXPECT_EQ(written[1]["partitionKey"], "https://c.test");
  EXPECT_EQ(written[1]["_crHasCrossSiteAncestor"], false);
  // From index 3 on there is no key, and then both members are left out together: cookie d was
  // read with a true bit, but the bit is not written without its key.
  for (std::size_t i = 3; i < expected.size(); ++i) {
    EXPECT_FALSE(written[i].contains("partitionKey")) << i;
    EXPECT_FALSE(written[i].contains("_crHasCrossSiteAncestor")) << i;
  }
  // The state display shows the file's form.
  const Json shown = to_state_json(*read);
  EXPECT_EQ(shown["cookies"][1]["partitionKey"], "https://c.test");
  EXPECT_EQ(shown["cookies"][1]["_crHasCrossSiteAncestor"], false);
}

TEST(StorageStateText, KeepsAnOriginsDatabasesAsTheyWereRead) {
  // Playwright's member, on an object and beside an origin in array form
  // (which keeps three elements), null read as none.
  const std::string text = R"({"cookies":[],"origins":[
    {"origin":"http://a.test","localStorage":[],"indexedDB":[{"name":"db","version":2,"stores":[]}]},
    ["http://b.test",[{"name":"k","value":"v"}],[]],
    {"origin":"http://c.test","localStorage":[],"indexedDB":null}]})";
  auto read = state_from_text(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->origins.size(), 3u);
  // The member is compared as parsed JSON, so the spacing of the source text does not count.
  EXPECT_EQ(read->origins[0].indexedDB, json::parse(R"([{"name":"db","version":2,"stores":[]}])").value());
  EXPECT_FALSE(read->origins[1].indexedDB);
  EXPECT_FALSE(read->origins[2].indexedDB);
  auto again = json::parse(to_state_text(*read));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["origins"][0]["indexedDB"], *read->origins[0].indexedDB);
  // The four members are origin, localStorage, sessionStorage and indexedDB. The input had no
  // sessionStorage, but the writer adds it.
  EXPECT_EQ((*again)["origins"][0].size(), 4u);  // after sessionStorage
  EXPECT_FALSE((*again)["origins"][1].contains("indexedDB"));
  EXPECT_FALSE((*again)["origins"][2].contains("indexedDB"));
}

struct ReaderCase {
  // It becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* text;
  const char* error;  // empty: reads
};

class StorageStateReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(StorageStateReader, ReadsOrFailsWithTheReaderText) {
  const auto& c = GetParam();
  auto read = state_from_text(c.text);
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(read) << read.error();
  } else {
    // This must stop the test, since the next line takes the error of a result that has to be a
    // failure.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// The column says where the reader noticed the problem. A missing field is noticed at the closing
// brace: {"origins":[]} has 14 characters, hence column 14. A duplicate is noticed at the end of
// the second key, column 23, and a wrong number at its last digit, column 71. A map in place of a
// list is reported one column before its brace, 24 and not 25. Unknown keys are ignored, but an
// array form must have its full length.
INSTANTIATE_TEST_SUITE_P(
    Texts, StorageStateReader,
    ::testing::Values(
        ReaderCase{"minimal", R"({"cookies":[],"origins":[]})", ""},
        ReaderCase{"unknown_keys", R"({"cookies":[],"origins":[{"origin":"o","localStorage":[{"name":"a","value":"b","x":1}],"y":2}],"z":3})", ""},
        ReaderCase{"no_session_storage", R"({"cookies":[],"origins":[{"origin":"o","localStorage":[]}]})", ""},
        ReaderCase{"array_forms", R"([[["n","v","d","/",5,0,false,false,false,null]],[["o",[["a","b"]],[]]]])", ""},
        ReaderCase{"missing_cookies", R"({"origins":[]})", "missing field `cookies` at line 1 column 14"},
        ReaderCase{"duplicate_key", R"({"cookies":[],"cookies":[],"origins":[]})",
                   "duplicate field `cookies` at line 1 column 23"},
        ReaderCase{"entry_without_value", R"({"cookies":[],"origins":[{"origin":"o","localStorage":[{"name":"a"}]}]})",
                   "missing field `value` at line 1 column 67"},
        ReaderCase{"not_an_object", R"(5)", "invalid type: integer `5`, expected struct StorageState at line 1 column 1"},
        ReaderCase{"origins_not_a_list", R"({"cookies":[],"origins":{}})",
                   "invalid type: map, expected a sequence at line 1 column 24"},
        ReaderCase{"short_root_array", R"([[]])",
                   "invalid length 1, expected struct StorageState with 2 elements at line 1 column 4"},
        ReaderCase{"short_cookie_array", R"({"cookies":[["n","v","d","/",5,0,false,false,false]],"origins":[]})",
                   "invalid length 9, expected struct Cookie with 10 elements at line 1 column 51"},
        ReaderCase{"fractional_size", R"({"cookies":[{"name":"n","value":"v","domain":"d","path":"/","size":12.0}],"origins":[]})",
                   "invalid type: floating point `12.0`, expected i64 at line 1 column 71"},
        ReaderCase{"trailing_text", R"({"cookies":[],"origins":[]} x)", "trailing characters at line 1 column 29"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::state
