/*
 * Prints the active page through the browser, decodes the result and writes it to disk. The bytes
 * go to the path the command gives, or else to a new file in a private output directory. The
 * answer holds the path, not the document.
 */
#include "cli/src/native/actions/pdf/pdf_command.hpp"

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/util/base64.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
namespace fs = std::filesystem;

// The home directory is optional: without one, the same folders are made under the system's
// temporary directory.
Result<fs::path> pdf_output_dir() {
  auto home = connection::home_directory();
  return connection::ensure_private_dirs((home ? *home : connection::system_temp_dir()) / ".corvane", {"tmp", "pdfs"});
}

awaitable<Result<Json>> handle_pdf(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  Json params{{"printBackground", bool_key(command, "printBackground").value_or(true)},
              {"landscape", bool_key(command, "landscape").value_or(false)},
              {"preferCSSPageSize", bool_key(command, "preferCSSPageSize").value_or(false)}};
  auto printing = state.browser->client->send_command("Page.printToPDF", std::move(params), *session);
  auto printed = co_await std::move(printing);
  if (!printed) co_return fail(std::move(printed.error()));
  const std::string* data = json::text_member(*printed, "data");
  if (!data) co_return fail("No PDF data returned");

  // The protocol carries the file as base64 text inside JSON, so it is decoded before anything is
  // written.
  auto bytes = util::decode_base64(*data);
  if (!bytes) co_return fail(fmt::format("Failed to decode PDF: {}", bytes.error()));
  // With a given path the function ends in this branch, so the private directory is neither needed
  // nor created.
  if (const std::string* given = json::text_member(command, "path")) {
    if (auto written = connection::write_file(*given, *bytes); !written)
      co_return fail(fmt::format("Failed to save PDF: {}", written.error()));
    co_return Json{{"path", *given}};
  }
  auto dir = pdf_output_dir();
  if (!dir) co_return fail(fmt::format("Failed to save PDF: {}", dir.error()));
  // The name is built from the current time in milliseconds. The answer takes the path returned by
  // the write and does not rebuild it from that name.
  auto written = connection::write_new_file(*dir, fmt::format("page-{}", connection::unix_millis()), "pdf", *bytes);
  if (!written) co_return fail(fmt::format("Failed to save PDF: {}", written.error()));
  co_return Json{{"path", written->string()}};
}

}  // namespace corvane::actions
