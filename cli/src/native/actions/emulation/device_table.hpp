#pragma once
// The built-in phones and tablets of the `device` command.

#include <string_view>

namespace corvane::actions {

struct DeviceMetrics {
  int width;
  int height;
  double device_scale_factor;
  std::string_view user_agent;
};

// The device of a lower-cased name ("iphone 15", "iphone15" ...), compared
// exactly; null when there is none. Every device is mobile.
const DeviceMetrics* find_device(std::string_view lowered_name);

// The fixed list the unknown-device message names.
inline constexpr std::string_view kSupportedDevices =
    "iPhone 15, iPhone 16, iPhone 16 Pro, iPhone 17, iPad, iPad Pro, Pixel 9, Galaxy S25";

}  // namespace corvane::actions
