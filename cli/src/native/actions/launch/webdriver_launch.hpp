#pragma once
// The WebDriver launches of the launch command: desktop Safari through
// safaridriver and Safari on iOS through Appium. A successful one puts its
// session in the engine state as the page backend, sets the WebDriver switch
// and the engine name "safari", writes the engine, provider and extensions
// side files and resets the pointer; a failed one leaves the state as it was.
// (`launch_webdriver_backend` of remote_browsers.hpp dispatches to them.)

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `port` (its low 16 bits, when not all zero) or a free loopback port;
// safaridriver there, given 500 ms and then up to 10 s more to listen (its
// exit ends the wait); a session {browserName: "safari"}. An earlier driver is
// stopped once the new session exists. Data {backend: "webdriver", launched,
// port, provider: "safari"}.
boost::asio::awaitable<Result<json::Json>> launch_safari(const json::Json& command, DaemonState& state);

// The device of `udid` or `deviceName` (else the default simulator), booted
// when it is a simulator that is not; the Appium server on its port (started
// when none answers); a Safari session on the device with `platformVersion`.
// Data {backend: "webdriver", device, launched, provider: "ios", udid}.
boost::asio::awaitable<Result<json::Json>> launch_ios(const json::Json& command, DaemonState& state);

// The port Appium is reached on: 4723, or CORVANE_APPIUM_PORT (tests).
std::uint16_t appium_port();

// "device_list": {devices: [...]} of the simulators and connected devices;
// without Xcode an empty list.
boost::asio::awaitable<Result<json::Json>> handle_device_list();

}  // namespace corvane::actions
