#pragma once
// Extra certificate authorities a launched browser trusts: DER certificates,
// sorted and de-duplicated, with a fingerprint over the whole set.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/result.hpp"

namespace corvane::ca_bundle {

struct CaBundle {
  std::vector<std::string> certificates;   // DER, ascending by bytes, no duplicates
  std::array<std::uint8_t, 32> fingerprint{};  // SHA-256 over (u64 big-endian length, bytes) each
};

// Reads PEM certificates (other PEM blocks skipped) or one DER certificate.
Result<CaBundle> load(const std::string& path);
// The certificate parses as X.509 and can serve as a trust anchor.
Result<void> validate(std::string_view der);
CaBundle bundle(std::vector<std::string> certificates);

}  // namespace corvane::ca_bundle

namespace corvane {
using ca_bundle::CaBundle;
}
