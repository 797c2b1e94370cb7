/*
 * Pins down the JSON layer: parsing, dumping, float formatting, and reading and writing C++
 * structs through the field lists they declare. Most checks are tables of an input and the exact
 * error text expected, since wording, line and column are part of the behaviour. Structs can be
 * read from an already parsed value, where errors carry no position, or straight from text, where
 * they do. The two routes share most wording but differ on duplicates and surplus array elements.
 * Dumping is compared with the JSON library's own serializer, and the list reader's element count
 * is tested on its own.
 */
#include "cli/src/util/json.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::json {
namespace {

// The smallest nested record: a required string and an optional flag. The name given to record()
// is what error texts show, as in "expected struct Inner".
struct Inner {
  std::string id;
  std::optional<bool> flag;

  static constexpr auto json_record() {
    return record("Inner", field("id", &Inner::id), field("flag", &Inner::flag));
  }
};

// Has a single field so that the length error can be seen to say "1 element" in the singular.
struct Single {
  std::string only;
  static constexpr auto json_record() { return record("Single", field("only", &Single::only)); }
};

// Covers the kinds of member a record can hold. Only id is not optional, so it is the one member
// whose absence is an error.
struct Outer {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  std::optional<Inner> inner;
  std::optional<std::vector<std::int32_t>> list;
  std::optional<double> ratio;
  std::optional<Json> any;

  static constexpr auto json_record() {
    // The order of the fields also fixes the array form of the record: [1,"n",...] fills id first,
    // then name, and must have six elements.
    return record("Outer", field("id", &Outer::id), field("name", &Outer::name),
                  field("inner", &Outer::inner), field("list", &Outer::list),
                  field("ratio", &Outer::ratio), field("any", &Outer::any));
  }
};

// Empty `error` means the read succeeds.
struct Case {
  const char* input;
  const char* error;
};

TEST(JsonParse, FailuresCarryTheReadersTextAndPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html>", "expected value at line 1 column 1"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"\n\n  nul", "EOF while parsing a value at line 3 column 5"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.input);
    ASSERT_FALSE(value) << c.input;
    EXPECT_EQ(value.error(), c.error) << c.input;
  }
}

TEST(JsonParse, KeepsTheReadersNumberKinds) {
  // The order here matches the indices below. -0 must become a float, because an integer would
  // lose its sign. 18446744073709551616 is one more than the largest 64-bit unsigned value and
  // falls back to a float, while the number just below it stays exact. 1e-400 quietly becomes
  // zero, unlike 1e400, which is an error.
  auto value = parse(R"([5, -5, 5.0, -0, 18446744073709551616, 1e-400, 18446744073709551615])");
  ASSERT_TRUE(value) << value.error();
  const Json& v = *value;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  // 0.0 and -0.0 compare equal, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(v[3].get<double>()));
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_EQ(v[5].get<double>(), 0.0);
  EXPECT_EQ(v[6].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonParse, DecodesEscapesAndKeepsTheLastDuplicate) {
  // The surrogate pair d83d de00 stands for 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes
  // in UTF-8. White space around the value is accepted, the second b replaces the first, and the
  // dump sorts the keys.
  auto value = parse(" {\"b\":1,\"a\":\"\\u00e9\\ud83d\\ude00\\n\",\"b\":2} \r\n");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(dump(*value), "{\"a\":\"\xc3\xa9\xf0\x9f\x98\x80\\n\",\"b\":2}");
}

// Strings with escapes are decoded in one pass once their end is found; one
// that does not read so is read byte by byte, which reports the failure.
TEST(JsonParse, DecodesEscapedStringsWholeAndReportsTheirFailuresWhereTheyAre) {
  // The expected text is a std::string because the last row contains a zero byte, for which its
  // length has to be given explicitly.
  const struct {
    const char* input;
    std::string decoded;
  } decoded[] = {
      {R"("\u4e2d\u6587\ud83d\ude00\u00e9")", "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80\xc3\xa9"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("<p class=\"x\">\u00e9t\u00e9</p>\n")", "<p class=\"x\">\xc3\xa9t\xc3\xa9</p>\n"},
      {"\"\xc3\xa9 raw \\u00e9 \xf0\x9f\x98\x80\"", "\xc3\xa9 raw \xc3\xa9 \xf0\x9f\x98\x80"},
      {R"("\u0000\u001F\\\"")", std::string("\0\x1f\\\"", 4)},
  };
  for (const auto& c : decoded) {
    auto value = parse(c.input);
    ASSERT_TRUE(value) << c.input << ": " << value.error();
    EXPECT_EQ(value->get<std::string>(), c.decoded) << c.input;
  }
  // An early escape in most rows makes sure that a failure further on still gets its true column.
  // In the first row the four digits read are 1, 2, the quote and the comma, which is why it
  // points at column 8.
  const Case failures[] = {
      {"[\"\\u12\", 1]", "invalid escape at line 1 column 8"},  // the short escape takes the closing quote
      {"\"ok\\n\\q\"", "invalid escape at line 1 column 7"},
      {"\"\\n\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"\"\\n\xc3\"", "invalid unicode code point at line 1 column 5"},
      {"\"\\ud83d\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud83d\\ud83d\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\n\\u00e9", "EOF while parsing a string at line 1 column 9"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
  };
  for (const auto& c : failures) {
    auto value = parse(c.input);
    ASSERT_FALSE(value) << c.input;
    EXPECT_EQ(value.error(), c.error) << c.input;
  }
}

TEST(JsonParse, RefusesNestingBeyondTheLimitWithoutCrashing) {
  // Unlimited recursion on this many brackets could exhaust the stack. The depth of the limit is
  // left open: 300 levels must be accepted, 100000 must not, and only the start of the message is
  // compared.
  std::string deep(100000, '[');
  auto value = parse(deep);
  ASSERT_FALSE(value);
  EXPECT_TRUE(value.error().starts_with("recursion limit exceeded at line 1 column ")) << value.error();
  EXPECT_TRUE(parse(std::string(300, '[') + std::string(300, ']')));
}

TEST(JsonDump, IsCompactSortedAndReplacesInvalidUtf8) {
  Json value = Json::object();
  value["b"] = 1;
  // A brace list of pairs that begin with strings becomes an object. The stray byte 0xff is
  // written as U+FFFD, the bytes ef bf bd, while the valid é passes through unescaped.
  value["a"] = {{"d", "\xc3\xa9"}, {"c", std::string("x\xff")}};
  EXPECT_EQ(dump(value), "{\"a\":{\"c\":\"x\xef\xbf\xbd\",\"d\":\"\xc3\xa9\"},\"b\":1}");
}

// Strings are quoted without the serializer, so every string the dump
// writes is checked against the serializer's own text of it.
TEST(JsonDump, WritesEveryStringAsTheSerializerDoes) {
  // Built in a loop because the range starts with a zero byte, which would end a plain literal.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  // The valid row includes the largest code point, U+10FFFF, and the first that needs two bytes,
  // U+0080. The broken rows cover stray and missing continuation bytes, overlong forms, a
  // surrogate and a value past the end of Unicode. The long row puts a quote and invalid bytes
  // after a long plain run.
  const std::string texts[] = {
      "",
      controls,
      "quote \" backslash \\ slash / delete \x7f",
      "\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xc2\x80",
      std::string(100, 'a') + "\"" + std::string(100, '\xe4'),
      "lone continuation \x80 end",
      "cut at the end \xe4\xb8",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80 beyond \xf4\x90\x80\x80",
      "\xff\xfe",
  };
  Json all = Json::array();
  for (const auto& text : texts) {
    const Json value(text);
    // The arguments ask for no indentation, no escaping of non-ASCII text and replacement of
    // invalid bytes. With its default error handler the serializer would throw on the broken
    // strings.
    EXPECT_EQ(dump(value), value.dump(-1, ' ', false, Json::error_handler_t::replace)) << ::testing::PrintToString(text);
    all.push_back(value);
    // Uses the text as a key as well as a value, and adds numbers, null and nesting so that the
    // final comparison covers whole documents too.
    all.push_back({{text, text}, {"n", 1.5}, {"list", {nullptr, true, -3, 18446744073709551615u, 1e300}}});
  }
  EXPECT_EQ(dump(all), all.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(JsonFormatFloat, FollowsTheReadersLayout) {
  // Whole numbers keep a ".0" so that they read back as floats. 1e15 is still written out in full
  // and 1e16 switches to an exponent; on the small side 0.001234 stays plain and 1.5e-7 does not.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},       {3.0, "3.0"},         {-2.5, "-2.5"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {0.001234, "0.001234"}, {1.5e-7, "1.5e-7"}, {1.2345678901234568e17, "1.2345678901234568e17"},
      {0.0, "0.0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(format_float(value), text);
}

TEST(JsonRecord, ReadsFromValuesByTheRules) {
  // Unknown keys are skipped, and null counts as absent for an optional member but is a type error
  // for id. Numbers are not converted loosely: 5.0 is no u64, and 3000000000 exceeds the i32
  // maximum of 2147483647. An array is accepted in place of an object if its length equals the
  // number of fields.
  const Case cases[] = {
      {R"({"id":1,"unknown":[1,{"x":null}]})", ""},
      {R"({"id":1,"name":null,"inner":null,"list":null,"ratio":null,"any":null})", ""},
      {R"({})", "missing field `id`"},
      {R"({"name":"x"})", "missing field `id`"},
      {R"({"id":null})", "invalid type: null, expected u64"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"id":"a\"b\n"})", "invalid type: string \"a\\\"b\\n\", expected u64"},
      {R"({"id":false})", "invalid type: boolean `false`, expected u64"},
      {R"({"id":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"list":[1,3000000000]})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"id":1,"list":[-3000000000]})", "invalid value: integer `-3000000000`, expected i32"},
      {R"({"id":1,"list":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":1,"name":[]})", "invalid type: sequence, expected a string"},
      {R"({"id":1,"inner":{}})", "missing field `id`"},
      {R"({"id":1,"inner":5})", "invalid type: integer `5`, expected struct Inner"},
      {R"({"id":1,"inner":{"id":"a","flag":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":5,"id":"x"})", "invalid type: string \"x\", expected u64"},  // sorted: id first
      {R"(null)", "invalid type: null, expected struct Outer"},
      {R"("Outer")", "invalid type: string \"Outer\", expected struct Outer"},
      {R"([1,null,null,null,null,null])", ""},
      {R"([1,"n",["i",true],[1,2],0.5,{"k":1}])", ""},
      {R"([1])", "invalid length 1, expected struct Outer with 6 elements"},
      {R"([])", "invalid length 0, expected struct Outer with 6 elements"},
      {R"([1,null,null,null,null,null,7])", "invalid length 7, expected fewer elements in array"},
      {R"({"id":1,"inner":["i"]})", "invalid length 1, expected struct Inner with 2 elements"},
  };
  for (const auto& c : cases) {
    auto read = from_json<Outer>(Json::parse(c.input));
    // An empty expected text marks the rows that must succeed.
    if (*c.error == '\0') {
      EXPECT_TRUE(read) << c.input << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.input;
      EXPECT_EQ(read.error(), c.error) << c.input;
    }
  }
  EXPECT_EQ(from_json<Single>(Json::array()).error(),
            "invalid length 0, expected struct Single with 1 element");
}

TEST(JsonRecord, ReadValuesAndAbsentMembers) {
  // The id is the largest u64 and must survive without passing through a double. The integer 2 is
  // accepted for the floating-point ratio.
  auto read = from_json<Outer>(
      Json::parse(R"({"id":18446744073709551615,"ratio":2,"any":{"k":[1]},"inner":{"id":"i"}})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read->ratio, 2.0);
  EXPECT_EQ(read->any, Json::parse(R"({"k":[1]})"));
  EXPECT_EQ(read->inner->id, "i");
  EXPECT_FALSE(read->inner->flag);
  EXPECT_FALSE(read->name);
  EXPECT_FALSE(read->list);

  // Hands the parsed value over as an rvalue, with a string too long for the usual in-place
  // storage; only the resulting text is checked.
  Json moved = Json::parse(R"({"id":1,"any":"a long enough string to be allocated"})");
  auto taken = from_json<Outer>(std::move(moved));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->any, "a long enough string to be allocated");
}

TEST(JsonRecord, ReadsFromTextWithPositions) {
  // A wrong scalar is reported at its last byte: "x" ends at column 9. A wrong map is reported
  // before its brace is consumed, hence column 15 and not 16. A missing field points at the
  // closing brace of the record that lacks it, and a duplicate at the closing quote of the second
  // key. A surplus array element is "trailing characters" here, where reading from a value reports
  // the length.
  const Case cases[] = {
      {"{\"id\":1}\n", ""},
      {"{\"id\":1,\"any\":{\"a\":1,\"a\":2}}", ""},  // duplicates inside a value: last wins
      {"{\"id\":1,\"id\":2}", "duplicate field `id` at line 1 column 12"},
      {"{\"id\":1,\"inner\":{\"id\":\"a\",\"id\":\"b\"}}", "duplicate field `id` at line 1 column 30"},
      {"{\"id\":1} x", "trailing characters at line 1 column 10"},
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\"id\":\"x\"}", "invalid type: string \"x\", expected u64 at line 1 column 9"},
      {"{\"id\":3.0}", "invalid type: floating point `3.0`, expected u64 at line 1 column 9"},
      {"{\"id\":1,\"name\":{}}", "invalid type: map, expected a string at line 1 column 15"},
      {"{\n  \"id\": true\n}", "invalid type: boolean `true`, expected u64 at line 2 column 12"},
      {"{\"id\":1,\"list\":[1,2.5]}", "invalid type: floating point `2.5`, expected i32 at line 1 column 21"},
      {"[1]", "invalid length 1, expected struct Outer with 6 elements at line 1 column 3"},
      {"[1,null,null,null,null,null,7]", "trailing characters at line 1 column 29"},
      {"[1,null,null,null,null,null]", ""},
      {"null", "invalid type: null, expected struct Outer at line 1 column 4"},
      {"{\"id\":1,\"x\":[1,}", "expected value at line 1 column 16"},
      {"{\"id\":1,\"inner\":{\"flag\":true}}", "missing field `id` at line 1 column 29"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto read = from_text<Outer>(c.input);
    if (*c.error == '\0') {
      EXPECT_TRUE(read) << c.input << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.input;
      EXPECT_EQ(read.error(), c.error) << c.input;
    }
  }
  // The unknown member holds a lone surrogate that parse() would refuse, yet the record reads:
  // skipped strings are not held to that rule. It also shows that id may come after other members.
  auto read = from_text<Outer>("{\"any\":{\"a\":1,\"a\":[2]},\"id\":4,\"ignored\":\"\\ud800\"}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, 4u);
  EXPECT_EQ(read->any, Json::parse(R"({"a":[2]})"));
}

// Puts the list before the note, so that a lot of text can still lie ahead while the list is being
// read.
struct Listing {
  std::vector<Inner> items;
  std::optional<std::string> note;
  static constexpr auto json_record() {
    return record("Listing", field("items", &Listing::items), field("note", &Listing::note));
  }
};

// A long list of records read from text keeps every record in order and
// takes no more room than it needs, also when more text follows it.
TEST(JsonRecord, ReadsLongRecordListsFromTextWithoutDoublingTheirRoom) {
  struct ListCase {
    std::size_t count;
    std::size_t note_bytes;  // text after the list
    double room;             // most capacity per record kept
  };
  // A single record may leave room for 16; from 17 on the room must be exact. The row with a
  // megabyte of note catches a reader that sizes the list by the text remaining after it.
  const ListCase cases[] = {{1, 0, 16}, {17, 0, 1}, {5000, 0, 1}, {5000, 1 << 20, 1}, {3000, 64, 1}};
  for (const auto& c : cases) {
    std::string text = "{\"items\":[";
    for (std::size_t i = 0; i < c.count; ++i) {
      if (i) text += ',';
      // Doubled braces are fmt's way to write one. Only indices divisible by 3 get a flag, so a
      // record that took over its neighbour's flag would be noticed.
      text += i % 3 ? fmt::format("{{\"id\":\"n{}\"}}", i) : fmt::format("{{\"id\":\"n{}\",\"flag\":true}}", i);
    }
    text += "],\"note\":\"" + std::string(c.note_bytes, 'x') + "\"}";
    auto read = from_text<Listing>(text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->items.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(read->items[i].id, fmt::format("n{}", i));
      ASSERT_EQ(read->items[i].flag.has_value(), i % 3 == 0);
    }
    // Capacity cannot be below the size, so a room of 1 means exactly count: 5000 records,
    // capacity 5000.
    EXPECT_LE(read->items.capacity(), c.room * c.count) << c.count << " records, " << c.note_bytes << " bytes after";
    EXPECT_EQ(read->note->size(), c.note_bytes);
  }
}

// The element count of a list is found past strings holding brackets and
// commas, escaped quotes and backslash runs, also where they straddle the
// scanner's 64-byte blocks; a list that does not close counts nothing.
TEST(JsonText, CountsTheElementsLeftInAList) {
  struct CountCase {
    std::string text;  // read from its second byte
    std::size_t left;
  };
  // Only elements of the outer list count, so {"d":[1,2]} is one. In the last row the bracket lies
  // inside a string and the list stays open, which gives 0.
  std::vector<CountCase> cases = {
      {"[1,2,3]", 3},
      {R"(["a,b","c]",{"d":[1,2]},[3,4]])", 4},
      {R"(["\"],[", "\\", "\\\"]", 5])", 4},
      {R"([[1,[2,3]],{"a":{"b":[]}}],9])", 2},
      {"[1,2", 0},
      {R"(["]"])", 1},
      {R"(["],"x)", 0},
  };
  // 70 paddings move the escapes across a full 64-byte block and past its end. The rule under test
  // is parity: after an odd run of backslashes a quote belongs to the string, after an even run it
  // closes it. One and three backslashes are therefore followed by more string, two and four by
  // the next element.
  for (std::size_t pad = 0; pad < 70; ++pad) {
    std::string x(pad, 'x');
    cases.push_back({"[\"" + x + "\\\"],[\",1]", 2});
    cases.push_back({"[\"" + x + "\\\\\\\\\",[1,2]]", 2});
    cases.push_back({"[\"" + x + "\\\\\",\"" + x + "\\\\\\\"]\"]", 2});
  }
  for (const auto& c : cases) {
    TextReader reader(c.text);
    // Places the reader just after the opening bracket, where counting is expected to start.
    reader.rewind(1);
    EXPECT_EQ(reader.elements_left(), c.left) << c.text;
  }
}

TEST(JsonRecord, WritesSortedObjectsWithoutAbsentMembers) {
  Outer outer;
  outer.id = 3;
  outer.inner = Inner{"i", std::nullopt};
  // An empty list is present and is written as [], unlike a list that was not set, which is left
  // out.
  outer.list.emplace();
  // JSON has no NaN, so the member appears as null.
  outer.ratio = std::numeric_limits<double>::quiet_NaN();
  // Sets the optional to a JSON null. It holds a value and is therefore written, whereas name,
  // which holds none, is omitted.
  outer.any = Json(nullptr);
  EXPECT_EQ(dump(to_json(outer)), R"({"any":null,"id":3,"inner":{"id":"i"},"list":[],"ratio":null})");
  EXPECT_EQ(dump(to_json(Outer{})), R"({"id":0})");
}

}  // namespace
}  // namespace corvane::json
