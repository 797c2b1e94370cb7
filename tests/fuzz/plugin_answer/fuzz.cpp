// A plugin's answer: the reply check every plugin request makes, the launch
// mutator's and the browser provider's reading of it, and plugin lists as
// commands and the environment give them.

#include <cstdint>

#include "cli/src/plugins/browser_provider.hpp"
#include "cli/src/plugins/launch_mutation.hpp"
#include "cli/src/plugins/plugin_protocol.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto reply = plugins::check_plugin_reply("fuzz", text);
  if (reply) {
    fuzz::expect(reply->is_object() && (*reply)["success"] == true, "a refused reply passed the check");
    (void)plugins::read_launch_mutation(*reply);
    if (auto browser = plugins::read_browser_provider_reply(*reply); browser && *browser)
      fuzz::expect(!(*browser)->cleanup || !(*browser)->cleanup->is_null(), "a null cleanup was kept");
  }
  if (auto list = plugins::read_plugin_list_text(text)) {
    auto value = json::parse(text);
    fuzz::expect(value && plugins::read_plugin_list(*value) == list, "the strict list reads otherwise");
  }
  if (auto value = json::parse(text)) {
    if (auto list = plugins::read_plugin_list(*value)) {
      for (const auto& plugin : *list) (void)plugins::validate_plugin(plugin, plugins::kLaunchMutate);
      (void)plugins::resolved_plugins_with_capability(*list, plugins::kBrowserProvider);
    }
  }
  return 0;
}
