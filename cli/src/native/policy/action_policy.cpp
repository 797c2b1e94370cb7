/*
 * Loads an action policy from a file, keeps it current and decides on action names. Every read
 * goes through read_rules, which records both the file's stamp and the outcome; reload uses these
 * to avoid reading an unchanged file again. Decisions use the last rules that loaded, and while
 * none ever have, check denies everything with the load error as the reason.
 */
#include "cli/src/native/policy/action_policy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "cli/src/util/env.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::policy {
namespace {

// How long before a read the file must have last changed for its stamp to be
// trusted; wider than any file system's timestamp granule.
constexpr std::time_t kSettleSeconds = 2;
constexpr std::size_t kMaxPolicyBytes = std::size_t(1) << 20;

// An absent list contains nothing, so callers need not test for it first.
bool contains(const std::optional<std::vector<std::string>>& list, std::string_view name) {
  return list && std::find(list->begin(), list->end(), name) != list->end();
}

// "deny" over exactly four characters, ASCII letters in any case.
bool is_deny(const std::optional<std::string>& value) {
  if (!value || value->size() != 4) return false;
  constexpr std::string_view deny = "deny";
  for (size_t i = 0; i < 4; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != deny[i]) return false;
  }
  return true;
}

// A variable that is present and valid UTF-8, even when empty.
std::optional<std::string> env_text(const char* name) {
  auto value = env::get(name);
  if (!value || !validation::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool stamp_times_equal(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

Result<PolicyRules> parse_policy_rules(std::string_view text) { return json::from_text<PolicyRules>(text); }

// Unlike load_if_exists, a failed read yields no policy object at all, only the error.
Result<ActionPolicy> ActionPolicy::load(const std::filesystem::path& path) {
  ActionPolicy policy(path);
  auto rules = policy.read_rules();
  if (!rules) return fail(rules.error());
  policy.rules_ = std::move(*rules);
  return policy;
}

std::optional<ActionPolicy> ActionPolicy::load_if_exists() {
  auto path = env_text("CORVANE_ACTION_POLICY");
  if (!path) path = env_text("CORVANE_POLICY");
  if (!path) return std::nullopt;
  ActionPolicy policy(*path);
  if (auto rules = policy.read_rules()) {
    policy.rules_ = std::move(*rules);
  } else {
    // Leaving the rules empty is what makes check deny every action; this text becomes part of its
    // message.
    policy.load_error_ = rules.error();
    std::fprintf(stderr, "Warning: action policy file '%s' could not be loaded (%s); every action is denied until it loads\n",
                 path->c_str(), rules.error().c_str());
  }
  return policy;
}

Result<void> ActionPolicy::reload() {
  if (unchanged_since_last_read()) {
    // An unchanged file that failed last time fails again with the same message, even while older
    // rules remain in force. Returning success here would hide that the file on disk is still
    // broken.
    if (last_read_error_) return fail(*last_read_error_);
    return {};
  }
  auto rules = read_rules();
  if (!rules) {
    // The load error explains missing rules only, so it is left alone when earlier rules stay in
    // use.
    if (!rules_) load_error_ = rules.error();
    return fail(rules.error());
  }
  rules_ = std::move(*rules);
  load_error_.clear();
  return {};
}

// The order of the tests sets the precedence: deny, then confirm, then allow, then the default. A
// name on all three lists is denied.
PolicyDecision ActionPolicy::check(std::string_view action) const {
  if (!rules_) {
    return PolicyDecision::deny(fmt::format("policy file '{}' could not be loaded: {}", path_.string(), load_error_));
  }
  const PolicyRules& r = *rules_;
  if (contains(r.deny, action)) return PolicyDecision::deny(fmt::format("Action '{}' is denied by policy", action));
  if (contains(r.confirm, action)) return PolicyDecision::requires_confirmation();
  if (r.allow) {
    // An allow list that is present but empty admits every name that got this far, whatever the
    // default says.
    if (r.allow->empty() || contains(r.allow, action)) return PolicyDecision::allow();
    // With a non-empty allow list a missing default counts as deny. With allow ["click"] and no
    // default, "fill" is denied; with the default "allow" it passes.
    if (!r.default_policy || is_deny(r.default_policy)) {
      return PolicyDecision::deny(fmt::format("Action '{}' is not in the allow list", action));
    }
    return PolicyDecision::allow();
  }
  if (is_deny(r.default_policy)) {
    return PolicyDecision::deny(fmt::format("Action '{}' denied: default policy is deny", action));
  }
  return PolicyDecision::allow();
}

// False means only that the file has to be read again, so each doubtful case, such as no stamp or
// a failed stat, returns false.
bool ActionPolicy::unchanged_since_last_read() const {
  if (!stamp_ || !stamp_->settled) return false;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return false;
  // The change time is compared as well because a program can set the modification time back after
  // an edit, but that itself moves the change time.
  return st.st_dev == stamp_->device && st.st_ino == stamp_->inode && st.st_size == stamp_->size &&
         stamp_times_equal(st.st_mtim, stamp_->modified) && stamp_times_equal(st.st_ctim, stamp_->changed);
}

Result<PolicyRules> ActionPolicy::read_rules() {
  // Cleared first, so a read that fails leaves no stamp and the next reload tries the file again.
  stamp_.reset();
  auto outcome = [&]() -> Result<PolicyRules> {
    auto read_failure = [](const char* reason) { return fail(fmt::format("Failed to read policy file: {}", reason)); };
    // Taken before the read, so the age computed below is never overstated by the time the read
    // takes.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Never blocks on the open (a FIFO, a device). Links are followed: the
    // user names the file, and only a regular file is read.
    auto read = util::read_regular_file(path_, kMaxPolicyBytes, util::Links::follow);
    if (!read) return read_failure(read.error().reason.c_str());
    const struct stat& st = read->status;
    const std::string& text = read->text;
    std::time_t last_change = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    // The stamp is stored before the text is checked, so a malformed file is remembered too. A
    // file changed at second 100 and read at 101 is not settled, since 1 is less than 2, and the
    // next reload reads it again; read at 102 it is settled.
    stamp_ = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim,
                       now.tv_sec - last_change >= kSettleSeconds};
    if (!validation::is_valid_utf8(text)) return read_failure("stream did not contain valid UTF-8");
    auto rules = parse_policy_rules(text);
    if (!rules) return fail(fmt::format("Invalid policy JSON: {}", rules.error()));
    return rules;
  }();
  if (outcome) {
    last_read_error_.reset();
  } else {
    last_read_error_ = outcome.error();
  }
  return outcome;
}

}  // namespace corvane::policy
