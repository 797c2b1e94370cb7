// The event drain: one pass over the queued events, no waiting, no protocol
// calls. Each event is read in place from the shared, already parsed value.

#include "cli/src/native/actions/events/event_drain.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/tasks/dialog_task.hpp"
#include "cli/src/native/actions/webmcp/webmcp_events.hpp"
#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/targets.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::actions {

namespace {

using json::member;

// Turns the queued browser events into a DrainedEvents batch and updates the session state that
// needs no protocol call. drain_cdp_events() empties the general queue first, then the dialog,
// document and traffic queues where they exist. Drain::handle() sorts target and renderer events
// into the batch's lists; other events must pass accepted() and go to the console, dialog, HAR or
// request records. Pages are not added or removed here: that is left to whoever applies the batch.
// finish() must run last, because it compares creations with attachments from the whole drain.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback = {}) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// A value of another type counts as missing. The type test has to come before get, which throws on
// a mismatch.
std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Whole numbers qualify too and are converted to double.
std::optional<double> optional_number(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value && value->is_number()) return value->get<double>();
  return std::nullopt;
}

// An integer that fits 64 signed bits; floats are not integers.
std::optional<std::int64_t> optional_int64(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  // The library counts unsigned values as integers as well, so they are excluded here and checked
  // for range below. A parsed 200 is unsigned and takes the second branch, -1 takes this one, and
  // 9223372036854775808 fits neither and gives nothing.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  return std::nullopt;
}

std::uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

template <class T>
std::optional<T> read_record(const Json& params) {
  // A record that cannot be read gives nothing, and the callers then pass the event over or treat
  // the target as one of unknown kind.
  auto read = json::from_json<T>(params);
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool is_worker(std::string_view type) {
  return type == "service_worker" || type == "shared_worker" || type == "worker";
}

// The per-drain context: the batch being built and what stays fixed while
// the events are read (the drain changes no page).
class Drain {
 public:
  Drain(DaemonState& state, DrainedEvents& batch) : state_(state), batch_(batch) {
    browser_open_ = state.browser.has_value();
    // Settled once, so all events of this drain are measured against the same active page, even if
    // they tell of pages coming and going.
    if (browser_open_ && state.browser->check_bound()) {
      if (auto session = state.browser->active_session_id()) active_session_ = std::move(*session);
    }
  }

  // Target and Inspector events are taken out first because they may concern any page, while
  // accepted() lets through little beyond the active one. WebMCP events are applied before that
  // test for the same reason. Methods not named below are ignored.
  void handle(const cdp::SharedEvent& shared) {
    const cdp::CdpEvent& event = *shared;
    const std::string& method = event.method;
    if (method.starts_with("Target.")) {
      handle_target(event);
      return;
    }
    if (method.starts_with("Inspector.")) {
      renderer_state(event);
      return;
    }
    if (browser_open_) apply_webmcp_event(state_.webmcp, event, active_session_);  // of every page
    if (!accepted(event)) return;
    const Json& params = event.params;
    if (method == "Runtime.consoleAPICalled") console(params);
    else if (method == "Runtime.exceptionThrown") exception(params);
    else if (method == "Page.screencastFrame") screencast(event);
    else if (method == "Page.javascriptDialogOpening") dialog_opening(shared);
    else if (method == "Page.javascriptDialogClosed") dialog_closed();
    else if (method == "Network.requestWillBeSent") request_will_be_sent(params);
    else if (method == "Network.responseReceived") response_received(params);
    else if (method == "Network.loadingFinished") loading_finished(event);
    else if (method == "Network.loadingFailed") loading_failed(params);
    else if (method == "Network.dataReceived") data_received(params);
    else if (method == "Network.requestWillBeSentExtraInfo") wire_request(params);
    else if (method == "Network.responseReceivedExtraInfo") wire_response(params);
  }

  // A page set up through its attachment is not created a second time.
  void finish() {
    // Creation and attachment of one target can arrive in either order, so this waits until the
    // queues are empty. A target with both events stays in attached_pages alone and is not
    // attached a second time.
    if (attached_ids_.empty()) return;
    std::erase_if(batch_.created_targets,
                  [&](const cdp::TargetInfo& info) { return attached_ids_.contains(info.targetId); });
  }

 private:
  // Reads the browser without a test, so the callers check browser_open_ first. Pages found in
  // this drain are not listed yet and give false.
  bool tracked(std::string_view target_id) const {
    for (const auto& page : state_.browser->pages)
      if (page.target_id == target_id) return true;
    return false;
  }

  // An id stays in this set until its targetDestroyed event is drained, so late events about a
  // closing page do not bring it back as a new one.
  bool closing(const std::string& target_id) const { return state_.closing_targets.contains(target_id); }

  // Events of the active page, and network events of its out-of-process
  // iframes while traffic is watched. Without a browser nothing is accepted.
  bool accepted(const cdp::CdpEvent& event) const {
    if (!browser_open_) return false;
    if (event.session_id == active_session_) return true;
    // The frame must belong to the active page's set of iframe sessions, and its other events,
    // such as console output, are not taken.
    return event.session_id && (state_.har_recording || state_.request_tracking) &&
           event.method.starts_with("Network.") && state_.active_iframe_sessions.contains(*event.session_id);
  }

  void handle_target(const cdp::CdpEvent& event) {
    const std::string& method = event.method;
    const Json& params = event.params;
    // Tested before everything else, so that no such target reaches the batch. Ownership is given
    // up when the target is destroyed, which is why the event has to be recognised before the id
    // is released.
    if (browser::is_own_target_event(event)) {  // the engine's own temporary page is never a tab
      if (method == "Target.targetDestroyed")
        if (auto id = optional_text(params, "targetId")) browser::own_targets().release(*id);
      if (method == "Target.detachedFromTarget")
        if (auto session = optional_text(params, "sessionId")) browser::own_targets().release_session(*session);
      return;
    }
    if (browser::is_start_page_event(event)) {  // nor is the browser's start page, whatever it loads
      if (method == "Target.targetDestroyed") {
        if (auto id = optional_text(params, "targetId")) browser::start_pages().release(*id);
      } else if (method == "Target.attachedToTarget") {
        if (auto session = optional_text(params, "sessionId"))
          batch_.other_attached_sessions.push_back(std::move(*session));  // still resumed
      }
      return;
    }
    if (method == "Target.targetCreated") {
      auto created = read_record<cdp::TargetCreatedEvent>(params);
      // A page that cannot be tracked yet is dropped here; if it later shows a trackable address,
      // targetInfoChanged creates it.
      if (!created || !browser_open_ || !browser::should_track_target(created->targetInfo)) return;
      // A page already listed needs no second attachment, and one being closed must not return as
      // a new tab.
      if (tracked(created->targetInfo.targetId) || closing(created->targetInfo.targetId)) return;
      add_created(std::move(created->targetInfo));
    } else if (method == "Target.targetDestroyed") {
      if (auto destroyed = read_record<cdp::TargetDestroyedEvent>(params)) {
        // Erased before the next line moves the id away. The id is reported for every kind of
        // target, since the apply step also uses the list to skip the preparation of iframes and
        // workers that are gone.
        state_.closing_targets.erase(destroyed->targetId);
        batch_.destroyed_targets.push_back(std::move(destroyed->targetId));
      }
    } else if (method == "Target.attachedToTarget") {
      attached(params);
    } else if (method == "Target.targetInfoChanged") {
      auto changed = read_record<cdp::TargetInfoChangedEvent>(params);
      if (!changed) return;
      if (!browser::should_track_target(changed->targetInfo)) {
        drop_if_browser_page(changed->targetInfo);
        return;
      }
      const std::string& id = changed->targetInfo.targetId;
      if (closing(id)) return;
      // A target listed or created earlier in this drain is updated. Any other is treated as new,
      // for example one that was not trackable at its creation and has changed since.
      if ((browser_open_ && tracked(id)) || created_ids_.contains(id))
        batch_.changed_targets.push_back(std::move(changed->targetInfo));
      else
        add_created(std::move(changed->targetInfo));
    } else if (method == "Target.detachedFromTarget") {
      if (auto session = optional_text(params, "sessionId")) {
        // A session claimed by an inspect frontend ends here; its detachment must not touch the
        // iframe or dialog state.
        if (state_.inspect_sessions->take_detach(*session)) return;  // an inspect frontend's
        forget_webmcp_frame_session(state_, *session, active_session_);
        batch_.detached_sessions.push_back(std::move(*session));
      }
    } else if (method == "Target.targetCrashed") {
      // Not limited to listed pages. An event without a status is recorded as "crashed".
      if (auto id = optional_text(params, "targetId"))
        batch_.crashed_targets.emplace_back(std::move(*id), text_or(params, "status", "crashed"));
    }
  }

  // A page session's renderer crashed, or a new one took its place.
  void renderer_state(const cdp::CdpEvent& event) {
    // Inspector events name a session while crash marks are kept by target id, so the listed page
    // supplies the translation. A session that belongs to no listed page is passed over.
    if (!browser_open_ || !event.session_id) return;
    const auto& pages = state_.browser->pages;
    auto page = std::ranges::find(pages, *event.session_id, &browser::PageInfo::session_id);
    if (page == pages.end()) return;
    if (event.method == "Inspector.targetCrashed") batch_.crashed_targets.emplace_back(page->target_id, "crashed");
    else if (event.method == "Inspector.targetReloadedAfterCrash") batch_.revived_targets.push_back(page->target_id);
  }

  // The browser's own start page can be attached before its first address
  // and then show a browser page: it was never a tab, and the page that
  // was active stays so. A tab that showed an address keeps its place.
  void drop_if_browser_page(const cdp::TargetInfo& info) {
    const std::string& id = info.targetId;
    auto& attached = batch_.attached_pages;
    // Covers a page attached in this same drain: it is taken out of the attached pages before it
    // can be registered, and its session moves to the list of those that just get a resume.
    auto first_seen = std::ranges::find_if(
        attached, [&](const AttachedTarget& page) { return page.info.targetId == id && page.info.url.empty(); });
    if (first_seen != attached.end()) {
      // Without this, finish() would still treat the target as attached and remove a creation of
      // the same id from the batch.
      attached_ids_.erase(id);
      batch_.other_attached_sessions.push_back(std::move(first_seen->session_id));  // still resumed
      attached.erase(first_seen);
      return;
    }
    if (!browser_open_) return;
    const auto& pages = state_.browser->pages;
    auto page = std::ranges::find(pages, id, &browser::PageInfo::target_id);
    // Covers a page registered by an earlier batch. Its target still lives, but reporting it as
    // destroyed makes the apply step take it off the page list.
    if (page != pages.end() && page->url.empty()) batch_.destroyed_targets.push_back(id);
  }

  void add_created(cdp::TargetInfo info) {
    // Remembered so that a later targetInfoChanged in this drain becomes a change and not a second
    // creation. The insertion must precede the move.
    created_ids_.insert(info.targetId);
    batch_.created_targets.push_back(std::move(info));
  }

  void attached(const Json& params) {
    auto session = optional_text(params, "sessionId");
    const Json* target = member(params, "targetInfo");
    if (!session || !target) return;
    auto info = read_record<cdp::TargetInfo>(*target);
    // The session is kept even if its target cannot be described, because a held target needs its
    // resume in any case.
    if (!info) {
      batch_.other_attached_sessions.push_back(std::move(*session));
      return;
    }
    // The recorder's own attachment is the recorder's business.
    if (state_.capture_session && recording::owns_attachment(*state_.capture_session, info->targetId, *session))
      return;
    // So is an inspect frontend's.
    if (state_.inspect_sessions->owns_attach(info->targetId, *session)) return;
    // Tested before the page check, so that an iframe gets a session entry and not a tab.
    if (info->type == "iframe") {
      batch_.attached_iframes.emplace_back(std::move(info->targetId), std::move(*session));
    } else if (browser::should_track_target(*info)) {
      // Must come before the move below, which empties the id; finish() relies on it.
      attached_ids_.insert(info->targetId);
      const Json* waiting = member(params, "waitingForDebugger");
      // A missing flag, or one that is not a boolean, counts as not waiting.
      batch_.attached_pages.push_back(AttachedTarget{std::move(*info), std::move(*session),
                                                     waiting && *waiting == Json(true)});
    } else if (is_worker(info->type)) {
      batch_.attached_workers.push_back(AttachedTarget{std::move(*info), std::move(*session)});
    } else {
      // Targets of other types are not used here, but their sessions still need a resume.
      batch_.other_attached_sessions.push_back(std::move(*session));
    }
  }

  void console(const Json& params) {
    std::string type = text_or(params, "type", "log");
    const Json* given = member(params, "args");
    // Missing or malformed arguments become an empty array, so the message is still recorded with
    // its type.
    Json args = given && given->is_array() ? *given : Json::array();
    std::string text = format_console_args(args);
    // The stream is served first, because the tracker then takes the same strings by move.
    if (shows_page_events()) state_.stream_server->broadcast_console(type, text, args);
    state_.event_tracker.add_console(std::move(type), std::move(text), std::move(args));
  }

  void exception(const Json& params) {
    auto thrown = read_record<cdp::ExceptionThrownEvent>(params);
    if (!thrown) return;
    auto& details = thrown->exceptionDetails;
    // The description usually holds the message and the stack, while the plain text is often just
    // "Uncaught"; the text serves when a thrown value has no description. Line and column are
    // passed on as the protocol gives them, counted from zero.
    std::string text = details.exception && details.exception->description ? *details.exception->description
                                                                            : details.text;
    if (shows_page_events())
      state_.stream_server->broadcast_page_error(text, details.lineNumber, details.columnNumber);
    state_.event_tracker.add_error(std::move(text), std::nullopt, details.lineNumber, details.columnNumber);
  }

  // While the stream's event loop is bound it forwards these itself.
  bool shows_page_events() const { return state_.stream_server && !state_.stream_server->forwards_page_events(); }

  void screencast(const cdp::CdpEvent& event) {
    // This is the frame's number, which the acknowledgement has to send back, and not the session
    // the event came on. A frame without it cannot be acknowledged and is dropped.
    auto frame = optional_int64(event.params, "sessionId");
    if (!frame) return;
    // The stream's event loop acknowledges the frames it takes; the others,
    // of a screencast it leaves running, are acknowledged here.
    if (state_.stream_server && state_.stream_server->acknowledged_frame(event.session_id, *frame)) return;
    batch_.screencast_acks.push_back(*frame);
  }

  // A dialog the dialog task answers is not pending; one it leaves open in
  // a burst is.
  void dialog_opening(const cdp::SharedEvent& shared) {
    const cdp::CdpEvent& event = *shared;
    auto dialog = read_record<cdp::JavascriptDialogOpeningEvent>(event.params);
    if (!dialog) return;
    // Without a burst, a dialog of a type that is dismissed automatically is left to the task.
    // During one, the burst is asked about this very event, and a dialog it does not answer falls
    // through and becomes pending.
    if (state_.auto_dialog && auto_dismisses(dialog->type) &&
        (!state_.dialog_burst || state_.dialog_burst->answers(shared)))
      return;
    // Replaces a pending dialog, so the latest one is kept. The session is stored with it so that
    // it can be dropped when its page goes or its session detaches.
    state_.pending_dialog = PendingDialog{std::move(dialog->type), std::move(dialog->message), std::move(dialog->url),
                                          std::move(dialog->defaultPrompt), event.session_id};
  }

  void dialog_closed() {
    state_.pending_dialog.reset();
    // Stays set if another dialog opens later in the drain, so the apply step also looks at
    // pending_dialog before it acts on it.
    batch_.dialog_closed = true;
  }

  void request_will_be_sent(const Json& params) {
    if (!state_.har_recording && !state_.request_tracking) return;
    const Json* request = member(params, "request");
    if (!request) return;
    std::string method = text_or(*request, "method", "GET");
    std::string url = text_or(*request, "url");
    std::string request_id = text_or(params, "requestId");
    std::string resource_type = text_or(params, "type", "Other");
    const Json* headers = member(*request, "headers");
    auto post_data = optional_text(*request, "postData");

    // The HAR entry takes copies and must come first, because the request tracker below moves the
    // same strings away.
    if (state_.har_recording) {
      // A redirect: the hop before this one ends with that response.
      if (const Json* redirect = member(params, "redirectResponse"))
        if (HarEntry* hop = state_.har_entries.newest(request_id)) {
          // The hops of a redirect share one request id, so newest() finds the previous hop until
          // the new entry is pushed below. For A answered with 302 towards B, A's entry gets
          // status 302 and B's address as its target, and B then becomes the newest.
          set_response(*hop, *redirect);
          // Has to follow set_response(), which fills this field from the Location header. That
          // header may be relative, while this is the address the browser really requests.
          hop->redirect_url = url;
          hop->decoded_body_size = 0;
          // The redirected hop gets no loadingFinished of its own; the moment the next request
          // starts serves as its end.
          hop->finished_timestamp = optional_number(params, "timestamp");
        }
      HarEntry entry;
      entry.request_id = request_id;
      entry.url = url;
      entry.method = method;
      if (headers) entry.request_headers = har_extract_headers(*headers);
      entry.post_data = post_data;
      // Counts the bytes of the post data as delivered; a request without any has size 0.
      entry.request_body_size = post_data ? static_cast<std::int64_t>(post_data->size()) : 0;
      entry.resource_type = resource_type;
      // Seconds since 1970 as the browser reports them, or 0 if it does not.
      entry.wall_time = optional_number(params, "wallTime").value_or(0);
      state_.har_entries.push(std::move(entry));
    }
    if (state_.request_tracking) {
      TrackedRequest tracked;
      tracked.url = std::move(url);
      tracked.method = std::move(method);
      tracked.headers = headers ? *headers : Json::object();
      // Taken from this machine's clock in milliseconds at drain time, unlike the HAR entry's
      // time, which the browser supplies.
      tracked.timestamp = wall_clock_ms();
      tracked.resourceType = std::move(resource_type);
      tracked.requestId = std::move(request_id);
      tracked.postData = std::move(post_data);
      state_.tracked_requests.push(std::move(tracked));
    }
  }

  void response_received(const Json& params) {
    if (!state_.har_recording && !state_.request_tracking) return;
    const Json* response = member(params, "response");
    if (!response) return;
    const std::string request_id = text_or(params, "requestId");
    const Json* headers = member(*response, "headers");

    // The newest entry with this id is the last hop, so the final response does not overwrite an
    // earlier redirect. A request that began before recording has no entry and is passed over.
    if (state_.har_recording)
      if (HarEntry* entry = state_.har_entries.newest(request_id)) set_response(*entry, *response);
    if (state_.request_tracking) {
      if (TrackedRequest* tracked = state_.tracked_requests.newest(request_id)) {
        // Fields missing from the response become absent, so nothing from an earlier response
        // under this id remains.
        tracked->status = optional_int64(*response, "status");
        tracked->mimeType = optional_text(*response, "mimeType");
        tracked->responseHeaders = headers ? std::optional<Json>(*headers) : std::nullopt;
      }
    }
  }

  // The response fields of a HAR entry, from a response record (the final
  // one or a redirect's).
  static void set_response(HarEntry& entry, const Json& response) {
    // Writes all response fields, using a default where one is missing, so an entry filled twice
    // does not mix two responses. A caller that wants another redirect target must set it
    // afterwards.
    entry.status = optional_int64(response, "status");
    entry.status_text = text_or(response, "statusText");
    entry.mime_type = text_or(response, "mimeType");
    auto protocol = optional_text(response, "protocol");
    entry.http_version = protocol ? har_cdp_protocol_to_http_version(*protocol) : "HTTP/1.1";
    const Json* headers = member(response, "headers");
    entry.response_headers = headers ? har_extract_headers(*headers) : HeaderList{};
    entry.redirect_url.clear();
    // Header names are compared without regard to case, since HTTP/2 sends them in lower case and
    // HTTP/1.1 servers often write "Location".
    auto location = std::ranges::find_if(entry.response_headers,
                                         [](const auto& header) { return util::ascii_iequals(header.first, "location"); });
    if (location != entry.response_headers.end()) entry.redirect_url = location->second;
    // What arrived up to the response is its header block.
    entry.encoded_data_length = optional_int64(response, "encodedDataLength").value_or(-1);
    // Kept separately because loading_finished() replaces encoded_data_length with the total. With
    // 300 bytes here and 1300 at the end, the difference of 1000 is what came after the headers.
    entry.response_header_bytes = entry.encoded_data_length;
    entry.decoded_body_size = 0;
    const Json* timing = member(response, "timing");
    entry.timing = timing ? std::optional<Json>(*timing) : std::nullopt;
  }

  void data_received(const Json& params) {
    if (!state_.har_recording) return;
    HarEntry* entry = state_.har_entries.newest(text_or(params, "requestId"));
    auto length = optional_int64(params, "dataLength");
    if (!entry || !length || *length < 0) return;
    // A negative count stands for unknown and is raised to 0 before adding: -1 and a chunk of 500
    // give 500, not 499. A further chunk of 300 gives 800.
    entry->decoded_body_size = std::max<std::int64_t>(entry->decoded_body_size, 0) + *length;
  }

  void wire_request(const Json& params) {
    const Json* headers = member(params, "headers");
    if (!state_.har_recording || !headers) return;
    // These events can arrive before or after the request they belong to, so the log takes them by
    // request id and no entry is looked up here.
    state_.har_entries.add_wire_request(text_or(params, "requestId"), har_extract_headers(*headers));
  }

  void wire_response(const Json& params) {
    const Json* headers = member(params, "headers");
    if (!state_.har_recording || !headers) return;
    auto text = optional_text(params, "headersText");
    // The size of the raw header text is noted if the browser sent that text; -1 marks it as
    // unknown.
    state_.har_entries.add_wire_response(
        text_or(params, "requestId"),
        HarLog::WireResponse{har_extract_headers(*headers), text ? static_cast<std::int64_t>(text->size()) : -1});
  }

  void loading_finished(const cdp::CdpEvent& event) {
    if (!state_.har_recording) return;
    HarEntry* entry = state_.har_entries.newest(text_or(event.params, "requestId"));
    if (!entry) return;
    if (auto finished = optional_number(event.params, "timestamp")) entry->finished_timestamp = finished;
    // The total for the whole response, which replaces the count taken when the headers came. If
    // the event carries none, that earlier count stays.
    if (auto length = optional_int64(event.params, "encodedDataLength")) entry->encoded_data_length = *length;
    // Fetching a body needs a protocol call, so it is just queued here, with the session the event
    // came on. Whether the type is wanted and the size allowed is decided when it is fetched.
    if (state_.har_content_mode != HarContentMode::none)
      batch_.response_bodies.emplace_back(entry->request_id, event.session_id);
  }

  void loading_failed(const Json& params) {
    if (!state_.har_recording) return;
    HarEntry* entry = state_.har_entries.newest(text_or(params, "requestId"));
    if (!entry) return;
    // A request that failed after its response arrived keeps the real status. Status 0 marks one
    // that got no response, with the browser's error text in place of the status text.
    if (!entry->status) {
      entry->status = 0;
      entry->status_text = text_or(params, "errorText", "Failed");
    }
    if (auto finished = optional_number(params, "timestamp")) entry->finished_timestamp = finished;
  }

  DaemonState& state_;
  DrainedEvents& batch_;
  bool browser_open_ = false;
  std::optional<std::string> active_session_;  // absent: no active page can be determined
  // Targets reported as created in this drain, whose later changes must not create them again.
  std::unordered_set<std::string> created_ids_;
  // Targets attached as pages in this drain; finish() removes their creations.
  std::unordered_set<std::string> attached_ids_;
};

bool is_one_of(const std::vector<std::string>& methods, std::string_view method) {
  return std::ranges::find(methods, method) != methods.end();
}

// Said only while a HAR capture runs: the warning is about its output.
void warn_lost(const DaemonState& state, std::uint64_t lost, bool traffic) {
  if (!state.har_recording) return;
  std::fputs(fmt::format("[corvane] Warning: CDP event buffer overflowed, {} events dropped.{}\n", lost,
                         traffic ? " Network requests may be missing from HAR output." : "")
                 .c_str(),
             stderr);
}

// The pointer leads into the page list and is good until that list changes, which the drain does
// not do.
const browser::PageInfo* page_of_session(const browser::BrowserManager& browser, std::string_view session_id) {
  auto found = std::ranges::find_if(browser.pages, [&](const auto& page) { return page.session_id == session_id; });
  return found == browser.pages.end() ? nullptr : &*found;
}

// A navigation that replaces the document; one within the document (a
// fragment, the history API, a history step between its entries) does not.
bool leaves_document(const Json& started) {
  // An event without a type counts as leaving the document.
  const std::string type = text_or(started, "navigationType");
  return type != "sameDocument" && type != "historySameDocument";
}

// The tracked pages' main-frame navigations, commits, stops and
// DOMContentLoaded events: a page waits for a navigation's answer from its
// start until its commit or stop, the references to a replaced document
// end, and a committed document is being parsed until its event comes (a
// page restored from the history cache has been parsed before).
void follow_documents(DaemonState& state, cdp::SessionEvents& events) {
  std::map<std::string, std::string, std::less<>> committed;  // page session -> its last loader id
  while (auto received = events.try_receive()) {
    const cdp::CdpEvent& event = **received;
    const browser::PageInfo* page =
        state.browser && event.session_id ? page_of_session(*state.browser, *event.session_id) : nullptr;
    // Sessions other than those of listed pages have no entry in the sets kept here.
    if (!page) continue;
    const std::string& session = *event.session_id;
    if (event.method == "Page.domContentEventFired") {
      state.parsing_pages.erase(session);
      continue;
    }
    if (event.method == "Page.frameStartedNavigating") {
      // A page's main frame has the same id as its target, so this test leaves out the navigations
      // of subframes. A second start before the commit replaces the address waited for.
      if (text_or(event.params, "frameId") == page->target_id && leaves_document(event.params))
        state.navigating_pages.insert_or_assign(session, text_or(event.params, "url"));
      continue;
    }
    if (event.method == "Page.frameStoppedLoading") {
      // Ends the wait for navigations that stop without a commit, such as an aborted one or a
      // download.
      if (text_or(event.params, "frameId") == page->target_id) state.navigating_pages.erase(session);
      continue;
    }
    const Json* frame = member(event.params, "frame");
    const std::string* loader = frame ? json::text_member(*frame, "loaderId") : nullptr;
    // What remains is read as a commit. A frame with a parent is a subframe, whose new document
    // leaves the page's references valid.
    if (!loader || member(*frame, "parentId")) continue;
    state.navigating_pages.erase(session);
    committed.insert_or_assign(session, *loader);
    // A restored document sends no DOMContentLoaded again, so marking it as being parsed would
    // leave the page waiting for an event that does not come.
    if (text_or(event.params, "type") == "BackForwardCacheRestore") state.parsing_pages.erase(session);
    else state.parsing_pages.insert(session);
  }
  // Reported after the queue is empty, so with two commits on one page, L1 and then L2, the
  // reference map hears just of L2, the document now shown.
  for (const auto& [session, loader] : committed) state.ref_map.document_committed(session, loader);
}

}  // namespace

// The two counters are kept apart because HAR capture and request tracking can run separately; a
// loss counts for whichever is on.
void DaemonState::count_lost_traffic(std::uint64_t lost) {
  if (har_recording) har_events_dropped += lost;
  if (request_tracking) request_events_dropped += lost;
}

DrainedEvents DaemonState::drain_cdp_events() {
  DrainedEvents batch;
  // Without a subscription the batch stays empty and applying it changes nothing.
  if (!browser_events) return batch;
  Drain drain(*this, batch);
  for (;;) {
    auto received = browser_events->try_receive();
    if (received) {
      // Dialog and traffic events come through their own queues when there
      // are some.
      const std::string& method = (*received)->method;
      // The general queue carries these events too. Handling them from both queues would record a
      // dialog or a request twice.
      if (dialog_events && is_one_of(dialog_event_methods(), method)) continue;
      if (traffic_events && is_one_of(traffic_event_methods(), method)) continue;
      drain.handle(*received);
      continue;
    }
    const runtime::BroadcastError& error = received.error();
    // The reader fell behind and some events were overwritten; those still queued are read on. The
    // count in events_lost makes the apply step read the browser's target list again.
    if (error.lagged()) {
      warn_lost(*this, error.missed, !traffic_events);
      // With a separate traffic queue this loss does not concern the HAR or request records, so
      // their counters stay as they are.
      if (!traffic_events) count_lost_traffic(error.missed);
      batch.events_lost += error.missed;
      continue;
    }
    // A closed channel ends the subscription. The other queues are still emptied below before they
    // are dropped, so their last events are not lost. An empty queue leaves the loop as well but
    // keeps its subscription.
    if (error.closed()) browser_events.reset();
    break;
  }
  // Comes after the general queue, so dialog events are handled behind the target events of the
  // same drain, whatever their order of arrival.
  if (dialog_events) {
    while (auto event = dialog_events->try_receive()) drain.handle(*event);
    if (!browser_events) dialog_events.reset();
  }
  if (document_events) {
    follow_documents(*this, *document_events);
    if (!browser_events) document_events.reset();
  }
  if (traffic_events) {
    while (auto event = traffic_events->try_receive()) drain.handle(*event);
    // Taking the count clears it for the next drain. It is not added to events_lost, so missing
    // traffic alone does not cause the target list to be read again.
    if (const std::uint64_t lost = traffic_events->take_dropped()) {
      warn_lost(*this, lost, true);
      count_lost_traffic(lost);
    }
    if (!browser_events) traffic_events.reset();
  }
  // Runs after all queues, when no further attachment can be added.
  drain.finish();
  return batch;
}

}  // namespace corvane::actions
