// The action-policy file: its text, and the file read, checked and read
// again as the dispatcher does before each command.

#include <cstdint>
#include <fstream>

#include "cli/src/native/policy/action_policy.hpp"
#include "cli/src/validation/session_name.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto rules = policy::parse_policy_rules(text);

  const auto path = fuzz::scratch_dir() / "policy.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  auto loaded = policy::ActionPolicy::load(path);
  // The file reads as its text does when the text is UTF-8 (the file's
  // reader checks that first; the text's skips unknown members unchecked).
  if (rules && validation::is_valid_utf8(text))
    fuzz::expect(loaded.has_value(), "policy text reads but its file does not");
  if (!loaded) return 0;
  for (const char* action : {"click", "navigate", "", "plugin:x:browser.provider"}) {
    auto decision = loaded->check(action);
    if (decision.kind == policy::PolicyDecision::Kind::Deny)
      fuzz::expect(!decision.message.empty(), "a denial without a reason");
  }
  (void)loaded->reload();
  return 0;
}
