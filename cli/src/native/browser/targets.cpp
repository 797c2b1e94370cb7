// Target discovery and attachment, renderer probes and domain preparation.

#include "cli/src/native/browser/targets.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/browser/written_together.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::browser {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
constexpr std::uint64_t kProbeBudgetMs = 3000;
}  // namespace

bool should_track_target(const cdp::TargetInfo& info) {
  if (info.type != "page" && info.type != "webview") return false;
  for (std::string_view internal : {"chrome://", "chrome-extension://", "devtools://"}) {
    if (info.url.starts_with(internal)) return false;
  }
  return true;
}

awaitable<bool> BrowserManager::renderer_responds(std::string session_id, std::uint64_t budget_ms) {
  Json params{{"expression", "1"}, {"returnByValue", true}};
  auto probe = client->send_command("Runtime.evaluate", std::move(params), std::move(session_id));
  auto answer = co_await with_time_limit(std::move(probe), std::chrono::milliseconds(budget_ms));
  co_return answer.has_value();
}

awaitable<std::optional<std::size_t>> BrowserManager::find_live_page_index(std::vector<std::string> session_ids) {
  if (session_ids.empty()) co_return std::nullopt;
  if (co_await renderer_responds(session_ids[0], kProbeBudgetMs)) co_return 0;
  if (session_ids.size() == 1) co_return std::nullopt;

  auto executor = co_await asio::this_coro::executor;
  using Probe = decltype(asio::co_spawn(executor, renderer_responds("", 0), asio::deferred));
  std::vector<Probe> probes;
  for (std::size_t i = 1; i < session_ids.size(); ++i) {
    probes.push_back(asio::co_spawn(executor, renderer_responds(session_ids[i], kProbeBudgetMs), asio::deferred));
  }
  auto [order, errors, answered] = co_await asio::experimental::make_parallel_group(std::move(probes))
                                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (std::size_t i = 0; i < answered.size(); ++i) {
    if (!errors[i] && answered[i]) co_return i + 1;
  }
  co_return std::nullopt;
}

awaitable<Result<std::pair<std::string, std::string>>> BrowserManager::open_blank_target(std::string url) {
  cdp::CreateTargetParams create{std::move(url)};
  auto created = co_await client->send_command_typed<cdp::CreateTargetResult>("Target.createTarget", std::move(create));
  if (!created) co_return fail(created.error());
  cdp::AttachToTargetParams attach{created->targetId, true};
  auto attached =
      co_await client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget", std::move(attach));
  if (!attached) co_return fail(attached.error());
  co_return std::pair{std::move(created->targetId), std::move(attached->sessionId)};
}

awaitable<void> BrowserManager::refresh_page_targets() {
  Json no_filter = Json::object();
  auto listing = client->send_command_typed<cdp::GetTargetsResult>("Target.getTargets", std::move(no_filter));
  auto listed = co_await std::move(listing);
  if (!listed) co_return;
  for (const auto& info : listed->targetInfos)
    if (should_track_target(info)) update_page_target_info(info);
}

awaitable<Result<void>> BrowserManager::discover_and_attach_targets() {
  // The listing does not depend on discovery being on: both go out at once.
  cdp::SetDiscoverTargetsParams discover_params{true};
  Json no_filter = Json::object();
  auto [discover, listed] = co_await written_together(
      client->send_command_typed<Json>("Target.setDiscoverTargets", discover_params),
      client->send_command_typed<cdp::GetTargetsResult>("Target.getTargets", std::move(no_filter)));
  if (!discover) co_return fail(discover.error());
  if (!listed) co_return fail(listed.error());

  std::vector<cdp::TargetInfo> tracked;
  for (auto& info : listed->targetInfos) {
    if (should_track_target(info)) tracked.push_back(std::move(info));
  }

  if (tracked.empty()) {
    auto opened = co_await open_blank_target("about:blank");
    if (!opened) co_return fail(opened.error());
    pages.push_back(PageInfo{std::move(opened->first), opened->second, "about:blank", "", "page", std::nullopt,
                             next_tab_id++});
    active_index = 0;
    bind_active_target();
    co_return co_await enable_domains(std::move(opened->second));
  }

  for (auto& info : tracked) {
    cdp::AttachToTargetParams attach{info.targetId, true};
    auto attached =
        co_await client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget", std::move(attach));
    if (!attached) co_return fail(attached.error());
    pages.push_back(PageInfo{std::move(info.targetId), std::move(attached->sessionId), std::move(info.url),
                             std::move(info.title), std::move(info.type), std::nullopt, next_tab_id++});
  }

  std::size_t chosen = 0;
  if (auto live = co_await find_live_page_index(page_session_ids())) {
    chosen = *live;
  } else {
    auto recovered = co_await ensure_renderer_alive(pages[0].session_id, pages[0].target_id, std::nullopt);
    if (!recovered) co_return fail(recovered.error());
  }
  active_index = chosen;
  co_return co_await enable_domains(pages[chosen].session_id);
}

awaitable<Result<void>> BrowserManager::prepare_domains(std::string session_id) {
  static constexpr std::array kEssential{"Page.enable", "Runtime.enable", "Network.enable"};
  for (const char* essential : kEssential) {
    auto enabled = co_await client->send_command(essential, std::nullopt, session_id);
    if (!enabled) co_return fail(enabled.error());
  }
  // The optional two are ignored when refused, so they share one round trip.
  Json auto_attach{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  (void)co_await written_together(client->send_command("WebMCP.enable", std::nullopt, session_id),
                                  client->send_command("Target.setAutoAttach", std::move(auto_attach), session_id));
  co_return Result<void>{};
}

awaitable<void> BrowserManager::resume_if_waiting(std::string session_id) {
  (void)co_await client->send_command_no_wait("Runtime.runIfWaitingForDebugger", std::nullopt,
                                              std::move(session_id));
}

awaitable<Result<void>> BrowserManager::enable_domains(std::string session_id) {
  auto prepared = co_await prepare_domains(session_id);
  if (!prepared) co_return prepared;
  co_await resume_if_waiting(std::move(session_id));
  co_return Result<void>{};
}

}  // namespace corvane::browser
