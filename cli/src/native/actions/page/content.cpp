/*
 * Answers what the active page's address, title and HTML are, and changes that page by replacing
 * its document or moving its history. Address and title share one path that takes the first source
 * able to answer: the committed history entry while a navigation is pending, the browser's target
 * record while a dialog blocks scripts, else the page itself. That last read goes to the WebDriver
 * backend or to the browser through a pair of member pointers. Replacing the document and moving
 * history go through the browser.
 */
#include "cli/src/native/actions/page/content.hpp"

#include "cli/src/native/actions/navigation/document_follow.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/page/pushstate.js.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

using BrowserRead = awaitable<Result<std::string>> (browser::BrowserManager::*)();
using BackendRead = awaitable<Result<std::string>> (webdriver::BrowserBackend::*)();

// One text of the page through whichever backend the session has.
awaitable<Result<std::string>> read_text(DaemonState& state, BrowserRead on_browser, BackendRead on_backend) {
  // Tested before the browser, so a session on the WebDriver backend is answered even when
  // state.browser is not set.
  if (on_webdriver(state)) {
    auto reading = ((*state.webdriver_backend).*on_backend)();
    co_return co_await std::move(reading);
  }
  if (!state.browser) co_return fail("Browser not launched");
  auto reading = ((*state.browser).*on_browser)();
  co_return co_await std::move(reading);
}

// Whether a dialog holds the active page, whose scripts then cannot run.
bool dialog_blocks_active_page(DaemonState& state) {
  if (!state.browser || !state.pending_dialog) return false;
  const auto& dialog_session = state.pending_dialog->session_id;
  auto active = state.browser->active_session_id();
  // A dialog recorded without a session counts as blocking, because it may belong to this page and
  // a script read would then wait on it. When the dialog's session is known but the active one
  // cannot be read, the page is taken as not blocked.
  return !dialog_session || (active && *active == *dialog_session);
}

// The page's URL or title as the browser keeps it for the target.
awaitable<Result<std::string>> target_info_text(DaemonState& state, const char* key) {
  auto reading = active_target_info(state);
  auto info = co_await std::move(reading);
  if (!info) co_return fail(std::move(info.error()));
  co_return std::string_view(key) == "url" ? std::move(info->url) : std::move(info->title);
}

// `key` does two jobs: it names the member of the answer and chooses between address and title.
// The tests compare it with "url" and take any other key as the title, so a third kind of text
// needs its own branch here and in target_info_text.
awaitable<Result<Json>> answer_text(DaemonState& state, BrowserRead on_browser, BackendRead on_backend,
                                    const char* key) {
  if (pending_navigation(state)) {
    // Refused while the page takes its new document: the page's own read,
    // below, is answered by that document.
    auto asking = committed_history_entry(state);
    // Having no committed entry is not an error here: control falls through to the dialog check
    // and then to the page's own read.
    if (auto entry = co_await std::move(asking))
      co_return Json{{key, std::string_view(key) == "url" ? std::move(entry->url) : std::move(entry->title)}};
  }
  // Must come before read_text, whose script would not run while the dialog is open.
  if (dialog_blocks_active_page(state)) {
    auto asking = target_info_text(state, key);
    auto text = co_await std::move(asking);
    if (!text) co_return fail(std::move(text.error()));
    co_return Json{{key, std::move(*text)}};
  }
  auto reading = read_text(state, on_browser, on_backend);
  auto text = co_await std::move(reading);
  if (!text) co_return fail(std::move(text.error()));
  co_return Json{{key, std::move(*text)}};
}

}  // namespace

awaitable<Result<Json>> handle_url(DaemonState& state) {
  co_return co_await answer_text(state, &browser::BrowserManager::get_url, &webdriver::BrowserBackend::get_url, "url");
}

awaitable<Result<Json>> handle_title(DaemonState& state) {
  co_return co_await answer_text(state, &browser::BrowserManager::get_title, &webdriver::BrowserBackend::get_title,
                                 "title");
}

awaitable<Result<Json>> handle_content(DaemonState& state) {
  std::string html;
  if (on_webdriver(state)) {
    auto reading = state.webdriver_backend->get_content();
    auto source = co_await std::move(reading);
    if (!source) co_return fail(std::move(source.error()));
    html = std::move(*source);
  } else {
    if (!state.browser) co_return fail("Browser not launched");
    auto evaluating = state.browser->evaluate("document.documentElement.outerHTML");
    auto value = co_await std::move(evaluating);
    if (!value) co_return fail(std::move(value.error()));
    // A result that is not text leaves `html` empty, and the command still succeeds.
    if (value->is_string()) html = std::move(value->get_ref<std::string&>());  // megabytes: moved, never copied
  }
  // The address is a second request made after the HTML is in hand. If it fails, `origin` becomes
  // "" and the HTML is still returned.
  auto reading = read_text(state, &browser::BrowserManager::get_url, &webdriver::BrowserBackend::get_url);
  auto origin = co_await std::move(reading);
  co_return Json{{"html", std::move(html)}, {"origin", origin ? std::move(*origin) : std::string()}};
}

awaitable<Result<Json>> handle_setcontent(DaemonState& state, const Json& command) {
  // The uses of state.browser below have no check of their own and rely on this call having failed
  // when there is no browser.
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string* html = json::text_member(command, "html");
  if (!html) co_return fail("Missing 'html' parameter");
  // Page.setDocumentContent addresses a frame by id, so the root frame's id is looked up first.
  // `root`, `frame` and `frame_id` point into `tree`, which has to live until the parameters are
  // built.
  auto asking = state.browser->client->send_command_no_params("Page.getFrameTree", *session);
  auto tree = co_await std::move(asking);
  if (!tree) co_return fail(std::move(tree.error()));
  const Json* root = json::member(*tree, "frameTree");
  const Json* frame = root ? json::member(*root, "frame") : nullptr;
  const std::string* frame_id = frame ? json::text_member(*frame, "id") : nullptr;
  if (!frame_id) co_return fail("Could not determine frame ID");
  Json params{{"frameId", *frame_id}, {"html", *html}};
  auto setting = state.browser->client->send_command("Page.setDocumentContent", std::move(params), *session);
  if (auto set = co_await std::move(setting); !set) co_return fail(std::move(set.error()));
  co_return Json{{"set", true}};
}

awaitable<Result<Json>> handle_pushstate(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* address = json::text_member(command, "url");
  if (!address) co_return fail("Missing 'url' parameter");
  // The address becomes part of script source, so it goes through js_literal first; a raw quote or
  // line break in it would otherwise change the script.
  auto evaluating = state.browser->evaluate(splice(page_js::pushstate, "{{URL}}", js_literal(*address)));
  auto moved = co_await std::move(evaluating);
  if (!moved) co_return fail(std::move(moved.error()));
  co_return Json{{"url", moved->is_string() ? moved->get<std::string>() : std::string()}};
}

}  // namespace corvane::actions
