/*
 * Changes form controls, mostly by running a page function on the resolved element. Checking and
 * unchecking share set_checked, which reads the state, clicks with the pointer, reads again and
 * falls back to a scripted click. Selecting options reads its failures from the value the page
 * function returns, while clearing and setting a value rely on the page exception being reported.
 * Uploading checks the files locally, then exchanges the element's object id for a backend node id
 * and hands the browser absolute paths.
 */
#include "cli/src/native/interaction/forms.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/page_call.hpp"
#include "cli/src/native/interaction/click_checkbox.js.hpp"
#include "cli/src/native/interaction/element_call.hpp"
#include "cli/src/native/interaction/select_option.js.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;
using json::Json;

namespace {

// Existing ranges are removed before the new one is added, because addRange does nothing while the
// selection already holds a range.
constexpr std::string_view kSelectAll =
    "function() { this.focus(); if (typeof this.select === 'function') { this.select(); return; }"
    " const range = document.createRange(); range.selectNodeContents(this);"
    " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range); }";

// Assigning value from script fires no events, so input and change are dispatched by hand for the
// page's listeners to notice.
constexpr std::string_view kClear =
    "function() { this.focus(); this.value = '';"
    " this.dispatchEvent(new Event('input', { bubbles: true }));"
    " this.dispatchEvent(new Event('change', { bubbles: true })); }";

// Brings the element to the wanted state: no click when it is there, else a
// click, and the fallback click when the state did not follow.
awaitable<Result<std::optional<ClickOutcome>>> set_checked(std::shared_ptr<cdp::CdpClient> client,
                                                           std::string page_session_id,
                                                           const snapshot::RefMap& ref_map, std::string target,
                                                           const element::IframeSessions& iframe_sessions,
                                                           bool wanted) {
  // The session id and target are passed as copies here and in the click, because the later steps
  // look the element up again.
  auto reading = element::is_element_checked(client, ref_map, page_session_id, iframe_sessions, target);
  auto before = co_await std::move(reading);
  if (!before) co_return fail(std::move(before.error()));
  // The empty optional tells the caller that nothing was clicked, as opposed to a click that had
  // an outcome.
  if (*before == wanted) co_return std::optional<ClickOutcome>();
  auto clicking = click(client, page_session_id, ref_map, target, "left", 1, iframe_sessions);
  auto outcome = co_await std::move(clicking);
  if (!outcome) co_return fail(std::move(outcome.error()));
  // This has to come before the second reading, which would wait on a page that the dialog is
  // blocking.
  if (outcome->dialog_opened) co_return std::optional<ClickOutcome>(std::move(*outcome));
  auto rereading = element::is_element_checked(client, ref_map, page_session_id, iframe_sessions, target);
  auto after = co_await std::move(rereading);
  if (!after) co_return fail(std::move(after.error()));
  // For example, with wanted true, a reading of false before and false after the click leads to
  // the fallback, while true after it does not. The state is not read a third time, so success
  // here means that the fallback was sent, not that the state changed.
  if (*after != wanted) {
    auto falling_back = js_click_checkbox(client, std::move(page_session_id), ref_map, std::move(target),
                                          iframe_sessions);
    if (auto clicked = co_await std::move(falling_back); !clicked) co_return fail(std::move(clicked.error()));
  }
  // The outcome is that of the pointer click, even when the fallback click ran after it.
  co_return std::optional<ClickOutcome>(std::move(*outcome));
}

// Each file is a readable regular file or folder (a directory input takes
// the folder's files): the browser gives the page an empty file for a name
// it cannot read, without an error.
Result<void> check_upload_files(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    struct stat st {};
    // c_str() would end at an embedded NUL, so the checks below would examine a different, shorter
    // name than the one given.
    if (file.find('\0') != std::string::npos) return fail(fmt::format("File not found: {}", file));
    // stat follows symbolic links, so a link is judged by what it points to.
    if (::stat(file.c_str(), &st) != 0) {
      // A missing name or a path that runs through a non-folder reads as not found; other errors,
      // such as a folder that may not be searched, keep the system's reason.
      if (errno == ENOENT || errno == ENOTDIR) return fail(fmt::format("File not found: {}", file));
      return fail(fmt::format("Cannot upload {}: {}", file, std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(fmt::format("Not a file or folder: {}", file));
    if (::access(file.c_str(), R_OK) != 0) return fail(fmt::format("Cannot upload {}: {}", file, std::strerror(errno)));
  }
  return {};
}

}  // namespace

awaitable<Result<std::optional<ClickOutcome>>> check(std::shared_ptr<cdp::CdpClient> client,
                                                     std::string page_session_id, const snapshot::RefMap& ref_map,
                                                     std::string target,
                                                     const element::IframeSessions& iframe_sessions) {
  auto setting = set_checked(std::move(client), std::move(page_session_id), ref_map, std::move(target),
                             iframe_sessions, true);
  co_return co_await std::move(setting);
}

awaitable<Result<std::optional<ClickOutcome>>> uncheck(std::shared_ptr<cdp::CdpClient> client,
                                                       std::string page_session_id, const snapshot::RefMap& ref_map,
                                                       std::string target,
                                                       const element::IframeSessions& iframe_sessions) {
  auto setting = set_checked(std::move(client), std::move(page_session_id), ref_map, std::move(target),
                             iframe_sessions, false);
  co_return co_await std::move(setting);
}

awaitable<Result<void>> js_click_checkbox(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                          const snapshot::RefMap& ref_map, std::string target,
                                          const element::IframeSessions& iframe_sessions) {
  // An exception is ignored, so set_checked gets a failure from here only when resolution or the
  // protocol failed.
  auto running = run_on_element(client, std::move(page_session_id), std::move(target), ref_map, iframe_sessions,
                        std::string(page_js::click_checkbox), Thrown::ignored);
  co_return co_await std::move(running);
}

awaitable<Result<void>> select_option(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                      std::string target, const snapshot::RefMap& ref_map,
                                      const element::IframeSessions& iframe_sessions,
                                      std::vector<std::string> values) {
  // The target is copied, not moved, because the message for an element that is no select names it
  // further down.
  auto resolving = element::resolve_element_object_id(client, ref_map, std::move(page_session_id), iframe_sessions, target);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  // The values travel as one array argument instead of being written into the function's source,
  // so they need no escaping.
  auto calling = element::call_function_on(client, std::move(*object), std::string(page_js::select_option),
                                           {Json(std::move(values))});
  auto reply = co_await std::move(calling);
  if (!reply) co_return fail(std::move(reply.error()));
  const auto& value = reply->result.value;
  // The page function reports its own failures in the object it returns, as an error text or a
  // notSelect flag. A reply without an object carries neither and counts as success.
  if (!value || !value->is_object()) co_return Result<void>{};
  if (const std::string* error = json::text_member(*value, "error")) co_return fail(*error);
  if (value->value("notSelect", false)) co_return fail(fmt::format("Element is not a <select>: {}", target));
  co_return Result<void>{};
}

awaitable<Result<void>> select_all(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                   std::string target, const snapshot::RefMap& ref_map,
                                   const element::IframeSessions& iframe_sessions) {
  // Selecting is best effort on the page's side: an exception in the function is not reported.
  auto running = run_on_element(client, std::move(page_session_id), std::move(target), ref_map, iframe_sessions,
                        std::string(kSelectAll), Thrown::ignored);
  co_return co_await std::move(running);
}

awaitable<Result<void>> clear_value(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                    std::string target, const snapshot::RefMap& ref_map,
                                    const element::IframeSessions& iframe_sessions) {
  auto running = run_on_element(client, std::move(page_session_id), std::move(target), ref_map, iframe_sessions,
                        std::string(kClear), Thrown::fails);
  co_return co_await std::move(running);
}

awaitable<Result<void>> set_value(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                  std::string target, std::string value, const snapshot::RefMap& ref_map,
                                  const element::IframeSessions& iframe_sessions) {
  // The value goes in as a JSON string literal, so quotes and line breaks in it cannot end the
  // statement: a"b becomes this.value = "a\"b". The doubled braces are fmt escapes and reach the
  // page as single ones.
  std::string function = fmt::format(
      "function() {{ this.value = {}; this.dispatchEvent(new Event('input', {{bubbles: true}}));"
      " this.dispatchEvent(new Event('change', {{bubbles: true}})); }}",
      json::dump(Json(std::move(value))));
  auto running = run_on_element(client, std::move(page_session_id), std::move(target), ref_map, iframe_sessions,
                        std::move(function), Thrown::fails);
  co_return co_await std::move(running);
}

awaitable<Result<void>> upload_files(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                     std::string target, std::vector<std::string> files,
                                     const snapshot::RefMap& ref_map,
                                     const element::IframeSessions& iframe_sessions) {
  // Checking comes first, so a bad name fails before the element is even looked up and leaves the
  // input's present files alone.
  if (auto checked = check_upload_files(files); !checked) co_return fail(std::move(checked.error()));
  auto resolving = element::resolve_element_object_id(client, ref_map, std::move(page_session_id), iframe_sessions,
                                                      std::move(target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  // The object id is valid only in the session that resolved it, so this command and the one that
  // sets the files both go to object->session_id.
  auto describing = client->send_command("DOM.describeNode", Json{{"objectId", object->object_id}},
                                         object->session_id);
  auto described = co_await std::move(describing);
  if (!described) co_return fail(std::move(described.error()));
  // at() throws on a missing path, so contains() is asked first. The pointer refers into
  // described, which must outlive the building of the parameters.
  const Json::json_pointer at("/node/backendNodeId");
  const Json* backend = described->contains(at) ? &described->at(at) : nullptr;
  // is_number_integer() is also true for unsigned numbers, and one above the signed maximum would
  // change its value in the conversion to int64 below. So 9223372036854775807 is accepted and
  // 9223372036854775808 is refused.
  const bool usable = backend && (backend->is_number_integer() &&
                                  (!backend->is_number_unsigned() ||
                                   backend->get<std::uint64_t>() <=
                                       std::uint64_t(std::numeric_limits<std::int64_t>::max())));
  if (!usable) co_return fail("Could not get backendNodeId for file input");
  // The browser runs in a folder of its own: a relative name is this process's.
  Json absolute = Json::array();
  // absolute() prefixes the working directory without following links: a.txt in /work becomes
  // /work/a.txt. An empty list stays an empty array and is still sent.
  for (const auto& file : files) {
    std::error_code error;
    auto path = std::filesystem::absolute(file, error);
    if (error) co_return fail(fmt::format("Cannot upload {}: {}", file, error.message()));
    absolute.push_back(path.string());
  }
  Json params{{"files", std::move(absolute)}, {"backendNodeId", backend->get<std::int64_t>()}};
  auto setting = client->send_command("DOM.setFileInputFiles", std::move(params), object->session_id);
  if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  co_return Result<void>{};
}

}  // namespace corvane::interaction
