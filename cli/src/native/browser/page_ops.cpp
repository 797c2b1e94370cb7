// Page operations: tabs, evaluation, emulation and renderer recovery.

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::browser {

using boost::asio::awaitable;

namespace {

constexpr std::uint64_t kFirstProbeMs = 3000;
constexpr auto kActivationLimit = std::chrono::seconds(10);
constexpr std::uint64_t kProbeAfterActivationMs = 10'000;

// A text result as it is; anything else as the empty text.
Result<std::string> text_of(Result<Json> value) {
  if (!value) return fail(value.error());
  if (value->is_string()) return std::move(value->get_ref<std::string&>());
  return std::string();
}

}  // namespace

awaitable<Result<Json>> BrowserManager::tab_new(std::optional<std::string> url, std::optional<std::string> label) {
  if (label) {
    if (!is_valid_label(*label)) co_return fail(invalid_label_message(*label));
    if (has_label(*label)) {
      co_return fail(fmt::format("Label `{}` is already used by another tab; labels must be unique within a session",
                                 *label));
    }
  }
  std::string target_url = url.value_or("about:blank");
  auto opened = co_await open_blank_target(target_url);
  if (!opened) co_return fail(opened.error());
  auto& [target_id, session_id] = *opened;
  if (auto prepared = co_await enable_domains(session_id); !prepared) co_return fail(prepared.error());

  const std::uint32_t tab_id = next_tab_id++;
  add_page(PageInfo{target_id, session_id, target_url, "", "page", label, tab_id});
  co_return Json{{"tabId", format_tab_id(tab_id)},
                 {"targetId", target_id},
                 {"label", label ? Json(*label) : Json(nullptr)},
                 {"url", target_url},
                 {"total", pages.size()}};
}

awaitable<Result<void>> BrowserManager::ensure_page() {
  if (!pages.empty() || (pin_tab && bound_tab_gone)) co_return Result<void>{};
  auto opened = co_await open_blank_target("about:blank");
  if (!opened) co_return fail(opened.error());
  auto& [target_id, session_id] = *opened;
  // Registered only once prepared: an unprepared page would pass for a working one.
  if (auto prepared = co_await enable_domains(session_id); !prepared) co_return fail(prepared.error());
  pages.push_back(PageInfo{target_id, session_id, "about:blank", "", "page", std::nullopt, next_tab_id++});
  active_index = 0;
  bind_active_target();
  co_return Result<void>{};
}

awaitable<Result<Json>> BrowserManager::evaluate(std::string expression, bool await_promise) {
  auto session = active_session_id();
  if (!session) co_return fail(session.error());
  cdp::EvaluateParams params{std::move(expression), true, await_promise ? std::optional(true) : std::nullopt};
  auto reply = co_await client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), *session);
  if (!reply) co_return fail(reply.error());
  if (const auto& details = reply->exceptionDetails) {
    const bool described = details->exception && details->exception->description;
    co_return fail(fmt::format("Evaluation error: {}", described ? *details->exception->description : details->text));
  }
  co_return std::move(reply->result.value).value_or(Json(nullptr));  // moved: a result may be megabytes
}

awaitable<Result<std::string>> BrowserManager::get_url() { co_return text_of(co_await evaluate("location.href")); }

awaitable<Result<std::string>> BrowserManager::get_title() { co_return text_of(co_await evaluate("document.title")); }

awaitable<Result<void>> BrowserManager::set_viewport(std::int32_t width, std::int32_t height, double device_scale_factor,
                                                      bool mobile) {
  auto session = active_session_id();
  if (!session) co_return fail(session.error());
  Json metrics{{"width", width},
               {"height", height},
               {"deviceScaleFactor", std::isfinite(device_scale_factor) ? Json(device_scale_factor) : Json(nullptr)},
               {"mobile", mobile}};
  auto set = co_await client->send_command("Emulation.setDeviceMetricsOverride", std::move(metrics), *session);
  if (!set) co_return fail(set.error());

  auto target = active_target_id();
  if (!target) co_return Result<void>{};
  Json for_target{{"targetId", *target}};
  auto window = co_await client->send_command("Browser.getWindowForTarget", std::move(for_target));
  if (!window) co_return Result<void>{};
  const Json* id = window->is_object() && window->contains("windowId") ? &(*window)["windowId"] : nullptr;
  const bool fits = id && (id->is_number_integer() &&
                           (id->is_number_unsigned() ? id->get<std::uint64_t>() <= INT64_MAX : true));
  if (!fits) co_return Result<void>{};
  Json size{{"windowId", id->get<std::int64_t>()}, {"width", width}, {"height", height}};
  auto resized = co_await client->send_command("Browser.setContentsSize", std::move(size));
  if (!resized) fmt::print(stderr, "Browser.setContentsSize failed (experimental CDP): {}\n", resized.error());
  co_return Result<void>{};
}

awaitable<Result<void>> BrowserManager::set_user_agent(std::string user_agent) {
  auto session = active_session_id();
  if (!session) co_return fail(session.error());
  Json params{{"userAgent", std::move(user_agent)}};
  auto set = co_await client->send_command("Emulation.setUserAgentOverride", std::move(params), *session);
  if (!set) co_return fail(set.error());
  co_return Result<void>{};
}

awaitable<Result<void>> BrowserManager::set_emulated_media(
    std::optional<std::string> media, std::optional<std::vector<std::pair<std::string, std::string>>> features) {
  auto session = active_session_id();
  if (!session) co_return fail(session.error());
  Json params = Json::object();
  if (media) params["media"] = *media;
  if (features) {
    Json list = Json::array();
    for (auto& [name, value] : *features) list.push_back({{"name", name}, {"value", value}});
    params["features"] = std::move(list);
  }
  auto set = co_await client->send_command("Emulation.setEmulatedMedia", std::move(params), *session);
  if (!set) co_return fail(set.error());
  co_return Result<void>{};
}

awaitable<Result<std::string>> BrowserManager::add_script_to_evaluate(std::string source) {
  auto session = active_session_id();
  if (!session) co_return fail(session.error());
  Json params{{"source", std::move(source)}};
  auto added = co_await client->send_command("Page.addScriptToEvaluateOnNewDocument", std::move(params), *session);
  if (!added) co_return fail(added.error());
  if (added->is_object() && added->contains("identifier") && (*added)["identifier"].is_string()) {
    co_return (*added)["identifier"].get<std::string>();
  }
  co_return std::string();
}

awaitable<Result<RendererRecovery>> BrowserManager::ensure_renderer_alive(std::string session_id, std::string target_id,
                                                                          std::optional<std::string> dialog_session_id) {
  if (co_await renderer_responds(session_id, kFirstProbeMs)) co_return RendererRecovery::Alive;
  if (dialog_session_id == session_id) co_return RendererRecovery::DialogBlocked;

  Json target{{"targetId", std::move(target_id)}};
  auto activation =
      co_await with_time_limit(client->send_command("Target.activateTarget", std::move(target)), kActivationLimit);
  if (!activation) co_return fail("tab is not responding and Target.activateTarget timed out");
  if (!*activation) co_return fail(fmt::format("tab is not responding and Target.activateTarget failed: {}",
                                               activation->error()));
  if (co_await renderer_responds(session_id, kProbeAfterActivationMs)) co_return RendererRecovery::Revived;
  co_return fail("tab is not responding and did not recover after activation");
}

}  // namespace corvane::browser
