/*
 * Runs `xcrun` to completion and turns its output into one flat list of devices, from which one is
 * picked for a launch. Tool runs go through run_xcrun, which blocks the calling thread and hands
 * back the exit status with one captured stream; its callers decide what a non-zero status means.
 * The two parsers work on text alone and start no process. Selection takes the first match, with
 * simulators listed before connected devices. Nothing is cached between calls, so a listing may be
 * out of date by the time a simulator is booted.
 */
#include "cli/src/native/webdriver/ios_devices.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/src/util/process.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::webdriver {

using json::Json;

namespace {

// A parenthesised system version such as "17.0" is far shorter, so this length and the "-" keep it
// from passing for a UDID.
constexpr std::size_t kMinUdidBytes = 21;
// A tool that hangs is given up after this long.
constexpr std::chrono::seconds kToolLimit{60};

struct ToolRun {
  util::ExitStatus status;
  std::string output;  // the stream asked for, UTF-8 with bad bytes replaced
};

enum class Stream { out, err };

// Runs `xcrun {args}` to its end, reading one of its streams.
std::expected<ToolRun, std::string> run_xcrun(std::vector<std::string> args, Stream stream) {
  util::SpawnOptions options;
  options.argv = {"xcrun"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_mode = util::Stdio::null;
  // One stream is piped and the other discarded, so a single read is enough: a second pipe left
  // unread could fill up and block the tool.
  options.stdout_mode = stream == Stream::out ? util::Stdio::pipe : util::Stdio::null;
  options.stderr_mode = stream == Stream::err ? util::Stdio::pipe : util::Stdio::null;
  auto child = util::spawn(options);
  if (!child) return std::unexpected(child.error().reason());
  auto& pipe = stream == Stream::out ? child->stdout_pipe() : child->stderr_pipe();
  // The read comes before the wait because a tool with more output than the pipe holds cannot exit
  // until it is drained. The limit covers the read, not the wait after it.
  auto read = util::read_all(pipe.get(), std::chrono::steady_clock::now() + kToolLimit);
  if (!read) return std::unexpected(read.error());
  if (read->timed_out) return std::unexpected(fmt::format("xcrun gave no answer within {} s", kToolLimit.count()));
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  return ToolRun{*status, util::valid_utf8(read->data)};
}

// An element without the member gives the empty text, so an incomplete simctl entry is still
// listed.
std::string text_or_empty(const Json& element, std::string_view key) {
  const std::string* text = json::text_member(element, key);
  return text ? *text : std::string();
}

// The UDID and name of one xctrace device line, if it is one.
std::optional<IosDevice> device_line(std::string_view line) {
  // For "iPhone (17.0) (00008101-001234567890001E)" the last "(" opens the 25-byte UDID, and
  // cutting at the "(" before it leaves the name "iPhone". The line must be trimmed already, since
  // its last byte is dropped as the closing parenthesis. A "(" at the very end is refused first,
  // or the length below would wrap around.
  const std::size_t open = line.rfind('(');
  if (open == std::string_view::npos || open + 1 >= line.size()) return std::nullopt;
  const std::string_view udid = line.substr(open + 1, line.size() - open - 2);
  if (udid.size() < kMinUdidBytes || udid.find('-') == std::string_view::npos) return std::nullopt;
  std::string_view name = util::trim(line.substr(0, open));
  if (const std::size_t inner = name.rfind('('); inner != std::string_view::npos) name = util::trim(name.substr(0, inner));
  return IosDevice{std::string(name), std::string(udid), "Connected", "", true};
}

}  // namespace

Result<std::vector<IosDevice>> parse_simctl_devices(std::string_view output) {
  auto parsed = json::parse(output);
  if (!parsed) return fail(fmt::format("Failed to parse simctl: {}", parsed.error()));
  std::vector<IosDevice> devices;
  const Json* runtimes = json::member(*parsed, "devices");
  // Valid JSON without a "devices" object counts as having no simulators, not as a failure.
  if (!runtimes || !runtimes->is_object()) return devices;
  for (const auto& [runtime, list] : runtimes->items()) {  // keys in byte order
    if (!list.is_array()) continue;
    for (const Json& element : list)
      devices.push_back({text_or_empty(element, "name"), text_or_empty(element, "udid"),
                         text_or_empty(element, "state"), runtime, false});
  }
  return devices;
}

std::vector<IosDevice> parse_xctrace_devices(std::string_view output) {
  std::vector<IosDevice> devices;
  bool in_devices = false;
  std::size_t at = 0;
  // `<=` lets a last line without a newline through. After a final newline it yields one more,
  // empty line, which is skipped.
  while (at <= output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = util::trim(output.substr(at, end - at));
    at = end + 1;
    if (line.starts_with("== Devices ==")) {
      in_devices = true;
      continue;
    }
    // Any other section ("== Devices Offline ==", "== Simulators ==") ends it.
    if (line.starts_with("==") && line.ends_with("==") && line.size() >= 4) {
      if (in_devices) break;
      continue;
    }
    if (!in_devices || line.empty()) continue;
    if (auto device = device_line(line)) devices.push_back(std::move(*device));
  }
  return devices;
}

Result<IosDevice> default_simulator(const std::vector<IosDevice>& simulators) {
  // With "iPad Pro", "iPhone 14" and "iPhone 15" the result is "iPhone 15": the iPad fails the
  // prefix test before "Pro" is looked for. An "iPhone 15 Pro" anywhere in the list would win over
  // both iPhones.
  const IosDevice* last_iphone = nullptr;
  for (const IosDevice& device : simulators) {
    if (!device.name.starts_with("iPhone")) continue;
    if (device.name.find("Pro") != std::string::npos) return device;
    last_iphone = &device;
  }
  if (last_iphone) return *last_iphone;
  if (simulators.empty()) return fail("No iOS simulators found");
  return simulators.front();
}

Result<std::vector<IosDevice>> list_simulators() {
  auto run = run_xcrun({"simctl", "list", "devices", "--json"}, Stream::out);
  if (!run) return fail(fmt::format("Failed to run xcrun simctl: {}", run.error()));
  if (!run->status.success()) return fail("xcrun simctl failed. Xcode may not be installed.");
  return parse_simctl_devices(run->output);
}

std::vector<IosDevice> list_all_devices() {
  // A failed listing becomes an empty one, so connected devices can still be found when simctl
  // fails, and the reason is dropped.
  auto devices = list_simulators().value_or(std::vector<IosDevice>{});
  auto run = run_xcrun({"xctrace", "list", "devices"}, Stream::out);
  if (run && run->status.success()) {
    auto real = parse_xctrace_devices(run->output);
    devices.insert(devices.end(), std::make_move_iterator(real.begin()), std::make_move_iterator(real.end()));
  }
  return devices;
}

Result<IosDevice> select_device(const std::optional<std::string>& name, const std::optional<std::string>& udid) {
  // The UDID takes precedence: when both are given the name is not consulted, even if the UDID is
  // not found.
  if (udid) {
    for (IosDevice& device : list_all_devices())
      if (device.udid == *udid) return std::move(device);
    return fail(fmt::format("Device with UDID '{}' not found", *udid));
  }
  if (name) {
    const std::string wanted = validation::lower_case(*name);
    // "15 pro" fits both "iPhone 15 Pro" and "iPhone 15 Pro Max"; whichever is listed first is
    // taken. Moving it out is fine because the list is a temporary that ends with the loop.
    for (IosDevice& device : list_all_devices())
      if (validation::lower_case(device.name).find(wanted) != std::string::npos) return std::move(device);
    return fail(fmt::format("Device '{}' not found", *name));
  }
  auto simulators = list_simulators();
  if (!simulators) return fail(std::move(simulators.error()));
  return default_simulator(*simulators);
}

Result<void> boot_simulator(const std::string& udid) {
  auto run = run_xcrun({"simctl", "boot", udid}, Stream::err);
  if (!run) return fail(fmt::format("Failed to boot simulator: {}", run.error()));
  // simctl exits with an error for a simulator that is already running, so that case is told apart
  // by its message, which is why standard error is the stream read here.
  if (run->status.success() || run->output.find("current state: Booted") != std::string::npos) return {};
  return fail(fmt::format("Failed to boot simulator {}: {}", udid, run->output));
}

Json to_device_json(const std::vector<IosDevice>& devices) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const IosDevice& device : devices)
    list.push_back({{"isReal", device.is_real},
                    {"name", device.name},
                    {"runtime", device.runtime},
                    {"state", device.state},
                    {"udid", device.udid}});
  return Json{{"devices", std::move(list)}};
}

}  // namespace corvane::webdriver
