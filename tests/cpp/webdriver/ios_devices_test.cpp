// iOS devices: the simctl and xctrace listings, the default choice, and the
// choice and boot through a stub `xcrun` with canned answers.

#include <gtest/gtest.h>

#include "cli/src/native/webdriver/ios_devices.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::webdriver {
namespace {

using json::Json;

// The defaults suit the tests that look at names alone. The last member, false here and true in
// real(), is what to_device_json prints as isReal.
IosDevice simulator(std::string name, std::string udid = "", std::string state = "Shutdown",
                    std::string runtime = "r") {
  return {std::move(name), std::move(udid), std::move(state), std::move(runtime), false};
}

IosDevice real(std::string name, std::string udid) { return {std::move(name), std::move(udid), "Connected", "", true}; }

// The chosen device's field, or the failure.
Result<std::string> chosen_field(const Result<IosDevice>& chosen, std::string IosDevice::*field) {
  if (!chosen) return fail(chosen.error());
  return (*chosen).*field;
}

TEST(IosDevices, SimctlListing) {
  struct Case {
    const char* output;
    Result<std::vector<IosDevice>> expected;
  };
  // The devices come out ordered by runtime key, so A1 precedes B1 although runtime-B is written
  // first. Missing fields become empty strings, and even the entry 7 yields a device with just its
  // runtime. An unavailable device stays in the list. A runtime whose value is not a list adds
  // nothing, and neither does a devices member of the wrong type.
  const std::vector<Case> cases = {
      {R"({"devices": {"runtime-B": [{"name": "B1", "udid": "b", "state": "Booted"}],
                       "runtime-A": [{"name": "A1", "udid": "a", "isAvailable": false}, 7],
                       "runtime-C": "not a list"}})",
       std::vector<IosDevice>{simulator("A1", "a", "", "runtime-A"), simulator("", "", "", "runtime-A"),
                              simulator("B1", "b", "Booted", "runtime-B")}},
      {R"({"devices": []})", std::vector<IosDevice>{}},
      {R"({})", std::vector<IosDevice>{}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_simctl_devices(c.output), c.expected) << c.output;
  // Text that is not JSON is a failure, unlike JSON without devices, which is an empty list.
  auto broken = parse_simctl_devices("Xcode says no");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to parse simctl: ")) << broken.error();
}

TEST(IosDevices, XctraceListing) {
  // Covers line ends with a carriage return, outer spaces, and a version in parentheses that must
  // not end up in the name. The identifier without hyphens, the lone version and the unclosed
  // parenthesis give no device. The headings for offline devices and simulators end the section,
  // so the lines under them are left out.
  const char* output =
      "== Devices ==\r\n"
      "Studio Mac (A1B2C3D4-1111-2222-3333-444455556666)\r\n"
      "  Lab iPhone (17.2) (0000ABCD-001A2B3C4D5E6F70)  \n"
      "Old iPad (0123456789abcdef0123456789abcdef01234567)\n"
      "Tool (1.0)\n"
      "Broken (\n"
      "\n"
      "== Devices Offline ==\n"
      "Away iPhone (17.0) (0000FFFF-001A2B3C4D5E6F70)\n"
      "== Simulators ==\n"
      "iPhone 15 (17.2) (11111111-2222-3333-4444-555555555555)\n";
  EXPECT_EQ(parse_xctrace_devices(output),
            (std::vector<IosDevice>{real("Studio Mac", "A1B2C3D4-1111-2222-3333-444455556666"),
                                    real("Lab iPhone", "0000ABCD-001A2B3C4D5E6F70")}));
  EXPECT_TRUE(parse_xctrace_devices("Studio Mac (A1B2C3D4-1111-2222-3333-444455556666)\n").empty())
      << "nothing before the devices section";
}

TEST(IosDevices, DefaultSimulator) {
  struct Case {
    std::vector<std::string> names;
    Result<std::string> chosen;
  };
  // iPhone 15 Pro beats both the plain model before it and the Pro Max after it. Without a Pro,
  // the second of the two iPhones is taken. Without an iPhone, the first device is. In the fourth
  // list the name only contains iPhone further in, which earns it no preference over the iPad.
  const std::vector<Case> cases = {
      {{"iPhone 15", "iPhone 15 Pro", "iPhone 15 Pro Max", "iPad Air"}, "iPhone 15 Pro"},
      {{"iPhone SE", "iPhone 15"}, "iPhone 15"},
      {{"iPad Air", "Apple Watch"}, "iPad Air"},
      {{"iPad Pro", "my iPhone Pro"}, "iPad Pro"},
      {{}, fail("No iOS simulators found")},
  };
  for (const Case& c : cases) {
    std::vector<IosDevice> list;
    for (const auto& name : c.names) list.push_back(simulator(name));
    EXPECT_EQ(chosen_field(default_simulator(list), &IosDevice::name), c.chosen) << c.names.size();
  }
}

TEST(IosDevices, DeviceJson) {
  EXPECT_EQ(to_device_json({simulator("iPhone 15", "u1", "Booted", "rt"), real("Mac", "u2")}),
            Json::parse(R"({"devices": [
              {"isReal": false, "name": "iPhone 15", "runtime": "rt", "state": "Booted", "udid": "u1"},
              {"isReal": true, "name": "Mac", "runtime": "", "state": "Connected", "udid": "u2"}]})"));
}

// Runs the real code against a script in place of xcrun. A test first writes the answers into dir,
// then makes its calls, and can read back from calls.log what was run.
class StubXcrun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub's directory comes first, so it is found before an xcrun in the system directories.
    env.set("PATH", std::string(CORVANE_SOURCE_DIR) + "/tests/support/stubs/xcrun:/usr/bin:/bin");
    env.set("XCRUN_STUB_DIR", dir.path().string());
  }
  std::string calls() const { return testing::read_file(dir / "calls.log"); }

  // Declared before env and so destroyed after it: the directory still exists while the variables
  // that point to it are taken down.
  testing::ScratchDir dir;
  testing::ScopedEnv env;
};

TEST_F(StubXcrun, ChoiceByUdidNameOrDefault) {
  dir.write("simctl.json", R"({"devices": {"ios-17": [
      {"name": "iPhone 15", "udid": "S1", "state": "Shutdown"},
      {"name": "iPhone 15 Pro Max", "udid": "S2", "state": "Booted"}]}})");
  dir.write("xctrace.txt", "== Devices ==\nLab iPad (0000ABCD-001A2B3C4D5E6F70)\n");
  struct Case {
    std::optional<std::string> name, udid;
    Result<std::string> chosen;
  };
  // Names match by part and without regard to case, so pro max finds S2, and lab finds the real
  // device. The empty name matches the first device, S1, while no name at all leads to the default
  // choice, S2; the two are not the same request.
  const std::vector<Case> cases = {
      {std::nullopt, "S1", "S1"},
      {"pro max", std::nullopt, "S2"},
      {"lab", std::nullopt, "0000ABCD-001A2B3C4D5E6F70"},
      {"", std::nullopt, "S1"},
      {"pro max", "s2", fail("Device with UDID 's2' not found")},  // exact, and the name is not looked at
      {"Pixel", std::nullopt, fail("Device 'Pixel' not found")},
      {std::nullopt, std::nullopt, "S2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosen_field(select_device(c.name, c.udid), &IosDevice::udid), c.chosen)
        << c.name.value_or("-") << " " << c.udid.value_or("-");
  }
  // Two simulators and one real device, so both listings are joined.
  EXPECT_EQ(list_all_devices().size(), 3u);
}

TEST_F(StubXcrun, WithoutXcode) {
  // simctl fails: no devices of either kind, and the default choice says why.
  EXPECT_TRUE(list_all_devices().empty());
  EXPECT_EQ(select_device(std::nullopt, std::nullopt).error(), "xcrun simctl failed. Xcode may not be installed.");
  // With a name given, the failed listing is not reported; the search just finds nothing.
  EXPECT_EQ(select_device("iPhone", std::nullopt).error(), "Device 'iPhone' not found");

  // The scratch directory holds no xcrun, so now the start of the program fails, which has a
  // message different from that of a program that ran and failed.
  testing::ScopedEnv no_tool("PATH", dir.path().string());
  auto missing = select_device(std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to run xcrun simctl: ")) << missing.error();
  EXPECT_TRUE(list_all_devices().empty());
}

TEST_F(StubXcrun, Boot) {
  struct Case {
    std::string status, stderr_text;
    Result<void> outcome;
  };
  // Exit status 149 with the text about the state Booted counts as success, since the device
  // already is what was asked for. Another failure carries the tool's error text unchanged, line
  // feed included.
  const std::vector<Case> cases = {
      {"0", "", {}},
      {"149", "Unable to boot device in current state: Booted\n", {}},
      {"1", "Invalid device: S9\n", fail("Failed to boot simulator S9: Invalid device: S9\n")},
  };
  for (const Case& c : cases) {
    dir.write("boot.status", c.status);
    dir.write("boot.stderr", c.stderr_text);
    EXPECT_EQ(boot_simulator("S9"), c.outcome) << c.status;
  }
  // The log gathers all three cases, while the status and error files are rewritten for each. No
  // listing comes before a boot: the UDID is passed on unchecked.
  EXPECT_EQ(calls(), "simctl boot S9\nsimctl boot S9\nsimctl boot S9\n");
}

}  // namespace
}  // namespace corvane::webdriver
