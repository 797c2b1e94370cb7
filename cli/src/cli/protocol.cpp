#include "cli/src/cli/protocol.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace corvane::cli {

std::uint64_t ExchangeLimits::answer_deadline_ms(std::size_t bytes) const {
  const std::uint64_t mib = (static_cast<std::uint64_t>(bytes) + (1u << 20) - 1) >> 20;
  return answer_ms + mib * answer_ms_per_mib;
}

ExchangeLimits parse_exchange_limits(std::string_view text) {
  ExchangeLimits limits;
  std::uint64_t ExchangeLimits::*const fields[] = {&ExchangeLimits::request_ms, &ExchangeLimits::answer_ms,
                                                   &ExchangeLimits::answer_ms_per_mib,
                                                   &ExchangeLimits::heartbeat_ms, &ExchangeLimits::silence_ms};
  constexpr std::string_view names[] = {"request_ms", "answer_ms", "answer_ms_per_mib", "heartbeat_ms",
                                        "silence_ms"};
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = item.substr(0, equals), digits = item.substr(equals + 1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) continue;
    for (std::size_t i = 0; i < std::size(names); ++i)
      if (name == names[i]) limits.*fields[i] = value;
  }
  return limits;
}

ExchangeLimits exchange_limits() {
  const char* text = std::getenv(std::string(kLimitsVariable).c_str());
  return parse_exchange_limits(text ? text : "");
}

}  // namespace corvane::cli
