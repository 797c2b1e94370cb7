#include "cli/src/native/state/origin_writes.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/state/origin_storage.hpp"
#include "cli/src/native/state/origin_writes.js.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::state {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWriteLimit = std::chrono::seconds(5);
// "<html><head><link rel="icon" href="data:,"></head></html>": an empty page
// with an icon of its own, so the browser asks the origin for no favicon.
constexpr std::string_view kServedPageBase64 =
    "PGh0bWw+PGhlYWQ+PGxpbmsgcmVsPSJpY29uIiBocmVmPSJkYXRhOiwiPjwvaGVhZD48L2h0bWw+";
constexpr std::size_t kContextEvents = 64;

// An interception pattern that matches exactly `address` (the wildcards and
// the escape character taken literally).
std::string literal_pattern(std::string_view address) {
  std::string pattern;
  for (char c : address) {
    if (c == '*' || c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

struct Planned {
  const OriginStorage* record;
  std::string root;    // "{origin}/"
  std::string origin;  // as the document reports it
};

// The session of the engine's own on the page, for as long as the write
// runs; a write that is abandoned (its command cancelled) still detaches it,
// so nothing is left intercepting the page's navigations.
class OwnSession {
 public:
  OwnSession(std::shared_ptr<cdp::CdpClient> client, boost::asio::any_io_executor executor, std::string id)
      : client_(std::move(client)), executor_(std::move(executor)), id_(std::move(id)) {
    browser::own_targets().claim_session(id_);
  }
  OwnSession(const OwnSession&) = delete;
  OwnSession& operator=(const OwnSession&) = delete;
  ~OwnSession() {
    if (detached_) return;
    client_->unsubscribe_session(id_);
    runtime::spawn(executor_, detach(client_, id_)).detach();
  }

  const std::string& id() const { return id_; }

  awaitable<void> close() {
    detached_ = true;
    client_->unsubscribe_session(id_);
    auto op = detach(client_, id_);
    co_await std::move(op);
  }

 private:
  static awaitable<void> detach(std::shared_ptr<cdp::CdpClient> client, std::string id) {
    Json params{{"sessionId", std::move(id)}};
    auto op = client->send_command("Target.detachFromTarget", std::move(params));
    (void)co_await std::move(op);
  }

  std::shared_ptr<cdp::CdpClient> client_;
  boost::asio::any_io_executor executor_;
  std::string id_;
  bool detached_ = false;
};

// Serves the navigation's paused request with the page: true once answered,
// false when none came by `deadline`.
awaitable<bool> serve_page(cdp::CdpClient& client, const std::string& session, cdp::SessionEvents& events,
                           Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    auto next = browser::with_time_limit(events.receive(), deadline - now);
    auto received = co_await std::move(next);
    if (!received || !*received) co_return false;
    const cdp::CdpEvent& event = ***received;
    if (event.method != "Fetch.requestPaused") continue;
    auto answering = answer_with_page(client, session, event.params, kServedPageBase64);
    co_return co_await std::move(answering);
  }
  co_return false;
}

// Waits for the page session's default context of a document of `origin`.
awaitable<bool> document_shown(cdp::SessionEvents& contexts, const std::string& page_session,
                               const std::string& origin, Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    auto next = browser::with_time_limit(contexts.receive(), deadline - now);
    auto received = co_await std::move(next);
    if (!received || !*received) co_return false;
    const cdp::CdpEvent& event = ***received;
    const Json* context = json::member(event.params, "context");
    if (event.session_id != page_session || !context) continue;
    const Json* aux = json::member(*context, "auxData");
    const Json* is_default = aux ? json::member(*aux, "isDefault") : nullptr;
    const std::string* shown = json::text_member(*context, "origin");
    if (shown && *shown == origin && is_default && *is_default == Json(true)) co_return true;
  }
  co_return false;
}

Json entry_pairs(const std::vector<StorageEntry>& entries) {
  Json pairs = Json::array();
  for (const auto& entry : entries) pairs.push_back(Json::array({entry.name, entry.value}));
  return pairs;
}

// True when the page showed a document of the origin and took the entries.
awaitable<bool> write_entries(cdp::CdpClient& client, const std::string& page_session, const Planned& planned) {
  std::string expression = fmt::format("({})({}, {}, {})", page_js::origin_writes, json::dump(Json(planned.origin)),
                                       json::dump(entry_pairs(planned.record->localStorage)),
                                       json::dump(entry_pairs(planned.record->session_entries())));
  cdp::EvaluateParams params{std::move(expression), true, false};
  auto op = client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), page_session);
  auto written = co_await std::move(op);
  co_return written && written->result.value == Json(true);
}

awaitable<Result<std::string>> page_target(cdp::CdpClient& client, const std::string& page_session) {
  auto asking = client.send_command_no_params("Target.getTargetInfo", page_session);
  auto info = co_await std::move(asking);
  if (!info) co_return fail(std::move(info.error()));
  const Json* target = json::member(*info, "targetInfo");
  const std::string* id = target ? json::text_member(*target, "targetId") : nullptr;
  if (!id) co_return fail("Target.getTargetInfo answered no targetInfo");
  co_return *id;
}

// The page's root address for each origin with entries; the others that
// cannot be served (not http or https) go to `skipped`.
std::vector<Planned> plan(const std::vector<OriginStorage>& origins, std::vector<std::string>& skipped) {
  std::vector<Planned> planned;
  for (const auto& record : origins) {
    if (record.empty()) continue;
    std::string root = origin_root(record.origin);
    auto parsed = url::parse(root);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
      skipped.push_back(record.origin);
      continue;
    }
    planned.push_back(Planned{&record, std::move(root), url::origin(*parsed)});
  }
  return planned;
}

}  // namespace

awaitable<Result<std::vector<std::string>>> write_origin_storage(std::shared_ptr<cdp::CdpClient> client,
                                                                 std::string page_session,
                                                                 const std::vector<OriginStorage>& origins) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<std::string> skipped;
  const std::vector<Planned> planned = plan(origins, skipped);
  if (planned.empty()) co_return skipped;

  auto finding = page_target(*client, page_session);
  auto target = co_await std::move(finding);
  if (!target) co_return fail(std::move(target.error()));
  cdp::AttachToTargetParams attach{*target, true};
  auto attaching = client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget", std::move(attach));
  auto attached = co_await std::move(attaching);
  if (!attached) co_return fail(std::move(attached.error()));
  OwnSession own(client, co_await boost::asio::this_coro::executor, attached->sessionId);
  cdp::SessionEvents paused = client->subscribe_session(own.id());
  cdp::SessionEvents contexts = client->subscribe_methods({"Runtime.executionContextCreated"}, kContextEvents);
  Json patterns = Json::array();
  for (const auto& each : planned)
    patterns.push_back(Json{{"urlPattern", literal_pattern(each.root)}, {"resourceType", "Document"},
                            {"requestStage", "Request"}});
  Json interception{{"patterns", std::move(patterns)}};
  auto enabling = client->send_command("Fetch.enable", std::move(interception), own.id());
  if (auto enabled = co_await std::move(enabling); !enabled) {
    auto closing = own.close();
    co_await std::move(closing);
    co_return fail(std::move(enabled.error()));
  }

  for (const auto& each : planned) {
    const auto deadline = Clock::now() + kWriteLimit;
    while (contexts.try_receive()) {
    }
    Json params{{"url", each.root}};
    auto navigating = client->send_command("Page.navigate", std::move(params), page_session);
    auto serving = serve_page(*client, own.id(), paused, deadline);
    auto both = std::move(navigating) && std::move(serving);
    auto [navigated, served] = co_await std::move(both);
    if (!navigated) {
      auto closing = own.close();
      co_await std::move(closing);
      co_return fail(std::move(navigated.error()));
    }
    bool written = false;
    if (served && !json::text_member(*navigated, "errorText")) {
      auto writing = write_entries(*client, page_session, each);
      written = co_await std::move(writing);
      if (!written) {
        // Not yet the origin's document: written once it shows.
        auto showing = document_shown(contexts, page_session, each.origin, deadline);
        if (co_await std::move(showing)) {
          auto again = write_entries(*client, page_session, each);
          written = co_await std::move(again);
        }
      }
    }
    if (!written) skipped.push_back(each.record->origin);
  }
  auto closing = own.close();
  co_await std::move(closing);
  co_return skipped;
}

}  // namespace corvane::state
