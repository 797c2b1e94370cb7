#pragma once
// Reads run to their end on a runtime of their own, against fixture servers.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "cli/src/read/read_strategy.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::read::testing {

using corvane::testing::FixtureRequest;
using corvane::testing::FixtureResponse;
using corvane::testing::FixtureServer;
using json::Json;

// The parsed URL; a text that does not parse fails the test.
inline url::Url at(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : url::Url{};
}

// A response of that content type.
inline FixtureResponse typed(std::string body, std::string content_type, int status = 200) {
  FixtureResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", std::move(content_type)}};
  return r;
}

class Reader {
 public:
  // The read of `command` (its `url` and options), as the command gives it.
  Result<Json> read(const Json& command, std::function<void(ReaderClient&)> setup = {}) {
    auto options = options_from_command(command);
    if (!options) return fail(options.error());
    for (const auto& list : extra_sets) options->extra_domain_sets.push_back(list);
    return runtime::block_on(runtime_, run_read(*options, command.value("url", std::string()), std::move(setup)));
  }

  DomainSets extra_sets;

 private:
  runtime::Runtime runtime_;
};

}  // namespace corvane::read::testing
