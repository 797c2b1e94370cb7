#pragma once
// browser-use: no create request; the connect endpoint takes the key itself.

#include "cli/src/native/providers/provider_connection.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::providers {

// The connect endpoint with BROWSER_USE_API_KEY as its `apiKey`; no session.
Result<ProviderConnection> connect_browser_use();

}  // namespace corvane::providers
