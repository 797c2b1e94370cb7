#pragma once
// The page scripts of the React commands, as evaluated in the page: the
// shared helpers (renderer pick, the listing kept from the operations stream)
// spliced in. Each reads the page's React DevTools global hook and yields
// JSON text.

#include <cstdint>
#include <string>

namespace corvane::react {

// The component tree: an array of {id, type, name, key, parent}, under the
// ids of the document's first listing.
std::string tree_script();

// One element's inspection: {text, source}.
std::string inspect_script(std::int64_t id);

// The render recorder, for the current document and every later one.
std::string renders_record_script();

// Ends the recording and reports it.
std::string renders_stop_script();

// The Suspense boundaries with their suspenders, owners and sources.
std::string suspense_script();

}  // namespace corvane::react
