/*
 * Carries a command from being held to being confirmed or denied. hold_command() fills the
 * session's single slot, and a later `confirm` or `deny` must name the id stored there. A confirm
 * is judged again against the reloaded policy and the allowed domains, because both may have
 * changed while the command waited. Only then does the command leave the slot and become a
 * ConfirmRun, which swaps the set of approved names for as long as it lives. The caller runs the
 * command during that time and wraps its response with data().
 */
#include "adapter/confirmation.hpp"

#include <fmt/format.h>

namespace corvane::confirmation {
namespace {

using json::text_member;

constexpr std::string_view kNoPending = "No pending confirmation";

std::string domain_refusal(std::string_view action, std::string_view reason) {
  return fmt::format("Action '{}' denied by allowed domains during confirmation: {}", action, reason);
}

std::string untestable(std::string_view action) {
  return domain_refusal(action, "target cannot be validated against allowed domains");
}

// Cookies of a held cookies_set: each element of `cookies`, else the command
// itself as one cookie.
Result<void> validate_cookies(const PendingConfirmation& pending, const network::DomainFilter& filter) {
  const Json& held = pending.held_command;
  auto cookies = held.is_object() ? held.find("cookies") : held.end();
  // Becomes true once some cookie could be judged. An empty `cookies` array never calls judge, so
  // it ends in the same refusal as a command with neither url nor domain.
  bool checked = false;
  auto judge = [&](const Json& cookie) -> Result<void> {
    auto outcome = validate_confirmation_cookie(pending.action, cookie, filter);
    if (!outcome) return fail(outcome.error());
    checked = checked || *outcome;
    return {};
  };
  if (held.is_object() && cookies != held.end() && cookies->is_array()) {
    for (const auto& cookie : *cookies) {
      // The first refusal ends the loop and refuses the whole command.
      if (auto ok = judge(cookie); !ok) return ok;
    }
  } else if (auto ok = judge(held); !ok) {
    return ok;
  }
  if (!checked) return fail(untestable(pending.action));
  return {};
}

}  // namespace

Json hold_command(std::optional<PendingConfirmation>& pending, const Json& command, std::string_view id,
                  std::string_view action, const ApprovedActions& approved) {
  // The approved names are copied because the live set is emptied when the current dispatch ends,
  // well before a confirm can arrive.
  pending = PendingConfirmation{std::string(id), std::string(action),
                                std::vector<std::string>(approved.begin(), approved.end()), command};
  Json data = Json::object();
  data["action"] = action;
  data["confirmation_id"] = id;
  data["confirmation_required"] = true;
  Json response = Json::object();
  response["id"] = id;
  response["success"] = true;
  response["data"] = std::move(data);
  return response;
}

Result<void> validate_pending_confirmation_id(const Json& command, const PendingConfirmation& pending) {
  const Json* given = nullptr;
  if (command.is_object()) {
    auto it = command.find("confirmation_id");
    // The second spelling is tried only when the first key is absent. A `confirmation_id` that is
    // not text therefore fails even beside a matching `confirmationId`.
    if (it == command.end()) it = command.find("confirmationId");
    if (it != command.end()) given = &*it;
  }
  if (!given || !given->is_string()) return fail("Missing confirmation_id");
  const auto& id = given->get_ref<const std::string&>();
  if (id != pending.confirmation_id) {
    return fail(fmt::format("confirmation_id does not match pending confirmation: expected '{}', got '{}'",
                            pending.confirmation_id, id));
  }
  return {};
}

// Has three outcomes: true for a cookie that was judged and allowed, false for one with nothing to
// judge by, and an error for a refusal. What false means is left to the caller.
Result<bool> validate_confirmation_cookie(std::string_view action, const Json& cookie,
                                          const network::DomainFilter& filter) {
  if (const auto* url = text_member(cookie, "url")) {
    if (auto ok = filter.check_url(*url); !ok) return fail(domain_refusal(action, ok.error()));
    return true;
  }
  if (const auto* domain = text_member(cookie, "domain")) {
    // Works on a view, so the message below can still quote the domain as given: "..example.com"
    // is checked as "example.com", while "." shrinks to nothing and is refused.
    std::string_view host = *domain;
    while (host.starts_with('.')) host.remove_prefix(1);
    if (host.empty()) return fail(domain_refusal(action, "empty cookie domain"));
    if (!filter.is_allowed(host)) {
      return fail(domain_refusal(action, fmt::format("Cookie domain '{}' is not in the allowed domains list", *domain)));
    }
    return true;
  }
  return false;
}

Result<void> validate_confirmation_allowed_domains(const PendingConfirmation& pending,
                                                   const network::DomainFilter& filter) {
  // An empty list means no restriction, so even the actions refused below pass here.
  if (filter.allowed_domains().empty()) return {};
  if (const auto* url = text_member(pending.held_command, "url")) {
    if (auto ok = filter.check_url(*url); !ok) return fail(domain_refusal(pending.action, ok.error()));
    return {};
  }
  const std::string& action = pending.action;
  // Reached only without a text `url`. Nothing is left to compare with the list, so these four are
  // refused rather than let through.
  if (action == "tab_close" || action == "tab_switch" || action == "state_load" || action == "state_save") {
    return fail(untestable(action));
  }
  if (action == "cookies_set") return validate_cookies(pending, filter);
  return {};
}

Result<void> ensure_confirmation_still_allowed(const PendingConfirmation& pending, policy::ActionPolicy* policy,
                                               const network::DomainFilter* filter) {
  if (policy) {
    auto refuse = [&](std::string_view reason) {
      return fail(fmt::format("Action '{}' denied by policy during confirmation: {}", pending.action, reason));
    };
    // The reload comes before the check so that the decision rests on the current rules. A failed
    // reload refuses the confirm instead of falling back on the rules loaded earlier.
    if (auto reloaded = policy->reload(); !reloaded) return refuse(reloaded.error());
    auto decision = policy->check(pending.action);
    // Only Deny refuses at this point; any other kind of decision goes on to the domain check.
    if (decision.kind == policy::PolicyDecision::Kind::Deny) return refuse(decision.message);
  }
  if (filter) return validate_confirmation_allowed_domains(pending, *filter);
  return {};
}

ConfirmRun::ConfirmRun(PendingConfirmation pending, ApprovedActions& approved)
    : pending_(std::move(pending)), approved_(&approved) {
  // Reads pending_, since the parameter has already been moved from. With a snapshot of {a} and
  // the action b, the set in force becomes {a, b}; names approved for the confirming dispatch
  // itself are put aside in previous_.
  ApprovedActions granted(pending_.approved_snapshot.begin(), pending_.approved_snapshot.end());
  granted.insert(pending_.action);
  previous_ = std::exchange(approved, std::move(granted));
}

// Clearing the source's pointer leaves one object in charge of the restore. Otherwise the
// moved-from run would also write its emptied previous_ over the approved names.
ConfirmRun::ConfirmRun(ConfirmRun&& other) noexcept
    : pending_(std::move(other.pending_)),
      approved_(std::exchange(other.approved_, nullptr)),
      previous_(std::move(other.previous_)) {}

ConfirmRun::~ConfirmRun() {
  // Overwrites the whole set, dropping names added during the run. Overlapping runs on one set
  // must therefore end in reverse order, and the set must outlive them.
  if (approved_) *approved_ = std::move(previous_);
}

Json ConfirmRun::data(Json nested_response) const {
  Json data = Json::object();
  data["action"] = pending_.action;
  data["confirmed"] = true;
  data["result"] = std::move(nested_response);
  return data;
}

Result<ConfirmRun> begin_confirm(const Json& command, ConfirmationSlots slots, policy::ActionPolicy* policy,
                                 const network::DomainFilter* filter) {
  if (!slots.pending) return fail(std::string(kNoPending));
  if (auto ok = validate_pending_confirmation_id(command, *slots.pending); !ok) return fail(ok.error());
  if (auto ok = ensure_confirmation_still_allowed(*slots.pending, policy, filter); !ok) return fail(ok.error());
  PendingConfirmation pending = std::move(*slots.pending);
  // An optional stays engaged after its value is moved out. Without the reset a second `confirm`
  // would find a hollow command, and the slot has to be free in case the nested run holds a new
  // one.
  slots.pending.reset();
  return ConfirmRun(std::move(pending), slots.approved);
}

Result<Json> handle_deny(const Json& command, std::optional<PendingConfirmation>& pending) {
  if (!pending) return fail(std::string(kNoPending));
  if (auto ok = validate_pending_confirmation_id(command, *pending); !ok) return fail(ok.error());
  Json data = Json::object();
  // Copied before the reset below destroys the string.
  data["action"] = pending->action;
  data["denied"] = true;
  pending.reset();
  return data;
}

}  // namespace corvane::confirmation
