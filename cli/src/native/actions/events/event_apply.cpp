// Applying a drained batch. Protocol calls go one at a time, in batch order.

#include "cli/src/native/actions/events/event_apply.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/native/actions/network/network_install.hpp"
#include "cli/src/native/actions/page/dialog.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/webmcp/webmcp_events.hpp"
#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/targets.hpp"
#include "cli/src/native/recording/cursor_overlay.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

// Applies one drained batch to the live browser and the session state. run() repairs the target
// lists after lost events, acknowledges screencast frames, forgets destroyed pages, prepares
// attached and created targets through guarded(), and then updates titles, crash marks, HAR bodies
// and iframe sessions. The prepare functions report an Outcome; guarded() turns a failure into a
// warning line, or into a closed browser when network restrictions apply. The batch must come from
// a finished drain, and its order matters: lists are filled by reconciliation before they are
// read, and controls are installed before a held target runs.
bool should_blank_existing_url(std::string_view url, const network::DomainFilter& filter) {
  if (url.empty() || url == "about:blank") return false;
  auto parsed = url::parse(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  return !filter.is_allowed(*parsed->host);
}

namespace {

// The format arrives at run time, so fmt cannot check it while compiling; it needs one "{}" for
// the message and brings its own newline. A format that does not fit the argument makes fmt throw.
void warn(std::string_view format, const std::string& message) {
  std::fputs(fmt::format(fmt::runtime(format), message).c_str(), stderr);
}

// The session's network restrictions, read under their locks.
struct Restrictions {
  // Absent means the session has no domain filter at all, which is different from a filter with a
  // short or empty list.
  std::optional<network::DomainFilter> filter;
  bool credentials = false;

  // Credentials alone are enough: a session without a domain filter still needs controls when it
  // holds some.
  bool needed() const { return filter.has_value() || credentials; }
  // Keeps the difference between no filter (no list) and a filter (its list, whatever its length)
  // for the install calls.
  AllowList hosts() const { return filter ? AllowList(filter->allowed_domains()) : std::nullopt; }
};

// Copies the filter while the read lock is held and lets go of the lock at the end of the inner
// block, before the credentials are awaited. The caller gets a snapshot: a filter changed
// afterwards shows up in the next preparation, since each of them reads the restrictions anew.
awaitable<Restrictions> read_restrictions(DaemonState& state) {
  Restrictions restrictions;
  {
    auto locking = state.domain_filter->lock.read();
    auto guard = co_await std::move(locking);
    restrictions.filter = state.domain_filter->value;
  }
  auto reading = holds_auth_credentials(state);
  restrictions.credentials = co_await std::move(reading);
  co_return restrictions;
}

// Both references must stay valid until the result has been awaited; the callers await it at once
// with a Restrictions of their own frame. The host list is a local for the same reason: it lives
// until the install call has finished.
awaitable<Result<void>> install_controls(cdp::CdpClient& client, std::string session_id,
                                         const Restrictions& restrictions) {
  const AllowList hosts = restrictions.hosts();
  auto installing = install_network_controls_for_session(client, std::move(session_id), hosts,
                                                         restrictions.credentials);
  co_return co_await std::move(installing);
}

// The title is the address, whole or without its scheme.
bool address_as_title(std::string_view title, std::string_view address) {
  if (title == address) return true;
  // With the scheme "http" the separator is found at index 4 and the comparison starts at index 7,
  // right behind it. An address without "://", such as about:blank, can match only as a whole.
  const auto scheme_end = address.find("://");
  return scheme_end != std::string_view::npos && title == address.substr(scheme_end + 3);
}

// Serves one batch. It holds references to the state and the batch, so both must outlive run().
// Other work can run at each co_await, and the browser may be gone afterwards; that is why the
// steps test state_.browser again instead of relying on an earlier test.
class Apply {
 public:
  Apply(DaemonState& state, DrainedEvents& batch) : state_(state), batch_(batch) {
    // Read once here, so the whole batch divides the work with the fetch task in the same way. A
    // task that exists but has finished does not count, and the sessions are then prepared and
    // resumed by this class.
    fetch_task_prepares_ = state.fetch_task && state.fetch_task->valid() && !state.fetch_task->finished();
  }

  // Fails only after the browser was closed for lack of network controls.
  awaitable<Result<void>> run() {
    // Goes first because it adds to the created, changed and destroyed lists that the steps below
    // walk through.
    if (batch_.events_lost > 0 && state_.browser) {
      auto reconciling = reconcile_targets();
      co_await std::move(reconciling);
    }
    // Asked after the reconciliation, so that it sees the targets added there.
    const bool topology_changed = batch_.topology_changed();

    // The browser holds back further frames until earlier ones are acknowledged, so this does not
    // wait behind the preparations, which take several round trips per target.
    auto acknowledging = acknowledge_screencast();
    co_await std::move(acknowledging);
    for (const auto& target_id : batch_.destroyed_targets)
      if (state_.browser) forget_page(target_id);

    // The session is recorded before its preparation; a target attached again replaces its earlier
    // session. Detachments are handled further down, so an iframe that came and went within one
    // batch ends up removed.
    for (auto& [target_id, session_id] : batch_.attached_iframes) {
      state_.iframe_sessions[target_id] = session_id;
      auto preparing = guarded(target_id, prepare_iframe(session_id),
                               "Warning: failed to prepare iframe session controls: {}\n");
      // An error here means that guarded() has closed the browser, so the rest of the batch is
      // dropped and the error goes to the caller.
      if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
    }
    for (auto& page : batch_.attached_pages) {
      auto preparing = guarded(page.info.targetId, prepare_page(page.info, page.session_id, page.waiting_for_debugger),
                               "Warning: failed to prepare attached page session: {}\n");
      if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
    }
    // Workers get controls and a resume but no entry in the page list.
    for (auto& worker : batch_.attached_workers) {
      auto preparing = guarded(worker.info.targetId, prepare_worker(worker.info, worker.session_id),
                               "Warning: failed to prepare worker session controls: {}\n");
      if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
    }
    // These sessions need nothing but a resume, without which a held target would stay paused. A
    // running fetch task does that itself.
    if (!fetch_task_prepares_) {
      for (auto& session_id : batch_.other_attached_sessions) {
        // Tested in each round, because the browser can be closed while the previous resume is
        // awaited.
        if (!state_.browser) break;
        auto resuming = state_.browser->resume_if_waiting_pub(session_id);
        co_await std::move(resuming);
      }
    }
    for (const auto& session_id : batch_.detached_sessions) {
      // The map is keyed by target id while a detachment names the session, so the entry is
      // searched by value.
      std::erase_if(state_.iframe_sessions, [&](const auto& entry) { return entry.second == session_id; });
      state_.active_iframe_sessions.erase(session_id);
      forget_dialog_of_session(state_, session_id);
    }
    // A dialog may have closed and another opened within the same batch; then one is still pending
    // and the release stays owed. This runs after the detachments, which can take a pending dialog
    // away as well.
    if (batch_.dialog_closed && !state_.pending_dialog) co_await pay_owed_release(state_);
    // Targets that were also attached in this batch have been taken out of this list by the drain,
    // so no page is attached twice here.
    for (auto& info : batch_.created_targets) {
      auto preparing =
          guarded(info.targetId, attach_created(info), "Warning: failed to prepare new page session: {}\n");
      if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
    }
    // Comes after the created targets, because a target created and changed in one batch must be
    // in the page list before its new title and address can be recorded.
    for (auto& info : batch_.changed_targets) {
      if (!state_.browser) break;
      keep_document_title(info);
      state_.browser->update_page_target_info(info);
    }
    // Marks are set first and removed after, so a page that crashed and was then reloaded or
    // destroyed within one batch ends without a mark.
    for (auto& [target_id, status] : batch_.crashed_targets) state_.crashed_pages[target_id] = std::move(status);
    for (const auto& target_id : batch_.revived_targets) state_.crashed_pages.erase(target_id);
    for (const auto& target_id : batch_.destroyed_targets) state_.crashed_pages.erase(target_id);

    auto fetching = fetch_response_bodies();
    co_await std::move(fetching);
    // The refresh comes before the overlays, which are installed on the sessions found in the
    // refreshed set.
    if (topology_changed) {
      auto refreshing = state_.refresh_active_iframe_sessions();
      co_await std::move(refreshing);
      auto covering = cover_recorded_frames();
      co_await std::move(covering);
    }
    co_return Result<void>{};
  }

 private:
  // Frames attached while a recording draws the cursor get its overlay too,
  // as long as its capture still draws it; a failure leaves them without it.
  boost::asio::awaitable<void> cover_recorded_frames() {
    if (!state_.browser || !state_.recording.active || !state_.recording.cursor) co_return;
    std::optional<std::string> recorder;
    {
      // The mutex is held just long enough to copy the session id. It must be free again before
      // the co_await below, since a suspended coroutine would keep it locked for others.
      std::lock_guard lock(state_.capture_session->mutex);
      if (state_.capture_session->session) recorder = state_.capture_session->session->session_id;
    }
    if (!recorder) co_return;
    // A copy, because the set can change while the overlays are being installed.
    std::vector<std::string> sessions(state_.active_iframe_sessions.begin(), state_.active_iframe_sessions.end());
    auto installing = recording::ensure_cursor_overlays_beside(
        state_.browser->client, state_.recording.cursor_overlays, std::move(sessions), std::move(*recorder));
    (void)co_await std::move(installing);
  }

  // A destroyed page leaves the page list and takes its WebMCP tools and
  // observation, its pending dialog and a release owed on it with it. The
  // engine's own closes have left the list already.
  void forget_page(const std::string& target_id) {
    // The session id and whether the page is active can be told only while the page is still
    // listed, so the tools and the dialog are forgotten before the entry is removed. Destroyed ids
    // also include iframes and workers, which are not found here.
    const auto& pages = state_.browser->pages;
    auto page = std::ranges::find(pages, target_id, &browser::PageInfo::target_id);
    if (page != pages.end()) {
      forget_webmcp_page(state_.webmcp, page->session_id, state_.browser->active_target_id() == target_id);
      forget_dialog_of_session(state_, page->session_id);
    }
    state_.browser->remove_vanished_page(target_id);
  }

  // Until its document has a title the browser reports a page's address as
  // its title ("host:port/path" for an http page), and tells no change when
  // the title comes. For the address already recorded, the title recorded
  // with it stays.
  void keep_document_title(cdp::TargetInfo& info) const {
    const auto& pages = state_.browser->pages;
    auto page = std::ranges::find(pages, info.targetId, &browser::PageInfo::target_id);
    // A title is kept only for the same address and only if there is one. A page recorded as
    // "Home" keeps that title when a change reports its unchanged address as the title; after a
    // move to another address the reported title goes through.
    if (page == pages.end() || page->url != info.url || page->title.empty()) return;
    if (address_as_title(info.title, info.url)) info.title = page->title;
  }

  // One target's preparation and what its failure means: with network
  // restrictions the browser is closed and the whole call fails; without,
  // a warning line and the batch goes on. A target that is gone needs no
  // controls: one the batch saw destroyed is not prepared (nor registered),
  // and the failure of one the browser no longer holds is passed over.
  struct Outcome {
    // Set to an error by the step that failed; the preparation stops there.
    Result<void> result;
    // The restrictions as this preparation read them, so guarded() judges the failure by the same
    // state and not by a later one.
    bool restricted = false;
  };

  // The preparation arrives as an awaitable that has not started; it runs at the co_await below.
  // The target id is a reference into the batch, which stays readable because the preparations
  // take their target info by value.
  awaitable<Result<void>> guarded(const std::string& target_id, awaitable<Outcome> preparation,
                                  std::string_view warning) {
    // Returning here drops the preparation unstarted, so no command is sent to the target and no
    // page is registered for it.
    if (std::ranges::find(batch_.destroyed_targets, target_id) != batch_.destroyed_targets.end())
      co_return Result<void>{};
    Outcome outcome = co_await std::move(preparation);
    if (outcome.result) co_return Result<void>{};
    // A target that closed during its preparation fails too, so the browser is asked first and
    // closed only if the target is still there. The closing step supplies the message that run()
    // returns.
    if (outcome.restricted) {
      auto looking = target_exists(target_id);
      if (!co_await std::move(looking)) co_return Result<void>{};
      auto closing = close_after_network_control_failure(state_, std::move(outcome.result.error()));
      std::string message = co_await std::move(closing);
      co_return fail(std::move(message));
    }
    warn(warning, outcome.result.error());
    co_return Result<void>{};
  }

  // Whether the browser still lists the target; when it cannot tell, it does.
  awaitable<bool> target_exists(const std::string& target_id) {
    // With the browser gone there is nothing left to close, so the failure is passed over.
    if (!state_.browser) co_return false;
    auto listing =
        state_.browser->client->send_command_typed<cdp::GetTargetsResult>("Target.getTargets", Json::object());
    auto listed = co_await std::move(listing);
    // Counting an unanswered question as yes makes guarded() close the browser: under restrictions
    // doubt is settled on the strict side.
    if (!listed) co_return true;
    co_return std::ranges::any_of(listed->targetInfos,
                                  [&](const cdp::TargetInfo& info) { return info.targetId == target_id; });
  }

  // Domains, iframe domains, controls, resume; under restrictions the
  // running fetch task does it all before the iframe runs.
  awaitable<Outcome> prepare_iframe(std::string session_id) {
    auto reading = read_restrictions(state_);
    Restrictions restrictions = co_await std::move(reading);
    Outcome outcome{Result<void>{}, restrictions.needed()};
    // Without restrictions the iframe's domains are enabled here even while the fetch task runs.
    // Leaving early counts as success.
    if (!state_.browser || (fetch_task_prepares_ && restrictions.needed())) co_return outcome;
    auto& browser = *state_.browser;
    auto preparing = browser.prepare_domains_pub(session_id);
    outcome.result = co_await std::move(preparing);
    if (!outcome.result) co_return outcome;
    // The answers are ignored: a frame that refuses one of these domains still gets its controls
    // and its resume.
    for (const char* domain : {"DOM.enable", "Accessibility.enable"}) {
      auto enabling = browser.client->send_command(domain, std::nullopt, session_id);
      (void)co_await std::move(enabling);
    }
    // Must come before the resume. While the iframe is held it sends nothing; resumed first, it
    // could load from a refused host before the controls are in place.
    if (restrictions.needed()) {
      auto installing = install_controls(*browser.client, session_id, restrictions);
      outcome.result = co_await std::move(installing);
      if (!outcome.result) co_return outcome;
    }
    auto resuming = browser.resume_if_waiting_pub(session_id);
    co_await std::move(resuming);
    co_return outcome;
  }

  // Steps shared by auto-attached and newly attached pages: domains,
  // controls, the disallowed page blanked, registration, resume. Under
  // restrictions a target the browser holds for the running fetch task is
  // prepared by that task alone; the task resumes an unrestricted one at once
  // and its domains are enabled here, as for pages the engine attached itself.
  awaitable<Outcome> prepare_page(cdp::TargetInfo info, std::string session_id, bool waiting_for_debugger) {
    auto reading = read_restrictions(state_);
    Restrictions restrictions = co_await std::move(reading);
    Outcome outcome{Result<void>{}, restrictions.needed()};
    if (!state_.browser) co_return outcome;
    auto& browser = *state_.browser;
    // A page tracked on this very session was prepared when it was opened.
    const bool known = std::ranges::any_of(browser.pages, [&](const browser::PageInfo& page) {
      return page.target_id == info.targetId && page.session_id == session_id;
    });
    // With the fetch task running, a held page under restrictions gives false and is just blanked
    // and registered here; the same page without restrictions gives true. A page that is not held,
    // as from attach_created(), is prepared here in both cases unless it is already known.
    const bool prepare = !known && !(fetch_task_prepares_ && waiting_for_debugger && restrictions.needed());
    if (prepare) {
      auto preparing = browser.prepare_domains_pub(session_id);
      outcome.result = co_await std::move(preparing);
      if (!outcome.result) co_return outcome;
    }
    if (prepare && restrictions.needed()) {
      auto installing = install_controls(*browser.client, session_id, restrictions);
      outcome.result = co_await std::move(installing);
      if (!outcome.result) co_return outcome;
    }
    std::string url = info.url;
    // Done whether or not the page was prepared here, since it may already show a refused site.
    // The local address changes too, so that the page list records about:blank.
    if (restrictions.filter && should_blank_existing_url(url, *restrictions.filter)) {
      Json blank{{"url", "about:blank"}};
      auto navigating = browser.client->send_command("Page.navigate", std::move(blank), session_id);
      (void)co_await std::move(navigating);
      url = "about:blank";
    }
    // Registered before the resume, so the page is listed by the time its scripts run. A page
    // without an opener passes an empty opener id.
    browser.register_discovered_page(info.targetId, session_id, std::move(url), info.title, info.type,
                                     info.openerId.value_or(std::string()));
    if (prepare) {
      auto resuming = browser.resume_if_waiting_pub(session_id);
      co_await std::move(resuming);
    }
    co_return outcome;
  }

  awaitable<Outcome> prepare_worker(cdp::TargetInfo info, std::string session_id) {
    auto reading = read_restrictions(state_);
    Restrictions restrictions = co_await std::move(reading);
    Outcome outcome{Result<void>{}, restrictions.needed()};
    // A running fetch task handles workers completely, with or without restrictions, unlike
    // iframes and pages, which still get their domains here when nothing restricts them.
    if (!state_.browser || fetch_task_prepares_) co_return outcome;
    auto& browser = *state_.browser;
    if (restrictions.needed()) {
      const AllowList hosts = restrictions.hosts();
      auto installing = install_worker_network_controls_for_session(*browser.client, session_id, info.type, hosts,
                                                                    restrictions.credentials);
      auto installed = co_await std::move(installing);
      // An error becomes the outcome, and a true result also ends the preparation here; only false
      // goes on to the resume below.
      if (!installed) outcome.result = fail(std::move(installed.error()));
      if (!installed || *installed) co_return outcome;
    }
    // An error from this call becomes the outcome, so a worker that could not be resumed is warned
    // about or closes the browser.
    auto resuming = browser.client->send_command_no_wait("Runtime.runIfWaitingForDebugger", std::nullopt, session_id);
    outcome.result = co_await std::move(resuming);
    co_return outcome;
  }

  awaitable<Outcome> attach_created(cdp::TargetInfo info) {
    if (!state_.browser) co_return Outcome{Result<void>{}, false};
    // The true asks for a flat session, which is addressed by its session id over the same
    // connection, as the commands in this class do.
    cdp::AttachToTargetParams params{info.targetId, true};
    auto attaching = state_.browser->client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget",
                                                                                           std::move(params));
    auto attached = co_await std::move(attaching);
    // The restrictions are read here only for the failure, because prepare_page() reads them
    // itself. They decide whether guarded() warns or closes the browser.
    if (!attached) {
      auto reading = read_restrictions(state_);
      Restrictions restrictions = co_await std::move(reading);
      co_return Outcome{fail(std::move(attached.error())), restrictions.needed()};
    }
    // False because a target attached by this command is not held for the debugger, so
    // prepare_page() does not leave it to the fetch task.
    auto preparing = prepare_page(std::move(info), std::move(attached->sessionId), false);
    co_return co_await std::move(preparing);
  }

  awaitable<void> acknowledge_screencast() {
    if (batch_.screencast_acks.empty() || !state_.browser) co_return;
    auto session = state_.browser->active_session_id();
    if (!session) co_return;
    for (std::int64_t frame : batch_.screencast_acks) {
      // Despite its name this is the number the frame event carried, not a protocol session. The
      // acknowledgement goes to the active page's session, the one whose frames the drain accepts.
      Json params{{"sessionId", frame}};
      auto acking = state_.browser->client->send_command("Page.screencastFrameAck", std::move(params), *session);
      (void)co_await std::move(acking);
    }
  }

  awaitable<void> fetch_response_bodies() {
    if (!state_.har_recording || batch_.response_bodies.empty() || !state_.browser) co_return;
    std::optional<std::string> active;
    if (auto session = state_.browser->active_session_id()) active = std::move(*session);
    for (auto& [request_id, own_session] : batch_.response_bodies) {
      // Skips a request whose entry has left the log or already has its body. The pointer is not
      // used after the await below, during which the log can change.
      const HarEntry* entry = state_.har_entries.newest(request_id);
      if (!entry || entry->body) continue;
      const bool wanted = state_.har_content_mode == HarContentMode::all ||
                          (state_.har_content_mode == HarContentMode::text && har_mime_is_text(entry->mime_type));
      if (!wanted) continue;
      // The session the event came on is preferred, since an iframe's request is known to that
      // session; events without one fall back to the active page.
      const std::optional<std::string>& session = own_session ? own_session : active;
      if (!session || !state_.browser) continue;
      Json params{{"requestId", request_id}};
      auto fetching = state_.browser->client->send_command("Network.getResponseBody", std::move(params), *session);
      auto reply = co_await std::move(fetching);
      if (!reply || !reply->is_object()) continue;
      auto body = reply->find("body");
      if (body == reply->end() || !body->is_string()) continue;
      const std::size_t length = body->get_ref<const std::string&>().size();
      // The length is that of the text as delivered, so a base64 body counts with its encoded
      // size. A body of exactly 2 MiB is kept and one byte more is not; 32 such bodies reach the
      // total of 64 MiB, after which further ones are skipped.
      if (length == 0 || length > kHarBodyLimit || state_.har_body_bytes + length > kHarBodyTotalLimit) continue;
      auto base64 = reply->find("base64Encoded");
      const bool encoded = base64 != reply->end() && base64->is_boolean() && base64->get<bool>();
      // A newer hop of the same request may have come meanwhile.
      HarEntry* current = state_.har_entries.newest(request_id);
      if (!current) continue;
      current->body = std::move(body->get_ref<std::string&>());
      current->body_base64 = encoded;
      state_.har_body_bytes += length;
    }
  }

  // Events were lost: the browser's own target list says which pages came
  // and went meanwhile.
  awaitable<void> reconcile_targets() {
    auto& browser = *state_.browser;
    auto listing = browser.client->send_command_typed<cdp::GetTargetsResult>("Target.getTargets", Json::object());
    auto listed = co_await std::move(listing);
    if (!listed) {
      warn("[corvane] Warning: could not re-read the target list: {}\n", listed.error());
      co_return;
    }
    std::unordered_set<std::string> live;
    std::unordered_set<std::string> known;
    // Ids the batch already deals with. They are neither created nor reported destroyed a second
    // time below.
    for (const auto& id : batch_.destroyed_targets) known.insert(id);
    for (const auto& info : batch_.created_targets) known.insert(info.targetId);
    for (const auto& page : batch_.attached_pages) known.insert(page.info.targetId);
    for (auto& info : listed->targetInfos) {
      // A target skipped here stays out of the live set, so a page still listed under its id is
      // reported as destroyed below.
      if (!browser::should_track_target(info) || browser::own_targets().owns_target(info.targetId) ||
          browser::start_pages().owns_target(info.targetId))
        continue;
      // Must precede the moves below, which empty the id.
      live.insert(info.targetId);
      const bool tracked = std::ranges::any_of(
          browser.pages, [&](const browser::PageInfo& page) { return page.target_id == info.targetId; });
      // With pages A and B listed, a browser reporting B and C and an otherwise empty batch, B is
      // changed, C is created and A is destroyed. Targets being closed are not created again.
      if (tracked) batch_.changed_targets.push_back(std::move(info));
      else if (!known.contains(info.targetId) && !state_.closing_targets.contains(info.targetId))
        batch_.created_targets.push_back(std::move(info));
    }
    for (const auto& page : browser.pages)
      if (!live.contains(page.target_id) && !known.contains(page.target_id))
        batch_.destroyed_targets.push_back(page.target_id);
  }

  DaemonState& state_;
  DrainedEvents& batch_;
  bool fetch_task_prepares_ = false;
};

}  // namespace

awaitable<Result<void>> DaemonState::apply_drained_events(DrainedEvents batch) {
  // The batch is a by-value parameter and so lives in this coroutine's frame, which keeps the
  // reference in Apply valid across suspensions.
  Apply apply(*this, batch);
  auto applying = apply.run();
  co_return co_await std::move(applying);
}

awaitable<Result<void>> DaemonState::drain_cdp_events_background() {
  // The drain is synchronous, so the batch is complete before the first suspension; events
  // arriving while it is applied wait for the next drain.
  DrainedEvents batch = drain_cdp_events();
  auto applying = apply_drained_events(std::move(batch));
  co_return co_await std::move(applying);
}

}  // namespace corvane::actions
