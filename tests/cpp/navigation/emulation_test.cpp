// The emulation commands without a browser: the device table, the reading of
// integer, list and media-feature keys, and the handlers' first check.

#include <gtest/gtest.h>

#include "cli/src/native/actions/emulation/device_table.hpp"
#include "cli/src/native/actions/emulation/emulation.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::actions {
namespace {

using boost::asio::awaitable;

TEST(DeviceTable, EveryNameGivesItsExactMetricsAndAgent) {
  struct Case {
    const char* name;
    int width;
    int height;
    double scale;
    const char* agent_part;
  };
  // Most devices have two spellings, with and without the space, and both must give the same
  // entry. The plain "ipad" is the same device as "ipad air", while "ipad pro" has a larger
  // screen.
  const Case cases[] = {
      {"iphone 12", 390, 844, 3, "iPhone OS 14_0"},     {"iphone12", 390, 844, 3, "iPhone OS 14_0"},
      {"iphone 14", 390, 844, 3, "iPhone OS 16_0"},     {"iphone14", 390, 844, 3, "iPhone OS 16_0"},
      {"iphone 15", 393, 852, 3, "iPhone OS 17_0"},     {"iphone15", 393, 852, 3, "iPhone OS 17_0"},
      {"iphone 16", 393, 852, 3, "iPhone OS 18_0"},     {"iphone16", 393, 852, 3, "iPhone OS 18_0"},
      {"iphone 16 pro", 402, 874, 3, "iPhone OS 18_0"}, {"iphone16pro", 402, 874, 3, "iPhone OS 18_0"},
      {"iphone 17", 402, 874, 3, "iPhone OS 19_0"},     {"iphone17", 402, 874, 3, "iPhone OS 19_0"},
      {"ipad", 820, 1180, 2, "(iPad; CPU OS 18_0"},     {"ipad air", 820, 1180, 2, "(iPad; CPU OS 18_0"},
      {"ipad pro", 1024, 1366, 2, "(iPad; CPU OS 18_0"},
      {"pixel 5", 393, 851, 2.75, "Android 11; Pixel 5"}, {"pixel5", 393, 851, 2.75, "Android 11; Pixel 5"},
      {"pixel 7", 412, 915, 2.625, "Android 13; Pixel 7"}, {"pixel7", 412, 915, 2.625, "Android 13; Pixel 7"},
      {"pixel 9", 412, 923, 2.625, "Android 15; Pixel 9"}, {"pixel9", 412, 923, 2.625, "Android 15; Pixel 9"},
      {"galaxy s21", 360, 800, 3, "Android 11; SM-G991B"}, {"galaxys21", 360, 800, 3, "Android 11; SM-G991B"},
      {"galaxy s25", 360, 800, 3, "Android 15; SM-S931B"}, {"galaxys25", 360, 800, 3, "Android 15; SM-S931B"},
  };
  for (const auto& c : cases) {
    const DeviceMetrics* device = find_device(c.name);
    // Has to be fatal, because the checks below read through the pointer.
    ASSERT_NE(device, nullptr) << c.name;
    EXPECT_EQ(device->width, c.width) << c.name;
    EXPECT_EQ(device->height, c.height) << c.name;
    // Comparing doubles for equality works here, since 2, 3, 2.75 and 2.625 have exact binary
    // forms.
    EXPECT_EQ(device->device_scale_factor, c.scale) << c.name;
    EXPECT_NE(device->user_agent.find(c.agent_part), std::string_view::npos) << c.name;
    EXPECT_TRUE(device->user_agent.starts_with("Mozilla/5.0 (")) << c.name;
  }
  // The two phones differ in screen size, 402x874 against 393x852, but send the same agent.
  EXPECT_EQ(find_device("iphone 16 pro")->user_agent, find_device("iphone 16")->user_agent);
  EXPECT_EQ(find_device("pixel 5")->user_agent,
            "Mozilla/5.0 (Linux; Android 11; Pixel 5) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/90.0.4430.91 Mobile Safari/537.36");
  // The lookup is exact: it does not fold case, trim or collapse spaces, or accept the beginning
  // of a name.
  for (const char* unknown : {"iPhone 15", "iphone15 ", " iphone15", "iphone  15", "ipad mini", "pixel", ""})
    EXPECT_EQ(find_device(unknown), nullptr) << unknown;
}

TEST(EmulationKeys, IntegersKeepTheirLow32BitsWithin64) {
  struct Case {
    Json value;
    std::optional<std::int32_t> read;
  };
  // The kind of number counts and not just its value, so 5.0 is refused although it is whole. 2^63
  // does not fit a signed 64-bit integer and is refused too. What does fit is cut to its low 32
  // bits: 2^32 + 7 leaves 7, and 4294967295 has all 32 bits set, which reads as -1.
  const Case cases[] = {
      {5, 5},
      {-3, -3},
      {Json(1024.5), std::nullopt},
      {Json(5.0), std::nullopt},
      {Json(std::uint64_t{1} << 63), std::nullopt},
      {Json((std::int64_t{1} << 32) + 7), 7},
      {Json(std::int64_t{4294967295}), -1},
      {"5", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(integer_as_int32(&c.value), c.read) << c.value.dump();
  // A null pointer stands for an absent key and reads as nothing, just as a JSON null does in the
  // table.
  EXPECT_EQ(integer_as_int32(nullptr), std::nullopt);
}

TEST(EmulationKeys, StringItemsAndMediaFeatures) {
  // Items that are not strings are dropped without an error, and a nested array is not opened to
  // look for more.
  EXPECT_EQ(collect_string_items(Json::parse(R"(["geolocation", 7, "notifications", null, ["x"]])")),
            (std::vector<std::string>{"geolocation", "notifications"}));
  // A single string is not treated as a list of one.
  EXPECT_TRUE(collect_string_items(Json("geolocation")).empty());

  using Features = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* command;
    Features features;
  };
  // Colour scheme and reduced motion come first, in that order, whatever their place in the
  // command. The entries of "features" follow sorted by key, so forced-colors precedes
  // prefers-contrast. A feature whose value is not a string is kept with an empty value, whereas a
  // colorScheme that is not a string is left out, and so is a "features" that is not an object.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"reducedMotion": "reduce"})", {{"prefers-reduced-motion", "reduce"}}},
      {R"({"features": {"prefers-contrast": "more", "forced-colors": 1}, "colorScheme": "dark",
           "reducedMotion": "no-preference"})",
       {{"prefers-color-scheme", "dark"},
        {"prefers-reduced-motion", "no-preference"},
        {"forced-colors", ""},
        {"prefers-contrast", "more"}}},
      {R"({"colorScheme": 5, "features": ["prefers-contrast"]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(media_features(Json::parse(c.command)), c.features) << c.command;
}

TEST(EmulationKeys, EveryHandlerNeedsABrowserBeforeItsKeys) {
  testing::ScratchDir dir;
  // Set before the daemon state is created, so that the state sees the scratch directory as its
  // socket directory.
  testing::ScopedEnv env{"CORVANE_SOCKET_DIR", dir.path().string()};
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  auto state = DaemonState::create();
  using Handler = awaitable<Result<Json>> (*)(DaemonState&, const Json&);
  // The handlers share one signature, so a single loop can call them through a function pointer.
  for (Handler handler : {&handle_viewport, &handle_device, &handle_geolocation, &handle_timezone, &handle_locale,
                          &handle_set_media, &handle_permissions, &handle_user_agent}) {
    // The command is empty, so a handler that read its keys first might complain about a missing
    // one. The same browser error from each shows which check comes first.
    auto answer = runtime::block_on(rt, handler(*state, Json::object()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Browser not launched");
  }
  // A refused command must leave nothing behind that a later session setup would apply.
  EXPECT_FALSE(state->session_setup.user_agent || state->session_setup.emulated_media);
}

}  // namespace
}  // namespace corvane::actions
