// The protocol's result and event records, read as the engine reads them
// (from the reply's generic value; the version body from text). The first
// byte picks the record, the rest is its JSON.

#include <cstdint>
#include <tuple>

#include "cli/src/native/cdp/types.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

namespace {

// Records that arrive from the browser.
using Incoming = std::tuple<cdp::RemoteObject, cdp::ExceptionDetails, cdp::EvaluateResult, cdp::ExceptionThrownEvent,
                            cdp::PageNavigateResult, cdp::CaptureScreenshotResult, cdp::JavascriptDialogOpeningEvent,
                            cdp::BoxModel, cdp::DomGetBoxModelResult, cdp::DomResolveNodeResult,
                            cdp::BrowserVersionInfo, cdp::TargetInfo, cdp::TargetCreatedEvent,
                            cdp::TargetInfoChangedEvent, cdp::TargetDestroyedEvent, cdp::CreateTargetResult,
                            cdp::AttachToTargetResult, cdp::GetTargetsResult, cdp::AXValue, cdp::AXProperty,
                            cdp::AXNode, cdp::GetFullAXTreeResult>;

template <class T>
void read_as(std::string_view text, const Result<json::Json>& value) {
  auto from_text = json::from_text<T>(text);
  if (value) {
    auto from_value = json::from_json<T>(*value);
    // The record's own writing reads back.
    if (from_value) fuzz::expect(json::from_json<T>(json::to_json(*from_value)).has_value(), "written record does not read back");
    if (from_text) fuzz::expect(from_value.has_value(), "record reads from text but not from its value");
  } else {
    fuzz::expect(!from_text || fuzz::skipped_value_failure(value.error()),
                 "record read from text that is no JSON");
  }
}

template <std::size_t... I>
void read_nth(std::size_t n, std::string_view text, const Result<json::Json>& value, std::index_sequence<I...>) {
  ((n == I ? read_as<std::tuple_element_t<I, Incoming>>(text, value) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t count = std::tuple_size_v<Incoming>;
  std::string_view text = fuzz::text_of(data + 1, size - 1);
  auto value = json::parse(text);
  read_nth(data[0] % count, text, value, std::make_index_sequence<count>{});
  return 0;
}
