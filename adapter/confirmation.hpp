#pragma once
// Commands held until the caller confirms or denies them.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/native/policy/action_policy.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::confirmation {

using Json = json::Json;
// Policy action names approved for the dispatch in progress.
using ApprovedActions = std::set<std::string, std::less<>>;

// The session's one command waiting for `confirm` or `deny`.
struct PendingConfirmation {
  std::string confirmation_id;  // the held command's id ("" without one)
  std::string action;           // the policy action name that asked for confirmation
  std::vector<std::string> approved_snapshot;  // names already approved when it was held
  Json held_command;
};

// Holds the command in `pending`, dropping whatever was held before, and gives
// the confirmation request: {id, success: true, data: {action,
// confirmation_id, confirmation_required: true}}.
Json hold_command(std::optional<PendingConfirmation>& pending, const Json& command, std::string_view id,
                  std::string_view action, const ApprovedActions& approved);

// The approval scope of one top-level dispatch: empties the approved names when
// it ends, also when the dispatch is abandoned.
class Dispatch {
 public:
  explicit Dispatch(ApprovedActions& approved) : approved_(approved) {}
  ~Dispatch() { approved_.clear(); }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

 private:
  ApprovedActions& approved_;
};

// Runs one top-level dispatch (`run` gives the awaitable of the command's
// execution) inside a `Dispatch` scope.
template <class Run>
auto dispatch(ApprovedActions& approved, Run run) -> std::invoke_result_t<Run&> {
  Dispatch scope(approved);
  co_return co_await run();
}

// The key `confirmation_id` (else `confirmationId`) must be text equal to the
// held command's id.
Result<void> validate_pending_confirmation_id(const Json& command, const PendingConfirmation& pending);

// Whether the held command stays inside a non-empty allowed-domain list: its
// `url`, else by action (tab and state commands cannot be judged, cookies by
// their url or domain).
Result<void> validate_confirmation_allowed_domains(const PendingConfirmation& pending,
                                                   const network::DomainFilter& filter);

// Judges one cookie object for `action`: by its `url`, else its `domain`
// (leading dots skipped). Gives whether it could be judged.
Result<bool> validate_confirmation_cookie(std::string_view action, const Json& cookie,
                                          const network::DomainFilter& filter);

// Re-reads the policy and checks the held action against it, then against the
// allowed domains. Either may be absent.
Result<void> ensure_confirmation_still_allowed(const PendingConfirmation& pending, policy::ActionPolicy* policy,
                                               const network::DomainFilter* filter);

// The held command of a granted `confirm`, to be run again as a nested
// dispatch. While it lives the approved names are those of the held command
// plus its action; the names in force before come back when it ends.
class ConfirmRun {
 public:
  ConfirmRun(PendingConfirmation pending, ApprovedActions& approved);
  ~ConfirmRun();
  ConfirmRun(ConfirmRun&& other) noexcept;
  ConfirmRun& operator=(ConfirmRun&&) = delete;
  ConfirmRun(const ConfirmRun&) = delete;

  const Json& held_command() const { return pending_.held_command; }
  const std::string& action() const { return pending_.action; }
  // The `confirm` data: {action, confirmed: true, result: the nested response}.
  Json data(Json nested_response) const;

 private:
  PendingConfirmation pending_;
  ApprovedActions* approved_;  // null once moved from
  ApprovedActions previous_;
};

// The session state that `confirm` and `deny` work on.
struct ConfirmationSlots {
  std::optional<PendingConfirmation>& pending;
  ApprovedActions& approved;
};

// `confirm`, up to the nested run: checks the id and that the held command is
// still allowed (a refusal keeps it held), then takes it out of the slot.
// `filter` is the session's domain filter, read under its lock by the caller.
Result<ConfirmRun> begin_confirm(const Json& command, ConfirmationSlots slots, policy::ActionPolicy* policy,
                                 const network::DomainFilter* filter);

// `deny`: drops the held command and gives {action, denied: true}.
Result<Json> handle_deny(const Json& command, std::optional<PendingConfirmation>& pending);

}  // namespace corvane::confirmation
