#pragma once
// The action policy: a JSON file naming the actions that are allowed, denied
// or need the caller's confirmation.

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::policy {

// The outcome of checking one policy action name.
struct PolicyDecision {
  enum class Kind { Allow, Deny, RequiresConfirmation };
  Kind kind = Kind::Allow;
  std::string message;  // why, for Deny

  static PolicyDecision allow() { return {Kind::Allow, {}}; }
  static PolicyDecision deny(std::string message) { return {Kind::Deny, std::move(message)}; }
  static PolicyDecision requires_confirmation() { return {Kind::RequiresConfirmation, {}}; }
  bool operator==(const PolicyDecision&) const = default;
};

// The policy file's content: {"default": text, "allow"/"deny"/"confirm": [texts]},
// all optional, null meaning absent.
struct PolicyRules {
  std::optional<std::string> default_policy;
  std::optional<std::vector<std::string>> allow;
  std::optional<std::vector<std::string>> deny;
  std::optional<std::vector<std::string>> confirm;

  static constexpr auto json_record() {
    return json::record("PolicyFile", json::field("default", &PolicyRules::default_policy),
                        json::field("allow", &PolicyRules::allow), json::field("deny", &PolicyRules::deny),
                        json::field("confirm", &PolicyRules::confirm));
  }
};

// Reads the policy file's text: exactly one object, only white space after it;
// other keys ignored; a known key given twice or of the wrong type is an error.
Result<PolicyRules> parse_policy_rules(std::string_view text);

class ActionPolicy {
 public:
  // Reads and parses the file: a regular file of at most 1 MiB, opened
  // without blocking. Errors: "Failed to read policy file: {}" (the system's
  // text, "not a regular file", "larger than 1 MiB"), "Invalid policy JSON: {}".
  static Result<ActionPolicy> load(const std::filesystem::path& path);

  // The policy named by CORVANE_ACTION_POLICY (when set, even empty), else
  // CORVANE_POLICY; nothing when neither is set. A named file that cannot be
  // loaded gives a policy that denies every action, naming the file and the
  // reason, until a reload succeeds; a warning line goes to standard error.
  static std::optional<ActionPolicy> load_if_exists();

  // Reads the file again. On success the rules are replaced; on failure the
  // rules in force stay and the error is returned. The file is only read when
  // it may have changed since the last read (its identity, size and times).
  Result<void> reload();

  // Decides for one policy action name; names compare byte for byte.
  PolicyDecision check(std::string_view action) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  // Identity and times of the file as last read.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    // The file was last changed well before it was read, so a later change
    // shows in the times even on file systems with coarse clocks.
    bool settled = false;
  };

  explicit ActionPolicy(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads and parses the file, recording its stamp and the outcome.
  Result<PolicyRules> read_rules();
  bool unchanged_since_last_read() const;

  std::filesystem::path path_;
  std::optional<PolicyRules> rules_;  // empty: never loaded, every action denied
  std::string load_error_;            // why `rules_` is empty
  std::optional<FileStamp> stamp_;
  std::optional<std::string> last_read_error_;
};

}  // namespace corvane::policy
