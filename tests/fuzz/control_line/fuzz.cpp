// The dashboard control socket's request line.

#include <cstdint>

#include "binding/dashboard/control_bridge.hpp"
#include "cli/src/util/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

// Passes one raw input to answer_control_line as a request and checks the answer's form: a single
// JSON object whose only newline is its last byte, with a success member equal to the detach flag.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line = fuzz::text_of(data, size);
  // Returning -1 tells libFuzzer to keep the over-long input out of its corpus.
  if (line.size() > binding::dashboard::kMaxControlLine) return -1;
  auto answer = binding::dashboard::answer_control_line(line, "fuzz");
  // One line of JSON, whatever came in.
  fuzz::expect(answer.reply.ends_with('\n') && answer.reply.find('\n') == answer.reply.size() - 1,
               "the answer is not one line");
  auto reply = json::parse(answer.reply);
  fuzz::expect(reply.has_value() && reply->is_object(), "the answer is not a JSON object");
  fuzz::expect((*reply)["success"] == answer.detach, "success does not match the detach flag");
  return 0;
}
