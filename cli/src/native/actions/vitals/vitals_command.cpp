#include "cli/src/native/actions/vitals/vitals_command.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/actions/vitals/vitals_observer.js.hpp"
#include "cli/src/native/actions/vitals/vitals_reader.js.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

constexpr auto kSettleTime = std::chrono::seconds(3);
constexpr std::string_view kSchedulerGroup = "Scheduler \u269b";
constexpr std::string_view kComponentsTrack = "Components \u269b";

double round2(double value) { return std::round(value * 100) / 100; }

std::optional<double> number(const Json& object, std::string_view key) {
  const Json* value = json::member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

Json number_or_null(const Json& object, std::string_view key) {
  auto value = number(object, key);
  return value ? Json(*value) : Json(nullptr);
}

Json timed(std::string_view name_key, std::string label, double start, double end) {
  return Json{{name_key, std::move(label)},
              {"startTime", round2(start)},
              {"endTime", round2(end)},
              {"duration", round2(end - start)}};
}

// A missing or non-numeric duration counts as 0.
double duration_of(const Json& item) { return number(item, "duration").value_or(0); }

}  // namespace

Json vitals_summary(const Json& collected, std::string url) {
  const Json* cwv_member = json::member(collected, "cwv");
  const Json cwv = cwv_member && cwv_member->is_object() ? *cwv_member : Json::object();
  const Json* timing = json::member(collected, "timing");

  Json phases = Json::array();
  Json components = Json::array();
  double hydration_start = std::numeric_limits<double>::infinity();
  double hydration_end = 0;
  if (timing && timing->is_array()) {
    for (const Json& mark : *timing) {
      const std::string* label = json::text_member(mark, "label");
      const std::string* track = json::text_member(mark, "track");
      const std::string* group = json::text_member(mark, "trackGroup");
      const std::string* color = json::text_member(mark, "color");
      const double start = number(mark, "startTime").value_or(0);
      const double end = number(mark, "endTime").value_or(0);
      if (!(start < end)) continue;
      std::string name = label ? *label : std::string();
      if (group && *group == kSchedulerGroup) {
        if (name == "Hydrated") {
          hydration_start = std::min(hydration_start, start);
          hydration_end = std::max(hydration_end, end);
        }
        phases.push_back(timed("label", std::move(name), start, end));
      } else if (track && *track == kComponentsTrack && color && color->starts_with("tertiary")) {
        components.push_back(timed("name", std::move(name), start, end));
      }
    }
  }
  std::stable_sort(components.begin(), components.end(),
                   [](const Json& a, const Json& b) { return duration_of(a) > duration_of(b); });
  Json hydration = nullptr;
  if (std::isfinite(hydration_start) && hydration_end > 0) {
    hydration = Json{{"startTime", round2(hydration_start)},
                     {"endTime", round2(hydration_end)},
                     {"duration", round2(hydration_end - hydration_start)}};
  }
  const Json* entries = json::member(cwv, "clsEntries");
  const Json* lcp = json::member(cwv, "lcp");
  return Json{{"url", std::move(url)},
              {"ttfb", number_or_null(collected, "ttfb")},
              {"lcp", lcp ? *lcp : Json(nullptr)},
              {"cls", Json{{"score", round2(number(cwv, "cls").value_or(0))},
                           {"entries", entries ? *entries : Json::array()}}},
              {"fcp", number_or_null(cwv, "fcp")},
              {"inp", number_or_null(cwv, "inp")},
              {"hydration", std::move(hydration)},
              {"phases", std::move(phases)},
              {"hydratedComponents", std::move(components)}};
}

awaitable<Result<Json>> handle_vitals(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* address = json::text_member(command, "url");
  if (address) {
    auto checking = check_allowed_url(state, *address);
    if (auto allowed = co_await std::move(checking); !allowed) co_return fail(std::move(allowed.error()));
  }
  auto installing = state.browser->evaluate(std::string(page_js::vitals_observer));
  if (auto installed = co_await std::move(installing); !installed) co_return fail(std::move(installed.error()));
  if (!state.browser) co_return fail("Browser not launched");
  auto registering = state.browser->add_script_to_evaluate(std::string(page_js::vitals_observer));
  (void)co_await std::move(registering);

  auto loading = address ? navigate_active_page(state, *address, browser::WaitUntil::Load) : handle_reload(state);
  if (auto loaded = co_await std::move(loading); !loaded) co_return fail(std::move(loaded.error()));
  co_await browser::sleep_for(kSettleTime);

  if (!state.browser) co_return fail("Browser not launched");
  auto asking = state.browser->get_url();
  auto url = co_await std::move(asking);
  auto reading = state.browser->evaluate(std::string(page_js::vitals_reader));
  auto read = co_await std::move(reading);
  if (!read) co_return fail(std::move(read.error()));
  auto collected = parse_json_string(*read, "vitals");
  if (!collected) co_return fail(std::move(collected.error()));
  co_return vitals_summary(*collected, url ? std::move(*url) : std::string());
}

}  // namespace corvane::actions
