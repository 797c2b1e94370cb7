/*
 * Checks which session names are accepted as given, the error text for a refused one, and how free
 * text is turned into a namespace component.
 */
#include "cli/src/validation/session_name.hpp"

#include <gtest/gtest.h>

namespace corvane::validation {
namespace {

TEST(SessionName, Validity) {
  // Letters and digits of any script pass, even "Ⅻ", while bytes that are not valid UTF-8 do not.
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"my-session_2", true}, {"Équipe", true},     {"会话1", true},       {"٣", true},
      {"Ⅻ", true},            {"", false},          {"my session", false}, {"a/b", false},
      {"a.b", false},         {"..", false},        {"a\\b", false},       {"tab\t", false},
      {"caf\xe9", false},     {"emoji😀", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_session_name(c.name), c.valid) << c.name;
  EXPECT_FALSE(is_valid_session_name(std::string_view("a\0b", 3)));
}

TEST(SessionName, ErrorText) {
  EXPECT_EQ(session_name_error("a/b"),
            "Invalid session name 'a/b'. Only alphanumeric characters, hyphens, and underscores are allowed.");
}

TEST(SessionName, SanitizeNamespace) {
  // Characters that are not allowed become "-", a run of separators shrinks to its first one, and
  // the ends are trimmed: "a_-b" gives "a_b" and "a. b" gives "a-b". Text with nothing left gives
  // an empty string.
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"Team A", "team-a"},
      {"--Ops__Team--", "ops_team"},
      {"a_-b", "a_b"},
      {"a. b", "a-b"},
      {"__", ""},
      {"!!!", ""},
      {"", ""},
      {"Équipe", "équipe"},
      {"İstanbul", "i\xcc\x87stanbul"},  // one capital letter, two lower-case characters
      {"ΣΑΣ", "σασ"},
      {"../etc/passwd", "etc-passwd"},
      {"a\xff" "b", "a-b"},
      {"x--", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_session_component(c.input), c.output) << c.input;
}

}  // namespace
}  // namespace corvane::validation
