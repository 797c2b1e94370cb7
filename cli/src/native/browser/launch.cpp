// Launching a local browser session: Chrome or the Lightpanda engine.

#include "cli/src/native/browser/launch.hpp"

#include <algorithm>
#include <stop_token>

#include <fmt/format.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/own_targets.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::browser {

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

constexpr auto kFailedLaunchCloseLimit = 1000ms;
constexpr auto kLightpandaDeadline = 10s;
constexpr auto kConnectRound = 5s;
constexpr auto kRetryPause = 100ms;

bool present(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

using util::ascii_lower;

// Attempts until `kConnectRound` has passed since the round began.
awaitable<Result<std::shared_ptr<cdp::CdpClient>>> connect_cdp_with_retry(runtime::Runtime& runtime,
                                                                           const std::string& url) {
  const auto began = Clock::now();
  for (;;) {
    auto client = co_await cdp::CdpClient::connect_with_headers(runtime.executor(), url);
    if (client || Clock::now() - began >= kConnectRound) co_return client;
    co_await sleep_for(kRetryPause);
  }
}

// One attachment attempt, bounded by what is left of the deadline.
awaitable<Result<void>> run_with_lightpanda_deadline(BrowserManager& manager, Clock::time_point deadline) {
  auto left = remaining_until(deadline);
  if (!left) co_return fail(lightpanda_target_init_timeout("deadline expired before retry"));
  auto attached = co_await with_time_limit(manager.discover_and_attach_targets(), *left);
  if (!attached) {
    co_return fail(lightpanda_target_init_timeout(
        "Target domain initialization attempt exceeded the remaining startup deadline"));
  }
  co_return *attached;
}

awaitable<Result<BrowserManager>> initialize_lightpanda_manager(runtime::Runtime& runtime, std::string url,
                                                                cdp::LightpandaProcess process) {
  const auto deadline = Clock::now() + kLightpandaDeadline;
  for (;;) {
    auto client = co_await connect_cdp_with_retry(runtime, url);
    if (!client) {
      if (!remaining_until(deadline)) co_return fail(lightpanda_target_init_timeout(client.error()));
      co_await sleep_for(kRetryPause);
      continue;
    }
    BrowserManager manager(runtime, url, std::move(*client));
    auto attached = co_await run_with_lightpanda_deadline(manager, deadline);
    if (attached) {
      manager.process.emplace(std::move(process));
      co_return std::move(manager);
    }
    co_await manager.close_with_timeout(kFailedLaunchCloseLimit);
    if (!remaining_until(deadline)) co_return fail(lightpanda_target_init_timeout(attached.error()));
    co_await sleep_for(kRetryPause);
  }
}

// Chrome's own start-up page (its new-tab page) that the engine did not take
// as a tab is marked as such, so that no page it loads later becomes a tab.
// It may have loaded one already (a search engine's start page): in a browser
// just launched, every page that discovery left is the browser's own. Best
// effort.
awaitable<void> mark_start_pages(BrowserManager& manager) {
  Json no_filter = Json::object();
  auto listing = manager.client->send_command_typed<cdp::GetTargetsResult>("Target.getTargets", std::move(no_filter));
  auto listed = co_await std::move(listing);
  if (!listed) co_return;
  for (const auto& info : listed->targetInfos) {
    if (info.type != "page") continue;
    if (std::ranges::any_of(manager.pages, [&](const PageInfo& page) { return page.target_id == info.targetId; }))
      continue;
    start_pages().claim(info.targetId);
  }
}

// The start-up tab, unlike a tab the engine creates, is not the focused page:
// focus events of its elements would wait for input to arrive. Best effort.
awaitable<void> focus_first_tab(BrowserManager& manager) {
  if (manager.pages.empty()) co_return;
  Json none = Json::object();
  auto activation = manager.client->send_command("Page.bringToFront", std::move(none),
                                                 manager.pages[manager.active_index].session_id);
  co_await std::move(activation);
}

awaitable<Result<BrowserManager>> launch_chrome_manager(runtime::Runtime& runtime, const cdp::LaunchOptions& options) {
  // The start runs on the blocking pool. A command that gives up (cancelled,
  // timed out) asks it to stop and waits the short while it takes to kill
  // what it began, so nothing it started outlives the answer.
  auto start = [&options](std::stop_token stop) -> Result<cdp::ChromeProcess> {
    try {
      return cdp::launch_chrome(options, {}, stop);
    } catch (const std::exception& e) {
      return fail(fmt::format("Chrome launch task failed: {}", e.what()));
    }
  };
  auto starting = runtime::run_blocking(runtime, start);
  Result<cdp::ChromeProcess> chrome = co_await std::move(starting);
  if (!chrome) co_return fail(chrome.error());

  auto client = co_await cdp::CdpClient::connect_with_headers(runtime.executor(), chrome->ws_url());
  if (!client) co_return fail(client.error());  // dropping the process stops Chrome

  BrowserManager manager(runtime, chrome->ws_url(), std::move(*client));
  manager.download_path = options.download_path;
  manager.process.emplace(std::move(*chrome));
  if (auto attached = co_await manager.discover_and_attach_targets(); !attached) {
    co_await manager.close_with_timeout(kFailedLaunchCloseLimit);
    co_return fail(attached.error());
  }
  co_await mark_start_pages(manager);
  co_await focus_first_tab(manager);
  co_return std::move(manager);
}

}  // namespace

Result<void> validate_launch_options(const std::optional<std::vector<std::string>>& extensions,
                                     bool cdp_endpoint_given, const std::optional<std::string>& profile,
                                     const std::optional<std::string>& storage_state, bool allow_file_access,
                                     const std::optional<std::string>& executable_path,
                                     const std::optional<std::string>& ca_cert) {
  // On Linux a local launch trusts the CA through a private NSS home.
  constexpr const char* kCaCertRemote = "--ca-cert requires a locally launched Chromium browser on Linux";
  if (cdp_endpoint_given && present(extensions)) {
    return fail("Cannot use extensions with cdp_url (extensions require local browser launch)");
  }
  if (cdp_endpoint_given && profile) return fail("Cannot use profile with cdp_url (profile requires local browser launch)");
  if (storage_state) {
    if (profile) return fail("Cannot use storage_state with profile");
    if (present(extensions)) return fail("Cannot use storage_state with extensions");
    if (ca_cert && cdp_endpoint_given) return fail(kCaCertRemote);
  } else if (ca_cert) {
    if (cdp_endpoint_given) return fail(kCaCertRemote);
    if (profile) {
      return fail(
          "--ca-cert cannot be combined with a Chrome profile because isolated CA trust changes the profile's NSS "
          "environment");
    }
  }
  if (allow_file_access && executable_path) {
    const std::string path = ascii_lower(*executable_path);
    for (const char* other : {"firefox", "webkit", "safari"}) {
      if (path.find(other) != std::string::npos) {
        return fail("allow_file_access is not supported with non-Chromium browsers");
      }
    }
  }
  return {};
}

Result<void> validate_lightpanda_options(const cdp::LaunchOptions& options) {
  if (present(options.extensions)) return fail("Extensions are not supported with Lightpanda");
  if (options.profile) return fail("Profiles are not supported with Lightpanda");
  if (options.storage_state) return fail("Storage state is not supported with Lightpanda");
  if (options.allow_file_access) return fail("File access is not supported with Lightpanda");
  if (!options.headless) return fail("Headed mode is not supported with Lightpanda (headless only)");
  if (options.webgpu) return fail("WebGPU (--webgpu) is not supported with Lightpanda");
  if (options.ca_cert) return fail("--ca-cert is not supported with Lightpanda (Chromium only)");
  if (!options.args.empty()) return fail("Custom Chrome arguments (--args) are not supported with Lightpanda");
  return {};
}

std::string lightpanda_target_init_timeout(const std::optional<std::string>& last_error) {
  std::string text = fmt::format("Timed out after {}ms waiting for Lightpanda Target domain to initialize",
                                 std::chrono::milliseconds(kLightpandaDeadline).count());
  if (last_error) text += fmt::format("\nLast error: {}", *last_error);
  return text;
}

awaitable<Result<BrowserManager>> BrowserManager::launch(runtime::Runtime& runtime, cdp::LaunchOptions options,
                                                         std::optional<std::string> engine) {
  const std::string engine_name = engine.value_or("chrome");
  const bool lightpanda = engine_name == "lightpanda";
  if (lightpanda) {
    if (auto valid = validate_lightpanda_options(options); !valid) co_return fail(valid.error());
  } else if (engine_name == "chrome") {
    auto valid = validate_launch_options(options.extensions, false, options.profile, options.storage_state,
                                         options.allow_file_access, options.executable_path, options.ca_cert);
    if (!valid) co_return fail(valid.error());
  } else {
    co_return fail(fmt::format("Unknown engine '{}'. Supported engines: chrome, lightpanda", engine_name));
  }

  const bool ignore_https_errors = options.ignore_https_errors;
  const auto user_agent = options.user_agent;
  const auto color_scheme = options.color_scheme;
  const auto download_path = options.download_path;

  Result<BrowserManager> started = fail("");
  if (lightpanda) {
    cdp::LightpandaLaunchOptions engine_options{options.executable_path, options.proxy};
    auto process = co_await cdp::launch_lightpanda(std::move(engine_options));
    if (!process) co_return fail(process.error());
    std::string url = process->ws_url();
    started = co_await initialize_lightpanda_manager(runtime, std::move(url), std::move(*process));
  } else {
    started = co_await launch_chrome_manager(runtime, options);
  }
  if (!started) co_return started;
  BrowserManager& manager = *started;

  auto session = manager.active_session_id();
  if (!session) {
    co_await manager.close_with_timeout(kFailedLaunchCloseLimit);
    co_return fail(session.error());
  }
  // Launch-time settings are best effort.
  if (ignore_https_errors) {
    Json params{{"ignore", true}};
    (void)co_await manager.client->send_command("Security.setIgnoreCertificateErrors", std::move(params), *session);
  }
  if (user_agent) {
    Json params{{"userAgent", *user_agent}};
    (void)co_await manager.client->send_command("Emulation.setUserAgentOverride", std::move(params), *session);
  }
  if (color_scheme) {
    Json feature{{"name", "prefers-color-scheme"}, {"value", *color_scheme}};
    Json params{{"features", Json::array({std::move(feature)})}};
    (void)co_await manager.client->send_command("Emulation.setEmulatedMedia", std::move(params), *session);
  }
  // Downloads are reported from the start with the file each one saved
  // ("Browser.downloadProgress"): the browser reports none begun before its
  // events were on, so a wait that starts after the click could not name it.
  if (download_path || !lightpanda) {
    Json params{{"behavior", download_path ? "allow" : "default"}, {"eventsEnabled", true}};
    if (download_path) params["downloadPath"] = *download_path;
    (void)co_await manager.client->send_command("Browser.setDownloadBehavior", std::move(params));
  }
  co_return started;
}

}  // namespace corvane::browser
