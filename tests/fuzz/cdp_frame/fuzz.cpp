// The protocol frame reader as the connection's reader runs it: the frame,
// its repair and the salvage of a reply's id, then replies taken and events
// applied to the frame-aware documents. Frames are separated by NUL bytes
// (which no valid frame holds), so one input plays a short session.

#include <cstdint>
#include <string>

#include "adapter/documents/client_documents.hpp"
#include "cli/src/native/cdp/client_frames.hpp"
#include "cli/src/native/cdp/wire.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

namespace {

void read_frame(std::string_view text, documents::ClientDocuments& documents) {
  cdp::RawCdpMessage raw = cdp::raw_message(std::string(text));
  auto message = cdp::parse_message(text);
  if (!message) {
    auto repaired = cdp::sanitize_lone_surrogates(text);
    std::string_view source = repaired ? std::string_view(*repaired) : text;
    message = cdp::parse_message(source);
    if (!message) {
      (void)cdp::extract_command_id(source);
      return;
    }
  } else {
    // What reads as a frame has the id and session the quick readers see.
    if (message->id && *message->id != 0)
      fuzz::expect(cdp::extract_command_id(text) == message->id, "salvaged id differs from the frame's id");
    auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == '{')
      fuzz::expect(raw.session_id == message->sessionId, "raw frame session differs from the frame's");
  }
  switch (message->kind()) {
    case cdp::CdpMessage::Kind::Reply:
      (void)cdp::take_reply(std::move(*message));
      break;
    case cdp::CdpMessage::Kind::Event:
      documents.apply(cdp::take_event(std::move(*message)));
      break;
    case cdp::CdpMessage::Kind::Other:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  documents::ClientDocuments documents;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    read_frame(input.substr(start, end - start), documents);
    start = end + 1;
  }
  // Clearing a session's contexts leaves none of its frames behind.
  for (const char* session : {"", "S1"}) {
    cdp::CdpEvent cleared{"Runtime.executionContextsCleared", nullptr,
                          *session ? std::optional<std::string>(session) : std::nullopt};
    documents.apply(cleared);
    for (const char* frame : {"F1", "main"})
      fuzz::expect(!documents.context(session, frame), "a context outlived its session's clearing");
  }
  return 0;
}
