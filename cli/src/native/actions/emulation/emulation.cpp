/*
 * Makes the browser present another screen, place, language, media setting or user agent. The
 * handlers require a launched browser, read their parameters from the command, send the override
 * and wait for the answer before they update the shared session setup, so a refused override is
 * not recorded. Geolocation, time zone and locale go through send_to_page; viewport, user agent
 * and media use the browser object's own methods. The viewport and device handlers also pass the
 * new size on to the stream server, if there is one.
 */
#include "cli/src/native/actions/emulation/emulation.hpp"

#include <limits>

#include <fmt/format.h>

#include "cli/src/native/actions/emulation/device_table.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

// Each default applies on its own: a command with only width 800 gives 800 by 720.
constexpr std::int32_t kDefaultWidth = 1280;
constexpr std::int32_t kDefaultHeight = 720;

// Takes integers and fractions alike. A number written as text gives nothing, so callers treat it
// as absent.
std::optional<double> number_member(const Json& command, std::string_view key) {
  const Json* value = member(command, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The first of two keys that is present decides, whatever its type.
const std::string* text_of_first_present(const Json& command, std::string_view first, std::string_view second) {
  // With name 5 and device "ipad" the result is null, and the command fails as missing its name
  // instead of falling back to the second key.
  return member(command, first) ? text_member(command, first) : text_member(command, second);
}

awaitable<void> follow_in_stream(DaemonState& state, std::int32_t width, std::int32_t height) {
  if (auto server = state.stream_server)
    co_await server->set_viewport(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// One override on the active page.
awaitable<Result<void>> send_to_page(DaemonState& state, std::string method, Json params) {
  // Callers must have checked that the browser exists. The session is looked up per call, so the
  // override goes to the page active at that moment.
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto op = state.browser->client->send_command(std::move(method), std::move(params), *session);
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

}  // namespace

// A value that is no array gives an empty list, not an error.
std::vector<std::string> collect_string_items(const Json& array) {
  std::vector<std::string> items;
  if (!array.is_array()) return items;
  for (const auto& item : array)
    if (item.is_string()) items.push_back(item.get<std::string>());
  return items;
}

// Values outside 32 bits wrap instead of failing: 4294967297 becomes 1, and 2147483648 becomes
// -2147483648.
std::optional<std::int32_t> integer_as_int32(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Unsigned values are read as such first, because one above the signed 64-bit maximum would
  // otherwise turn negative before it could be refused.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(number));
  }
  return static_cast<std::int32_t>(value->get<std::int64_t>());
}

// Duplicates are kept: colorScheme "dark" together with a features member "prefers-color-scheme"
// gives two entries of that name, the colorScheme one first.
std::vector<std::pair<std::string, std::string>> media_features(const Json& command) {
  std::vector<std::pair<std::string, std::string>> features;
  if (const auto* scheme = text_member(command, "colorScheme")) features.emplace_back("prefers-color-scheme", *scheme);
  if (const auto* motion = text_member(command, "reducedMotion"))
    features.emplace_back("prefers-reduced-motion", *motion);
  if (const Json* extra = member(command, "features"); extra && extra->is_object())
    for (const auto& [name, value] : extra->items())
      features.emplace_back(name, value.is_string() ? value.get<std::string>() : std::string());
  return features;
}

// Unusable parameters do not fail the command; they take their defaults, and the reply shows the
// values really sent.
awaitable<Result<Json>> handle_viewport(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const std::int32_t width = integer_as_int32(member(command, "width")).value_or(kDefaultWidth);
  const std::int32_t height = integer_as_int32(member(command, "height")).value_or(kDefaultHeight);
  const double scale = number_member(command, "deviceScaleFactor").value_or(1.0);
  const Json* mobile_value = member(command, "mobile");
  // Only a JSON true counts; 1 or the text "true" gives false.
  const bool mobile = mobile_value && mobile_value->is_boolean() && mobile_value->get<bool>();
  auto op = state.browser->set_viewport(width, height, scale, mobile);
  if (auto set = co_await std::move(op); !set) co_return fail(std::move(set.error()));
  co_await follow_in_stream(state, width, height);
  co_return Json{{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", mobile}};
}

// Applies two overrides in turn, screen first. If the user agent is refused, the new screen size
// stays on the page, while the session setup and the stream keep their earlier values.
awaitable<Result<Json>> handle_device(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* name = text_of_first_present(command, "name", "device");
  if (!name) co_return fail("Missing 'name' parameter");
  // Lower-cased for the lookup only; the reply and the error message repeat the name as the caller
  // wrote it.
  const DeviceMetrics* device = find_device(validation::lower_case(*name));
  if (!device) co_return fail(fmt::format("Unknown device: {}. Supported: {}", *name, kSupportedDevices));
  auto metrics = state.browser->set_viewport(device->width, device->height, device->device_scale_factor, true);
  if (auto set = co_await std::move(metrics); !set) co_return fail(std::move(set.error()));
  std::string user_agent(device->user_agent);
  auto agent = state.browser->set_user_agent(user_agent);
  if (auto set = co_await std::move(agent); !set) co_return fail(std::move(set.error()));
  state.session_setup.user_agent = std::move(user_agent);
  co_await follow_in_stream(state, device->width, device->height);
  co_return Json{{"device", *name},
                 {"width", device->width},
                 {"height", device->height},
                 {"deviceScaleFactor", device->device_scale_factor},
                 {"mobile", true}};
}

awaitable<Result<Json>> handle_geolocation(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto latitude = number_member(command, "latitude");
  if (!latitude) co_return fail("Missing 'latitude' parameter");
  auto longitude = number_member(command, "longitude");
  if (!longitude) co_return fail("Missing 'longitude' parameter");
  auto accuracy = number_member(command, "accuracy");
  // An absent accuracy is sent as 1.0, but the session setup below stores it as absent, so the two
  // can differ.
  Json params{{"latitude", *latitude}, {"longitude", *longitude}, {"accuracy", accuracy.value_or(1.0)}};
  auto op = send_to_page(state, "Emulation.setGeolocationOverride", std::move(params));
  if (auto sent = co_await std::move(op); !sent) co_return fail(std::move(sent.error()));
  state.session_setup.geolocation = Geolocation{*latitude, *longitude, accuracy};
  co_return Json{{"latitude", *latitude}, {"longitude", *longitude}};
}

awaitable<Result<Json>> handle_timezone(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  // "timezoneId" wins when both keys are present; the reply and the session setup use that name
  // whichever key was given.
  const std::string* id = text_of_first_present(command, "timezoneId", "timezone");
  if (!id) co_return fail("Missing 'timezoneId' parameter");
  Json params{{"timezoneId", *id}};
  auto op = send_to_page(state, "Emulation.setTimezoneOverride", std::move(params));
  if (auto sent = co_await std::move(op); !sent) co_return fail(std::move(sent.error()));
  state.session_setup.timezone_id = *id;
  co_return Json{{"timezoneId", *id}};
}

awaitable<Result<Json>> handle_locale(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* locale = text_member(command, "locale");
  if (!locale) co_return fail("Missing 'locale' parameter");
  Json params{{"locale", *locale}};
  auto op = send_to_page(state, "Emulation.setLocaleOverride", std::move(params));
  if (auto sent = co_await std::move(op); !sent) co_return fail(std::move(sent.error()));
  state.session_setup.locale = *locale;
  co_return Json{{"locale", *locale}};
}

// Each call replaces the recorded media as a whole: after colorScheme "dark", a command with only
// reducedMotion leaves no color scheme in the session setup.
awaitable<Result<Json>> handle_set_media(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  EmulatedMedia media;
  if (const auto* type = text_member(command, "media")) media.media = *type;
  media.features = media_features(command);
  // No features are passed as an absent value, not as an empty list. The features are copied here
  // because media is moved into the session setup afterwards.
  auto op = state.browser->set_emulated_media(
      media.media, media.features.empty() ? std::nullopt : std::optional(media.features));
  if (auto set = co_await std::move(op); !set) co_return fail(std::move(set.error()));
  state.session_setup.emulated_media = std::move(media);
  co_return Json{{"set", true}};
}

// A missing or non-array list becomes an empty one and is still sent; the reply then has an empty
// "granted". Elements that are not text are dropped, so the reply can be shorter than the request.
awaitable<Result<Json>> handle_permissions(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const Json* list = member(command, "permissions");
  std::vector<std::string> names = list ? collect_string_items(*list) : std::vector<std::string>{};
  Json params{{"permissions", names}};
  // Sent without a session id, unlike the page overrides, so no active page is needed.
  auto op = state.browser->client->send_command("Browser.grantPermissions", std::move(params));
  if (auto granted = co_await std::move(op); !granted) co_return fail(std::move(granted.error()));
  co_return Json{{"granted", std::move(names)}};
}

awaitable<Result<Json>> handle_user_agent(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* agent = text_member(command, "userAgent");
  if (!agent) co_return fail("Missing 'userAgent' parameter");
  auto op = state.browser->set_user_agent(*agent);
  if (auto set = co_await std::move(op); !set) co_return fail(std::move(set.error()));
  // The device command writes the same field, so the later of the two commands decides the
  // recorded user agent.
  state.session_setup.user_agent = *agent;
  co_return Json{{"userAgent", *agent}};
}

}  // namespace corvane::actions
