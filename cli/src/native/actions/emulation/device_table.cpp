/*
 * Maps a lower-cased device name to a screen size, a scale factor and a user agent. find_device
 * scans a constant table whose entries point at metrics constants, which in turn view the user
 * agent strings, so several spellings share one device. All of it has static storage, so a
 * returned pointer and its user agent view stay valid for the life of the program. A new device
 * needs its constants defined above the table that refers to them.
 */
#include "cli/src/native/actions/emulation/device_table.hpp"

#include <array>
#include <utility>

namespace corvane::actions {

namespace {

constexpr std::string_view kIphoneOs14 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 14_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/14.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view kIphoneOs16 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/16.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view kIphoneOs17 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Mobile/15E148 Safari/604.1";
// Shared by the iPhone 16 and 16 Pro metrics, so an edit changes both devices.
constexpr std::string_view kIphoneOs18 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view kIphoneOs19 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 19_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/19.0 Mobile/15E148 Safari/604.1";
// Unlike the iPhone strings this one has no "Mobile" token. Both iPad metrics use it.
constexpr std::string_view kIpad =
    "Mozilla/5.0 (iPad; CPU OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/604.1";
constexpr std::string_view kPixel5 =
    "Mozilla/5.0 (Linux; Android 11; Pixel 5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/90.0.4430.91 Mobile "
    "Safari/537.36";
constexpr std::string_view kPixel7 =
    "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile "
    "Safari/537.36";
constexpr std::string_view kPixel9 =
    "Mozilla/5.0 (Linux; Android 15; Pixel 9) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Mobile "
    "Safari/537.36";
constexpr std::string_view kGalaxyS21 =
    "Mozilla/5.0 (Linux; Android 11; SM-G991B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/90.0.4430.91 Mobile "
    "Safari/537.36";
constexpr std::string_view kGalaxyS25 =
    "Mozilla/5.0 (Linux; Android 15; SM-S931B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Mobile "
    "Safari/537.36";

// Width and height are in CSS pixels, portrait; 390 by 844 at scale 3 is 1170 by 2532 device
// pixels.
constexpr DeviceMetrics kIphone12Metrics{390, 844, 3, kIphoneOs14};
constexpr DeviceMetrics kIphone14Metrics{390, 844, 3, kIphoneOs16};
constexpr DeviceMetrics kIphone15Metrics{393, 852, 3, kIphoneOs17};
constexpr DeviceMetrics kIphone16Metrics{393, 852, 3, kIphoneOs18};
constexpr DeviceMetrics kIphone16ProMetrics{402, 874, 3, kIphoneOs18};
constexpr DeviceMetrics kIphone17Metrics{402, 874, 3, kIphoneOs19};
constexpr DeviceMetrics kIpadMetrics{820, 1180, 2, kIpad};
constexpr DeviceMetrics kIpadProMetrics{1024, 1366, 2, kIpad};
constexpr DeviceMetrics kPixel5Metrics{393, 851, 2.75, kPixel5};
constexpr DeviceMetrics kPixel7Metrics{412, 915, 2.625, kPixel7};
constexpr DeviceMetrics kPixel9Metrics{412, 923, 2.625, kPixel9};
constexpr DeviceMetrics kGalaxyS21Metrics{360, 800, 3, kGalaxyS21};
constexpr DeviceMetrics kGalaxyS25Metrics{360, 800, 3, kGalaxyS25};

// Keys must be lower case, as the lookup compares exactly. Keep the count equal to the entries:
// too many do not compile, too few leave pairs with an empty name and a null pointer. Only listed
// spellings work: "iphone16pro" is found, "ipadpro" is not.
constexpr std::array<std::pair<std::string_view, const DeviceMetrics*>, 25> kNames = {{
    {"iphone 12", &kIphone12Metrics},     {"iphone12", &kIphone12Metrics},
    {"iphone 14", &kIphone14Metrics},     {"iphone14", &kIphone14Metrics},
    {"iphone 15", &kIphone15Metrics},     {"iphone15", &kIphone15Metrics},
    {"iphone 16", &kIphone16Metrics},     {"iphone16", &kIphone16Metrics},
    {"iphone 16 pro", &kIphone16ProMetrics}, {"iphone16pro", &kIphone16ProMetrics},
    {"iphone 17", &kIphone17Metrics},     {"iphone17", &kIphone17Metrics},
    {"ipad", &kIpadMetrics},              {"ipad air", &kIpadMetrics},
    {"ipad pro", &kIpadProMetrics},
    {"pixel 5", &kPixel5Metrics},         {"pixel5", &kPixel5Metrics},
    {"pixel 7", &kPixel7Metrics},         {"pixel7", &kPixel7Metrics},
    {"pixel 9", &kPixel9Metrics},         {"pixel9", &kPixel9Metrics},
    {"galaxy s21", &kGalaxyS21Metrics},   {"galaxys21", &kGalaxyS21Metrics},
    {"galaxy s25", &kGalaxyS25Metrics},   {"galaxys25", &kGalaxyS25Metrics},
}};

}  // namespace

// Whole names are compared, so "iphone 16" does not match "iphone 16 pro" and the table's order
// does not matter.
const DeviceMetrics* find_device(std::string_view lowered_name) {
  for (const auto& [name, metrics] : kNames)
    if (name == lowered_name) return metrics;
  // handle_device turns this into its unknown-device message, whose list is a separate constant
  // that does not follow the table.
  return nullptr;
}

}  // namespace corvane::actions
