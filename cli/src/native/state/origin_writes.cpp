/*
 * Writes saved storage entries and databases back into their origins, by navigating to each
 * origin's root, answering that request with the served page and running a script in the document.
 * The origins are first planned, then split: those without session entries form a queue that
 * several targets of the load's own drain side by side, and those with session entries are written
 * one by one in the page's tab. Both ways go through the same step for a single origin and record
 * its outcome in a shared slot. At the end a slot that is still empty makes the whole load fail.
 * Sessions and targets opened on the way are undone even when the write is cancelled.
 */
#include "cli/src/native/state/origin_writes.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/browser/written_together.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/state/origin_storage.hpp"
#include "cli/src/native/state/origin_writes.js.hpp"
#include "cli/src/runtime/all_at_once.hpp"
#include "cli/src/runtime/deadline.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::state {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// Time for one origin, cut shorter when the load's deadline is nearer. The tab's way back to its
// earlier entry is bounded by it as well.
constexpr auto kWriteLimit = std::chrono::seconds(5);
// Targets of the load's own that write side by side.
constexpr std::size_t kOwnTargets = 8;
constexpr std::size_t kContextEvents = 64;

// An interception pattern that matches exactly `address` (the wildcards and
// the escape character taken literally).
std::string literal_pattern(std::string_view address) {
  std::string pattern;
  for (char c : address) {
    // Interception patterns read `*` as any run of characters, `?` as a single one and the
    // backslash as the escape, so each gets a backslash in front: "a*b?" becomes "a\*b\?".
    if (c == '*' || c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// `record` points into the caller's list of origins, which therefore has to outlive the write.
struct Planned {
  const OriginStorage* record;
  std::string root;    // "{origin}/", the origin serialized
  // Compared exactly with the origin of a new script context, and handed to the page script.
  std::string origin;  // as the document reports it
};

// What became of one origin: written, with the entries the page refused,
// or not, with the reason.
struct Outcome {
  bool written = false;
  // Finished messages that begin with the record's origin, moved unchanged into the result's list.
  // When `written` is false there is one, giving the reason.
  std::vector<std::string> skipped;
};

// A command that undoes a piece of the write's set-up (a session's detach,
// a target's close), sent by `close`; a write that is abandoned (its command
// cancelled) still sends it, so nothing is left intercepting or open.
class Undo {
 public:
  Undo(std::shared_ptr<cdp::CdpClient> client, boost::asio::any_io_executor executor, std::string session,
       std::string method, Json params)
      : client_(std::move(client)),
        executor_(std::move(executor)),
        session_(std::move(session)),
        method_(std::move(method)),
        params_(std::move(params)) {}
  // A copy would send the undoing command a second time when destroyed. Deleting the copies also
  // leaves the class without a move.
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  // Does the work when the coroutine is left or destroyed before `close` was called. A destructor
  // cannot await, so the command is spawned on the executor and runs on by itself.
  ~Undo() {
    if (done_) return;
    client_->unsubscribe_session(session_);
    runtime::spawn(executor_, send(client_, method_, params_)).detach();
  }

  awaitable<void> close() {
    // Set before the first suspension, so a cancellation while the command is under way does not
    // make the destructor send it again.
    done_ = true;
    client_->unsubscribe_session(session_);
    auto op = send(client_, method_, params_);
    co_await std::move(op);
  }

 private:
  // Static, with its own copies of client, method and parameters, because the object may be gone
  // while the command still runs.
  static awaitable<void> send(std::shared_ptr<cdp::CdpClient> client, std::string method, Json params) {
    auto op = client->send_command(std::move(method), std::move(params));
    (void)co_await std::move(op);
  }

  std::shared_ptr<cdp::CdpClient> client_;
  boost::asio::any_io_executor executor_;
  std::string session_;
  std::string method_;
  Json params_;
  bool done_ = false;
};

// Serves the navigation's paused request with the page: true once answered,
// false when none came by `deadline`.
awaitable<bool> serve_page(cdp::CdpClient& client, const std::string& session, cdp::SessionEvents& events,
                           Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    // Each wait gets only what is left until the deadline, so a stream of other events cannot
    // prolong it.
    auto next = browser::with_time_limit(events.receive(), deadline - now);
    auto received = co_await std::move(next);
    if (!received || !*received) co_return false;
    const cdp::CdpEvent& event = ***received;
    if (event.method != "Fetch.requestPaused") continue;
    auto answering = answer_with_page(client, session, event.params, kServedPageBase64);
    // One answer is enough: the served page carries its icon inline and refers to nothing else.
    co_return co_await std::move(answering);
  }
  co_return false;
}

// Waits for the session's default context of a document of `origin`.
awaitable<bool> document_shown(cdp::SessionEvents& contexts, const std::string& session, const std::string& origin,
                               Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    auto next = browser::with_time_limit(contexts.receive(), deadline - now);
    auto received = co_await std::move(next);
    if (!received || !*received) co_return false;
    const cdp::CdpEvent& event = ***received;
    const Json* context = json::member(event.params, "context");
    // The subscription is by method, so contexts of other sessions arrive here too and are passed
    // over.
    if (event.session_id != session || !context) continue;
    const Json* aux = json::member(*context, "auxData");
    // Isolated worlds share the page's origin but are not the default context; only the default
    // one tells that the document itself is there.
    const Json* is_default = aux ? json::member(*aux, "isDefault") : nullptr;
    const std::string* shown = json::text_member(*context, "origin");
    // Comparing with a JSON true lets a value of another type simply not match, with no conversion
    // that could fail.
    if (shown && *shown == origin && is_default && *is_default == Json(true)) co_return true;
  }
  co_return false;
}

// Keeps the order of the list: one entry "theme" with the value "dark" becomes [["theme","dark"]].
Json entry_pairs(const std::vector<StorageEntry>& entries) {
  Json pairs = Json::array();
  for (const auto& entry : entries) pairs.push_back(Json::array({entry.name, entry.value}));
  return pairs;
}

// The entries the page refused, once it shows a document of the origin and
// took the others; none in any other document or past `limit`.
awaitable<std::optional<std::vector<std::string>>> write_entries(cdp::CdpClient& client, const std::string& session,
                                                                 const Planned& planned, Clock::time_point limit) {
  // The script is a function expression called in place. Its arguments are dumped as JSON, whose
  // quoting and escaping keep a name with a quote in it one string literal. A record without
  // databases passes an empty array.
  std::string expression = fmt::format("({})({}, {}, {}, {})", page_js::origin_writes,
                                       json::dump(Json(planned.origin)),
                                       json::dump(entry_pairs(planned.record->localStorage)),
                                       json::dump(entry_pairs(planned.record->session_entries())),
                                       json::dump(planned.record->indexedDB.value_or(Json::array())));
  cdp::EvaluateParams params{std::move(expression), true, true};
  // Gets what is left of the origin's time, not a fresh limit, since the navigation or an earlier
  // attempt has used some of it.
  auto op = browser::with_time_limit(
      client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), session),
      limit - Clock::now());
  auto answered = co_await std::move(op);
  if (!answered) co_return std::nullopt;
  const auto& written = *answered;
  // A failed command, a missing value and a value that is no array all count as nothing written,
  // which lets the caller wait for the document and try once more. An empty array is a success
  // without refusals.
  if (!written || !written->result.value || !written->result.value->is_array()) co_return std::nullopt;
  std::vector<std::string> refused;
  for (const Json& each : *written->result.value) {
    // A refusal is a row of exactly three texts; rows of another shape are passed over and the
    // rest still count.
    if (!each.is_array() || each.size() != 3 || !each[0].is_string() || !each[1].is_string() || !each[2].is_string())
      continue;
    refused.push_back(fmt::format("{} {} '{}': {}", planned.record->origin, each[0].get<std::string>(),
                                  each[1].get<std::string>(), each[2].get<std::string>()));
  }
  co_return refused;
}

// Navigates `navigating` (the tab's session or a target's of the load's own)
// to the origin's root, whose request `serving` answers, and writes there.
// Nothing when `deadline` passed first; the failure of the navigation
// command itself.
awaitable<Result<std::optional<Outcome>>> write_origin(cdp::CdpClient& client, const std::string& navigating,
                                                       const std::string& serving, cdp::SessionEvents& paused,
                                                       cdp::SessionEvents& contexts, const Planned& each,
                                                       Clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto started = Clock::now();
  // With 3 s left until the deadline the origin gets 3 s, with a minute left it gets 5 s.
  const auto limit = std::min(deadline, started + kWriteLimit);
  // Both queues are reused from origin to origin. An old paused request would be answered instead
  // of the new one, and an old context could pass for the new document.
  while (paused.try_receive()) {
  }
  while (contexts.try_receive()) {
  }
  Json params{{"url", each.root}};
  auto navigation = client.send_command("Page.navigate", std::move(params), navigating);
  auto serve = serve_page(client, serving, paused, limit);
  // The navigation's reply can depend on its request being answered, so the two run together under
  // one limit.
  auto both = browser::with_time_limit(std::move(navigation) && std::move(serve), limit - started);
  auto done = co_await std::move(both);
  std::optional<std::vector<std::string>> refused;
  std::string reason = "no document of the origin within 5 s";
  if (done) {
    auto& [navigated, served] = *done;
    // A failed command is returned as an error, and the caller decides whether to go on. A
    // navigation that the browser answered with `errorText` only becomes the reason for this
    // origin.
    if (!navigated) co_return fail(std::move(navigated.error()));
    if (const std::string* error = json::text_member(*navigated, "errorText")) reason = *error;
    else if (served) {
      // Tried at once, without waiting for a context event. If the document is not there yet, the
      // wait below loses nothing, because the context queue has been open since before the
      // navigation.
      auto writing = write_entries(client, navigating, each, limit);
      refused = co_await std::move(writing);
      if (!refused) {
        // Not yet the origin's document: written once it shows.
        auto showing = document_shown(contexts, navigating, each.origin, limit);
        if (co_await std::move(showing)) {
          auto again = write_entries(client, navigating, each, limit);
          refused = co_await std::move(again);
        }
      }
    }
  }
  if (refused) co_return Outcome{true, std::move(*refused)};
  // Tested after `refused`, so a write that finished still counts. An origin cut off by the load's
  // deadline stays without an outcome and is later listed as not written, not as skipped.
  if (Clock::now() >= deadline) co_return std::optional<Outcome>();
  co_return Outcome{false, {fmt::format("{}: {}", each.record->origin, reason)}};
}

// The page's target and its browser context.
struct PageTarget {
  std::string id;
  // Own targets are created in this context, so that they write to the storage the page uses. When
  // the browser names none, they are created without one.
  std::optional<std::string> context;
};

awaitable<Result<PageTarget>> page_target(cdp::CdpClient& client, const std::string& page_session) {
  auto asking = client.send_command_no_params("Target.getTargetInfo", page_session);
  auto info = co_await std::move(asking);
  if (!info) co_return fail(std::move(info.error()));
  const Json* target = json::member(*info, "targetInfo");
  const std::string* id = target ? json::text_member(*target, "targetId") : nullptr;
  // The id is required because the tab's writer attaches to the target by it.
  if (!id) co_return fail("Target.getTargetInfo answered no targetInfo");
  const std::string* context = json::text_member(*target, "browserContextId");
  co_return PageTarget{*id, context ? std::optional<std::string>(*context) : std::nullopt};
}

awaitable<Result<void>> send_required(cdp::CdpClient& client, std::string method, Json params,
                                      const std::string& session) {
  auto op = client.send_command(std::move(method), std::move(params), session);
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

// Network events on, and the session's navigations past the origins'
// service workers, so that its interception sees them; then `interception`.
awaitable<Result<void>> intercept(cdp::CdpClient& client, const std::string& session, Json interception) {
  auto enabling = browser::written_together(
      send_required(client, "Network.enable", Json::object(), session),
      browser::written_together(
          send_required(client, "Network.setBypassServiceWorker", Json{{"bypass", true}}, session),
          send_required(client, "Fetch.enable", std::move(interception), session)));
  auto [network, rest] = co_await std::move(enabling);
  // All three replies have arrived by now. The error returned is the first in this order, not the
  // first in time.
  if (!network) co_return network;
  if (!rest.first) co_return rest.first;
  co_return rest.second;
}

// The origins and their outcomes, shared by the writers.
struct Writes {
  // Owned by write_origin_storage, which awaits the writers before it returns.
  const std::vector<Planned>& planned;
  // Holds indices into `planned`; origins with session entries are not among them.
  std::vector<std::size_t> queue;  // the origins the own targets write
  // A position in `queue`, shared by the writers, so a quick one simply takes more origins.
  std::size_t next = 0;
  // Has the same indices as `planned`. A slot is empty while its origin is untried or when the
  // time ran out on it.
  std::vector<std::optional<Outcome>> outcomes;
  std::optional<std::string> failure;  // the first set-up that failed
  Clock::time_point deadline;

  bool more() const { return next < queue.size() && Clock::now() < deadline; }
};

// Runs the command to its reply even when the write is cancelled meanwhile,
// so that a target it creates is known, and closed.
awaitable<Result<Json>> to_its_reply(awaitable<Result<Json>> command) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  // The empty slot keeps the caller's cancellation away from the spawned command. Awaited
  // directly, a cancelled creation could lose the reply and with it the id needed to close the
  // target.
  co_return co_await asio::co_spawn(executor, std::move(command),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// One target of the load's own, which writes origins of the queue one after
// another until it is empty or the time is out; true when it could be set up.
awaitable<bool> write_in_own_target(std::shared_ptr<cdp::CdpClient> client, std::optional<std::string> context,
                                    Writes& writes) {
  // When other writers have emptied the queue or the time is out, no target is opened, and that is
  // no failure.
  if (!writes.more()) co_return true;
  Json create{{"url", "about:blank"}};
  if (context) create["browserContextId"] = *context;
  auto creating = to_its_reply(client->send_command("Target.createTarget", std::move(create)));
  auto created = co_await std::move(creating);
  const std::string* target = created ? json::text_member(*created, "targetId") : nullptr;
  if (!target) {
    if (!writes.failure)
      writes.failure = created ? std::string("Target.createTarget answered no targetId") : created.error();
    co_return false;
  }
  const std::string target_id = *target;
  browser::own_targets().claim(target_id);
  const auto executor = co_await boost::asio::this_coro::executor;
  // Stands right after the id is known: from here on the target is closed by `close` at the end
  // or, if the coroutine is abandoned, by the destructor.
  Undo closing(client, executor, std::string(), std::string("Target.closeTarget"), Json{{"targetId", target_id}});
  cdp::AttachToTargetParams attach{target_id, true};
  auto attaching = client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget", std::move(attach));
  auto attached = co_await std::move(attaching);
  // Collected instead of returned, so that control still reaches the awaited close below.
  std::optional<std::string> failure;
  if (attached) {
    const std::string session = attached->sessionId;
    browser::own_targets().set_session(target_id, session);
    // Both subscriptions come before the commands that make the session send events, so that none
    // is missed.
    cdp::SessionEvents paused = client->subscribe_session(session);
    cdp::SessionEvents contexts = client->subscribe_methods({"Runtime.executionContextCreated"}, kContextEvents);
    auto enabling = browser::written_together(
        send_required(*client, "Runtime.enable", Json::object(), session),
        intercept(*client, session, Json{{"patterns", Json::array({Json{{"urlPattern", "*"}}})}}));
    auto [runtime, intercepting] = co_await std::move(enabling);
    if (!runtime) failure = std::move(runtime.error());
    else if (!intercepting) failure = std::move(intercepting.error());
    while (!failure && writes.more()) {
      // Nothing suspends between `more()` and this increment, so writers that take turns on one
      // thread cannot pick the same origin.
      const std::size_t index = writes.queue[writes.next++];
      auto writing = write_origin(*client, session, session, paused, contexts, writes.planned[index], writes.deadline);
      auto outcome = co_await std::move(writing);
      // A failed navigation command becomes the outcome of this origin alone, and the writer goes
      // on with the next.
      if (outcome) writes.outcomes[index] = std::move(*outcome);
      else writes.outcomes[index] = Outcome{false, {fmt::format("{}: {}", writes.planned[index].record->origin,
                                                                outcome.error())}};
    }
    client->unsubscribe_session(session);
  } else {
    failure = std::move(attached.error());
  }
  auto closed = closing.close();
  co_await std::move(closed);
  if (failure && !writes.failure) writes.failure = std::move(failure);
  co_return !failure;
}

// The origins with session entries, written in the tab, which then goes back
// to the entry it showed.
awaitable<Result<void>> write_in_tab(std::shared_ptr<cdp::CdpClient> client, const std::string& page_session,
                                     const std::string& target_id, const std::vector<std::size_t>& indices,
                                     Writes& writes) {
  // Asked before anything navigates, because the writes below change the tab's history and its
  // current entry.
  auto asking = client->send_command_no_params("Page.getNavigationHistory", page_session);
  auto history = co_await std::move(asking);
  if (!history) co_return fail(std::move(history.error()));
  std::optional<Json> shown;
  // The index has to be an integer within the list: with three entries, 0 to 2. Otherwise `shown`
  // stays empty and the tab is not sent back.
  if (const Json* entries = json::member(*history, "entries"); entries && entries->is_array())
    if (const Json* index = json::member(*history, "currentIndex");
        index && index->is_number_integer() && index->get<std::int64_t>() >= 0 &&
        static_cast<std::size_t>(index->get<std::int64_t>()) < entries->size())
      if (const Json* id = json::member((*entries)[index->get<std::size_t>()], "id")) shown = *id;

  // A second session on the page's target carries the interception, so that detaching it removes
  // the interception again. Navigations and scripts still go through the page's own session.
  cdp::AttachToTargetParams attach{target_id, true};
  auto attaching = client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget", std::move(attach));
  auto attached = co_await std::move(attaching);
  if (!attached) co_return fail(std::move(attached.error()));
  const std::string own = attached->sessionId;
  browser::own_targets().claim_session(own);
  const auto executor = co_await boost::asio::this_coro::executor;
  Undo detaching(client, executor, own, std::string("Target.detachFromTarget"), Json{{"sessionId", own}});
  cdp::SessionEvents paused = client->subscribe_session(own);
  cdp::SessionEvents contexts = client->subscribe_methods({"Runtime.executionContextCreated"}, kContextEvents);
  Json patterns = Json::array();
  // Only document requests for the planned roots are paused; whatever else the tab loads goes on
  // as usual.
  for (std::size_t index : indices)
    patterns.push_back(Json{{"urlPattern", literal_pattern(writes.planned[index].root)},
                            {"resourceType", "Document"},
                            {"requestStage", "Request"}});
  auto intercepting = intercept(*client, own, Json{{"patterns", std::move(patterns)}});
  Result<void> outcome = co_await std::move(intercepting);
  for (std::size_t index : indices) {
    // After an error the remaining origins are not tried, but the loop is left rather than the
    // function, so the session is still detached and the tab still goes back.
    if (!outcome || Clock::now() >= writes.deadline) break;
    auto writing = write_origin(*client, page_session, own, paused, contexts, writes.planned[index], writes.deadline);
    auto written = co_await std::move(writing);
    if (!written) outcome = fail(std::move(written.error()));
    else writes.outcomes[index] = std::move(*written);
  }
  // Detached before the tab goes back; otherwise an entry at one of the planned roots would be
  // paused with nobody left to answer it.
  auto detached = detaching.close();
  co_await std::move(detached);
  if (shown) {
    // Subscribed before the command is sent, as the navigation may be reported before the reply is
    // handled.
    cdp::SessionEvents navigated = client->subscribe_methods({"Page.frameNavigated"}, kContextEvents);
    auto going = client->send_command("Page.navigateToHistoryEntry", Json{{"entryId", *shown}}, page_session);
    if (auto gone = co_await std::move(going); gone) {
      // A separate limit, counted from the reply and independent of the load's deadline. Letting
      // it pass is not an error.
      const auto limit = Clock::now() + kWriteLimit;
      for (auto now = Clock::now(); now < limit; now = Clock::now()) {
        auto next = browser::with_time_limit(navigated.receive(), limit - now);
        auto received = co_await std::move(next);
        if (!received || !*received) break;
        const cdp::CdpEvent& event = ***received;
        const Json* frame = json::member(event.params, "frame");
        // A frame with a `parentId` is embedded in the page; only the top frame's navigation in
        // this session shows that the tab is back.
        if (event.session_id == page_session && frame && !json::member(*frame, "parentId")) break;
      }
    }
  }
  co_return outcome;
}

// The root address for each origin with entries or databases; the others that cannot be
// served (not an origin, not http or https) go to `skipped`.
std::vector<Planned> plan(const std::vector<OriginStorage>& origins, std::vector<std::string>& skipped) {
  std::vector<Planned> planned;
  for (const auto& record : origins) {
    // A record with nothing to write is left out silently, while one that holds only databases is
    // planned.
    if (record.empty() && !record.indexedDB) continue;
    auto parsed = url::parse(origin_root(record.origin));
    if (!parsed) {
      skipped.push_back(fmt::format("{}: not an origin ({})", record.origin, parsed.error()));
      continue;
    }
    if (parsed->scheme != "http" && parsed->scheme != "https") {
      skipped.push_back(fmt::format("{}: not an http or https origin", record.origin));
      continue;
    }
    // Serialized from the parsed address rather than copied from the record, because it is later
    // compared exactly with what the browser reports.
    std::string origin = url::origin(*parsed);
    planned.push_back(Planned{&record, origin + "/", origin});
  }
  return planned;
}

}  // namespace

awaitable<Result<WrittenOrigins>> write_origin_storage(std::shared_ptr<cdp::CdpClient> client,
                                                       std::string page_session,
                                                       const std::vector<OriginStorage>& origins,
                                                       std::uint64_t time_given_ms) {
  WrittenOrigins result;
  const std::vector<Planned> planned = plan(origins, result.skipped);
  // With nothing to write the call succeeds without a command to the browser, and the skipped
  // texts still reach the caller.
  if (planned.empty()) co_return result;
  // The time starts here, so looking up the page's target counts against it too.
  Writes writes{planned, {}, 0, std::vector<std::optional<Outcome>>(planned.size()), std::nullopt,
                runtime::deadline_after(time_given_ms)};
  std::vector<std::size_t> in_tab;
  // Session storage belongs to one tab, so origins with session entries must be written in the
  // page's own. Local storage and databases are shared within the browser context, so another
  // target can write them. If only the second of three origins has session entries, the queue gets
  // 0 and 2 and the tab gets 1.
  for (std::size_t i = 0; i < planned.size(); ++i)
    (planned[i].record->session_entries().empty() ? writes.queue : in_tab).push_back(i);

  auto finding = page_target(*client, page_session);
  auto target = co_await std::move(finding);
  if (!target) co_return fail(std::move(target.error()));
  // Three queued origins open up to three targets, twenty open up to eight, and an empty queue
  // needs none.
  const std::size_t writers = std::min(kOwnTargets, writes.queue.size());
  // The writers' own results are dropped: when one target cannot be set up, the others drain the
  // queue, and only origins left without an outcome matter below.
  auto writing = runtime::all_at_once<bool>(
      writers, [&](std::size_t) { return write_in_own_target(client, target->context, writes); });
  (void)co_await std::move(writing);
  // The tab's turn comes after the own targets have finished. An error here fails the load, even
  // when other origins were written.
  if (!in_tab.empty()) {
    auto tab = write_in_tab(client, page_session, target->id, in_tab, writes);
    if (auto written = co_await std::move(tab); !written) co_return fail(std::move(written.error()));
  }

  std::vector<std::string> not_written;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    auto& outcome = writes.outcomes[i];
    if (!outcome) {
      not_written.push_back(planned[i].record->origin);
      continue;
    }
    if (outcome->written) result.written.push_back(planned[i].origin);
    // Runs for written origins too, whose texts are the entries that the page refused.
    for (auto& text : outcome->skipped) result.skipped.push_back(std::move(text));
  }
  if (!not_written.empty()) {
    // A failed set-up is given as the cause only while time remains; past the deadline the message
    // names the time and the origins instead.
    if (writes.failure && Clock::now() < writes.deadline) co_return fail(std::move(*writes.failure));
    co_return fail(fmt::format("Loading state ran out of time ({} ms); origins not written: {}", time_given_ms,
                               fmt::join(not_written, ", ")));
  }
  co_return result;
}

}  // namespace corvane::state
