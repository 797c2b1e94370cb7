#include "cli/src/native/actions/emulation/device_table.hpp"

#include <array>
#include <utility>

namespace corvane::actions {

namespace {

constexpr std::string_view kIphone14 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 14_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/14.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view kIphone16 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/16.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view kIphone17 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view kIphone18 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view kIphone19 =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 19_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/19.0 Mobile/15E148 Safari/604.1";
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

constexpr DeviceSpec kIphone12Spec{390, 844, 3, kIphone14};
constexpr DeviceSpec kIphone14Spec{390, 844, 3, kIphone16};
constexpr DeviceSpec kIphone15Spec{393, 852, 3, kIphone17};
constexpr DeviceSpec kIphone16Spec{393, 852, 3, kIphone18};
constexpr DeviceSpec kIphone16ProSpec{402, 874, 3, kIphone18};
constexpr DeviceSpec kIphone17Spec{402, 874, 3, kIphone19};
constexpr DeviceSpec kIpadSpec{820, 1180, 2, kIpad};
constexpr DeviceSpec kIpadProSpec{1024, 1366, 2, kIpad};
constexpr DeviceSpec kPixel5Spec{393, 851, 2.75, kPixel5};
constexpr DeviceSpec kPixel7Spec{412, 915, 2.625, kPixel7};
constexpr DeviceSpec kPixel9Spec{412, 923, 2.625, kPixel9};
constexpr DeviceSpec kGalaxyS21Spec{360, 800, 3, kGalaxyS21};
constexpr DeviceSpec kGalaxyS25Spec{360, 800, 3, kGalaxyS25};

constexpr std::array<std::pair<std::string_view, const DeviceSpec*>, 25> kNames = {{
    {"iphone 12", &kIphone12Spec},     {"iphone12", &kIphone12Spec},
    {"iphone 14", &kIphone14Spec},     {"iphone14", &kIphone14Spec},
    {"iphone 15", &kIphone15Spec},     {"iphone15", &kIphone15Spec},
    {"iphone 16", &kIphone16Spec},     {"iphone16", &kIphone16Spec},
    {"iphone 16 pro", &kIphone16ProSpec}, {"iphone16pro", &kIphone16ProSpec},
    {"iphone 17", &kIphone17Spec},     {"iphone17", &kIphone17Spec},
    {"ipad", &kIpadSpec},              {"ipad air", &kIpadSpec},
    {"ipad pro", &kIpadProSpec},
    {"pixel 5", &kPixel5Spec},         {"pixel5", &kPixel5Spec},
    {"pixel 7", &kPixel7Spec},         {"pixel7", &kPixel7Spec},
    {"pixel 9", &kPixel9Spec},         {"pixel9", &kPixel9Spec},
    {"galaxy s21", &kGalaxyS21Spec},   {"galaxys21", &kGalaxyS21Spec},
    {"galaxy s25", &kGalaxyS25Spec},   {"galaxys25", &kGalaxyS25Spec},
}};

}  // namespace

const DeviceSpec* find_device(std::string_view lowered_name) {
  for (const auto& [name, spec] : kNames)
    if (name == lowered_name) return spec;
  return nullptr;
}

}  // namespace corvane::actions
