// Commands to responses through the engine facade and the dispatcher, on a
// fresh session state without a browser: the state has no runtime to launch
// one on, so every command that needs a browser is answered with the
// automatic launch's failure. One command per line, up to eight an input;
// har_stop writes its file only to the default place.

#include <cstdint>

#include "adapter/engine.hpp"
#include "adapter/options.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

namespace {

runtime::Runtime& fuzz_runtime() {
  static auto* rt = new runtime::Runtime({.worker_threads = 1, .blocking_threads = 1});
  return *rt;
}

void run(adapter::Engine& engine, std::string_view line) {
  // As the binding takes a command: one JSON object.
  auto command = json::parse(line);
  if (!command || !command->is_object()) return;
  // har_stop runs without a browser and writes where `path` says: only its
  // own files in the scratch home.
  if (json::text_member(*command, "action") && *json::text_member(*command, "action") == "har_stop")
    command->erase("path");
  const json::Json* id = json::member(*command, "id");
  json::Json given_id = id ? *id : json::Json();
  json::Json response = runtime::block_on(fuzz_runtime(), engine.execute(std::move(*command)));
  fuzz::expect(response.is_object(), "a response that is no object");
  const json::Json* success = json::member(response, "success");
  fuzz::expect(success && success->is_boolean(), "a response without a boolean success");
  if (given_id.is_string()) fuzz::expect(response["id"] == given_id, "a text id that is not echoed");
  (void)json::dump(response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch_dir();
  std::string_view input = fuzz::text_of(data, size);
  auto engine = adapter::Engine::create({});
  fuzz::expect(engine.has_value(), "an engine without options does not start");
  for (int n = 0; n < 8 && !input.empty(); ++n) {
    std::size_t end = input.find('\n');
    run(*engine, input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  auto shutdown = engine->shutdown();
  runtime::block_on(fuzz_runtime(), std::move(shutdown));
  return 0;
}
