#pragma once
// The `pdf` command: the active page printed to a PDF file.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `printBackground` (true), `landscape` (false), `preferCSSPageSize`
// (false), `path` (written as given; else a new file "page-{ms}.pdf" in the
// private directory of pdf_output_dir). Data: {path}.
boost::asio::awaitable<Result<Json>> handle_pdf(DaemonState& state, const Json& command);

// ~/.corvane/tmp/pdfs, or <temp>/.corvane/tmp/pdfs without a home directory,
// each level created private and checked.
Result<std::filesystem::path> pdf_output_dir();

}  // namespace corvane::actions
