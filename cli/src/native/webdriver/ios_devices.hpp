#pragma once
// iOS simulators (`xcrun simctl`) and connected devices (`xcrun xctrace`):
// listing, the choice of a device for a launch, booting a simulator. Each
// call runs `xcrun` and waits for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webdriver {

struct IosDevice {
  std::string name;
  std::string udid;
  std::string state;    // a simulator's as simctl says ("Booted" ...); "Connected" for real devices
  std::string runtime;  // a simulator's runtime identifier; empty for real devices
  bool is_real = false;

  bool operator==(const IosDevice&) const = default;
};

// `simctl list devices --json` output: every element of every runtime array,
// runtimes in byte order of their keys. Fails with "Failed to parse simctl: {}".
Result<std::vector<IosDevice>> parse_simctl_devices(std::string_view output);
// `xctrace list devices` output: the lines of the "== Devices ==" section
// whose last parenthesised part is a UDID (21 bytes or more, with a "-").
// Any other "== … ==" line ends the section.
std::vector<IosDevice> parse_xctrace_devices(std::string_view output);
// No name or UDID given: the first iPhone simulator with "Pro" in its name,
// else the last iPhone, else the first simulator; "No iOS simulators found".
Result<IosDevice> default_simulator(const std::vector<IosDevice>& simulators);

// Fails with "Failed to run xcrun simctl: {}", "xcrun simctl failed. Xcode
// may not be installed." or the parse failure.
Result<std::vector<IosDevice>> list_simulators();
// The simulators, then the real devices; a kind that cannot be listed has none.
std::vector<IosDevice> list_all_devices();
// By exact UDID ("Device with UDID '{}' not found"), else by a name that a
// device's name contains, ignoring case ("Device '{}' not found"), else the
// default simulator.
Result<IosDevice> select_device(const std::optional<std::string>& name, const std::optional<std::string>& udid);
// `simctl boot`; a simulator that was already booted counts as booted. Fails
// with "Failed to boot simulator: {}" or "Failed to boot simulator {udid}:
// {standard error}".
Result<void> boot_simulator(const std::string& udid);

// {"devices": [{isReal, name, runtime, state, udid} ...]}
json::Json to_device_json(const std::vector<IosDevice>& devices);

}  // namespace corvane::webdriver
