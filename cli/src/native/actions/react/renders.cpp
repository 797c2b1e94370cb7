/*
 * Starts and stops the render recorder in the active page. The start registers the script for
 * future documents, runs it in the current one and files the registration's identifier under the
 * page session. The stop takes those identifiers back, removes the registrations and then collects
 * the recording. The table between the two is shared by the whole process and guarded by a mutex.
 */
#include "cli/src/native/actions/react/renders.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/src/native/actions/react/page_frame.hpp"
#include "cli/src/native/react/page_scripts.hpp"
#include "cli/src/native/react/render_profile.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// The start commands' new-document registrations by page session. Session ids
// are unique, so one table serves every engine of the process.
class RecorderRegistrations {
 public:
  // Appends instead of replacing: two starts without a stop leave two registrations on the page,
  // and the stop needs both identifiers.
  void add(const std::string& session, std::string identifier) {
    std::lock_guard hold(lock_);
    by_session_[session].push_back(std::move(identifier));
  }
  // Looks up and erases under one lock, so an identifier is handed out once even when two stops
  // meet. An unknown session yields an empty list.
  std::vector<std::string> take(const std::string& session) {
    std::lock_guard hold(lock_);
    auto found = by_session_.find(session);
    if (found == by_session_.end()) return {};
    auto identifiers = std::move(found->second);
    by_session_.erase(found);
    return identifiers;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> by_session_;
};

RecorderRegistrations& recorder_registrations() {
  static RecorderRegistrations registrations;
  return registrations;
}

}  // namespace

awaitable<Result<Json>> handle_react_renders_start(DaemonState& state, const Json&) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  // Registered before the script is run in the current document, so a navigation between the two
  // steps still lands in a document that records.
  auto registering = state.browser->add_script_to_evaluate(react::renders_record_script());
  auto identifier = co_await std::move(registering);
  if (!identifier) co_return fail(std::move(identifier.error()));
  // Filed before the evaluation below, so that a later stop can remove the registration even if
  // that evaluation fails. An empty identifier names nothing to remove and isn't filed.
  if (!identifier->empty()) recorder_registrations().add(*session, *identifier);
  // The browser may have gone while the registration was awaited, so the earlier check no longer
  // holds.
  if (!state.browser) co_return fail("Browser not launched");
  auto running = state.browser->evaluate(react::renders_record_script());
  if (auto ran = co_await std::move(running); !ran) co_return fail(std::move(ran.error()));
  co_return Json{{"identifier", std::move(*identifier)},
                 {"message", "recording renders - interact with the page, then run `react renders stop`"},
                 {"recording", true}};
}

awaitable<Result<Json>> handle_react_renders_stop(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  // Later documents of this page no longer record.
  if (auto session = state.browser->active_session_id()) {
    // Shares ownership of the client, which keeps it alive through the awaits of the loop even if
    // the state lets go of its browser.
    auto client = state.browser->client;
    for (auto& identifier : recorder_registrations().take(*session)) {
      // The result is dropped on purpose: a registration that can't be removed must not cost the
      // user the recorded data.
      auto removing = client->send_command("Page.removeScriptToEvaluateOnNewDocument",
                                           Json{{"identifier", std::move(identifier)}}, *session);
      (void)co_await std::move(removing);
    }
  }
  const Json* wish = json::member(command, "json");
  // Only the boolean true counts; 1 or "true" gives the text report.
  const bool as_json = wish && wish->is_boolean() && wish->get<bool>();
  auto running = run_react_script(state, react::renders_stop_script(), "react renders stop");
  auto document = co_await std::move(running);
  if (!document) co_return fail(std::move(document.error()));
  // Parsed even when the raw document is wanted, so a malformed one fails in both forms.
  auto data = react::parse_renders_data(*document);
  if (!data) co_return fail(std::move(data.error()));
  if (as_json) co_return std::move(*document);
  co_return Json{{"report", react::format_renders_report(*data)}};
}

}  // namespace corvane::actions
