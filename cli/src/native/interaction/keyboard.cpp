/*
 * Turns key presses and text into input commands and reports whether a dialog interrupted them. A
 * single press sends keyDown and keyUp in turn, each raced against dialogs. Typing walks the text
 * by code point: tab and line breaks become key presses, everything else becomes inserted text,
 * gathered in a batch that is flushed in order. When a dialog interrupts a keyDown, the unsent
 * keyUp is handed back as a PendingRelease for the caller to deliver, since the key would
 * otherwise stay down.
 */
#include "cli/src/native/interaction/keyboard.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unicode/utf8.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/interaction/dialog_race.hpp"
#include "cli/src/native/interaction/keys.hpp"

namespace corvane::interaction {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Messages of a typing written before their answers are awaited.
constexpr std::size_t kTypingWindow = 128;

// The text and the virtual key code each fill two parameters with the same value. A keyUp passes
// no text, so that only the keyDown types.
InputEvent key_event(std::string type, const KeyInfo& info, std::optional<std::string> text,
                     std::optional<std::int32_t> modifiers) {
  cdp::DispatchKeyEventParams params{std::move(type), info.key, info.code, text, text,
                                     info.windows_virtual_key_code, info.windows_virtual_key_code, modifiers};
  return InputEvent{"Input.dispatchKeyEvent", json::to_json(params)};
}

// keyDown with the text (when there is one), then keyUp without it.
awaitable<Result<InputOutcome>> press(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session,
                                    const KeyInfo& info, std::optional<std::string> text,
                                    std::optional<std::int32_t> modifiers, const std::vector<std::string>& watched) {
  auto down = key_event("keyDown", info, std::move(text), modifiers);
  auto up = key_event("keyUp", info, std::nullopt, modifiers);
  auto pressing = send_or_dialog(client, session, std::move(down), watched);
  auto pressed = co_await std::move(pressing);
  if (!pressed) co_return fail(std::move(pressed.error()));
  // The dialog came while the keyDown was waiting, so the keyUp has not been sent and is returned
  // as owed.
  if (*pressed) co_return InputOutcome{true, PendingRelease{session, {}, 0, 0, std::move(up)}};
  auto releasing = send_or_dialog(client, session, std::move(up), watched);
  auto released = co_await std::move(releasing);
  if (!released) co_return fail(std::move(released.error()));
  // A dialog at this point came after the keyUp was sent, so it is reported with nothing left to
  // release.
  co_return InputOutcome{*released, std::nullopt};
}

awaitable<void> pause(std::uint64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  // The error code is taken here so that a cancelled timer ends the pause instead of throwing.
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

awaitable<Result<InputOutcome>> press_key_with_modifiers(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                       std::string key, std::optional<std::int32_t> modifiers,
                                                       std::vector<std::string> dialog_sessions) {
  const KeyInfo info = named_key_info(key);
  // With Control or Meta held the key is sent without text, so that it acts as a shortcut and
  // types no character. Other modifiers alone keep the text.
  const bool shortcut = modifiers && (*modifiers & (kControl | kMeta)) != 0;
  std::optional<std::string> text = shortcut ? std::nullopt : key_text(info.key);
  auto pressing = press(client, session_id, info, std::move(text), modifiers, dialog_sessions);
  co_return co_await std::move(pressing);
}

awaitable<Result<InputOutcome>> type_text_into_active_context(std::shared_ptr<cdp::CdpClient> client,
                                                            std::string session_id, std::string text,
                                                            std::optional<std::uint64_t> delay_ms,
                                                            std::vector<std::string> dialog_sessions) {
  const std::uint64_t delay = delay_ms.value_or(0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = std::int32_t(text.size());
  std::vector<InputEvent> batch;
  // U8_NEXT moves at past one whole sequence, and start remembers where it began: for a two-byte
  // character at the beginning, start is 0 and at becomes 2. Empty text skips the loop and returns
  // an outcome without a dialog.
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      // The keyDown goes alone, so a dialog during its wait is its own; its
      // keyUp goes once it is answered: while a dialog that the keyDown
      // opened shows, the browser would drop the keyUp.
      if (!batch.empty()) {
        // Text gathered so far has to go out before the key, or the order of typing would change.
        // The exchange leaves the batch empty for the keyUp that follows.
        auto sending = send_all_or_dialog(client, session_id, std::exchange(batch, {}), dialog_sessions);
        auto interrupted = co_await std::move(sending);
        if (!interrupted) co_return fail(std::move(interrupted.error()));
        // A dialog ends the typing here, and the rest of the text is not sent.
        if (*interrupted) co_return InputOutcome{true, std::nullopt};
      }
      const KeyInfo info = char_to_key_info(char32_t(c));
      auto pressing = send_or_dialog(client, session_id, key_event("keyDown", info, key_text(info.key), std::nullopt),
                                     dialog_sessions);
      auto pressed = co_await std::move(pressing);
      if (!pressed) co_return fail(std::move(pressed.error()));
      auto up = key_event("keyUp", info, std::nullopt, std::nullopt);
      if (*pressed) co_return InputOutcome{true, PendingRelease{session_id, {}, 0, 0, std::move(up)}};
      // The keyUp opens the next batch instead of being awaited alone. Typing a, a line break and
      // b without a delay sends a, then the keyDown, then the keyUp together with b.
      batch.push_back(std::move(up));
    } else {
      // An ill-formed sequence goes as it stands; the browser judges it.
      cdp::InsertTextParams params{text.substr(std::size_t(start), std::size_t(at - start))};
      batch.push_back(InputEvent{"Input.insertText", json::to_json(params)});
    }
    // A delay makes each step flush at once, a full window limits how many answers are
    // outstanding, and the end of the text flushes the rest. Without a delay, 300 ordinary
    // characters go out as 128, 128 and 44.
    if (delay > 0 || batch.size() >= kTypingWindow || at >= length) {
      auto sending = send_all_or_dialog(client, session_id, std::exchange(batch, {}), dialog_sessions);
      auto interrupted = co_await std::move(sending);
      if (!interrupted) co_return fail(std::move(interrupted.error()));
      if (*interrupted) co_return InputOutcome{true, std::nullopt};
    }
    // The pause follows each character, the last one included.
    if (delay > 0) co_await pause(delay);
  }
  co_return InputOutcome{};
}

}  // namespace corvane::interaction
