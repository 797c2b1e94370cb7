// A driver's reply bytes through the reply framing: read whole, and read in
// two pieces cut where the first input byte says, the framing ends the same
// way with the same body, and a complete body never outgrows its reply.

#include "cli/src/native/webdriver/reply_framing.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using corvane::webdriver::ReplyFraming;

struct Outcome {
  bool ok = true;
  bool complete = false;
  std::string body;
  bool operator==(const Outcome&) const = default;
};

// Feeds `reply` grown up to each cut in turn, then ends the stream.
Outcome read(std::string_view reply, std::size_t cut) {
  ReplyFraming framing;
  Outcome out;
  for (std::size_t end : {cut, reply.size()}) {
    if (framing.complete()) break;
    if (auto fed = framing.feed(reply.substr(0, end)); !fed) return {false, false, {}};
  }
  if (!framing.complete())
    if (auto ended = framing.end_of_stream(reply); !ended) return {false, false, {}};
  out.complete = framing.complete();
  out.body = framing.body();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view reply = corvane::fuzz::text_of(data + 1, size - 1);
  const Outcome whole = read(reply, reply.size());
  const Outcome split = read(reply, data[0] % (reply.size() + 1));
  corvane::fuzz::expect(whole == split, "a reply read in two pieces frames differently");
  corvane::fuzz::expect(!whole.ok || whole.complete, "the end of the stream leaves the reply open");
  corvane::fuzz::expect(whole.body.size() <= reply.size(), "a body longer than its reply");
  return 0;
}
