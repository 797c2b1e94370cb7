// The strict JSON text reader: generic values, and a record with every kind
// of member read from text and from the generic value alike.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/util/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using namespace corvane;
using json::Json;

Result<std::string> string_or_int(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return fail("expected a string or an integer");
}

struct Inner {
  std::optional<std::int32_t> small;
  std::vector<std::string> names;
  bool operator==(const Inner&) const = default;
  static constexpr auto json_record() {
    return json::record("Inner", json::field("small", &Inner::small), json::field("names", &Inner::names));
  }
};

struct Everything {
  std::optional<std::string> text;
  std::optional<bool> flag;
  std::optional<std::int64_t> signed_number;
  std::optional<std::uint64_t> unsigned_number;
  std::optional<double> real;
  std::optional<Json> any;
  std::optional<json::Ignored> ignored;
  std::optional<std::vector<Inner>> inners;
  std::optional<Inner> inner;
  std::optional<std::string> either;
  bool operator==(const Everything&) const = default;
  static constexpr auto json_record() {
    return json::record("Everything", json::field("text", &Everything::text), json::field("flag", &Everything::flag),
                        json::field("signed", &Everything::signed_number),
                        json::field("unsigned", &Everything::unsigned_number), json::field("real", &Everything::real),
                        json::field("any", &Everything::any), json::field("ignored", &Everything::ignored),
                        json::field("inners", &Everything::inners), json::field("inner", &Everything::inner),
                        json::field("either", &Everything::either, json::read_with<&string_or_int>));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto value = json::parse(text);
  if (value) {
    // What the writer makes of a value reads back as the same value.
    auto again = json::parse(json::dump(*value));
    fuzz::expect(again.has_value() && *again == *value, "dump does not read back as the value");
  }
  auto record = json::from_text<Everything>(text);
  if (record) {
    // Text that reads as the record also reads through the generic value,
    // to the same record; and the record's own writing reads back.
    fuzz::expect(value.has_value() || fuzz::skipped_value_failure(value.error()),
                 "record read from text that is no JSON");
  }
  if (record && value) {
    auto generic = json::from_json<Everything>(*value);
    fuzz::expect(generic.has_value() && *generic == *record, "record from text and from value differ");
    auto written = json::from_json<Everything>(json::to_json(*record));
    fuzz::expect(written.has_value(), "a written record does not read back");
  }
  return 0;
}
