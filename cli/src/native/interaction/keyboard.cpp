#include "cli/src/native/interaction/keyboard.hpp"

#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unicode/utf8.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/interaction/keys.hpp"

namespace corvane::interaction {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

awaitable<Result<void>> send_key_event(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session,
                                       cdp::DispatchKeyEventParams params) {
  auto op = client->send_command_typed<json::Json>("Input.dispatchKeyEvent", std::move(params), session);
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

// keyDown with the text (when there is one), then keyUp without it.
awaitable<Result<void>> press(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session,
                              const KeyInfo& info, std::optional<std::string> text,
                              std::optional<std::int32_t> modifiers) {
  cdp::DispatchKeyEventParams down{"keyDown", info.key, info.code, text, text, info.windows_virtual_key_code,
                                   info.windows_virtual_key_code, modifiers};
  auto pressing = send_key_event(client, session, std::move(down));
  if (auto pressed = co_await std::move(pressing); !pressed) co_return pressed;
  cdp::DispatchKeyEventParams up{"keyUp", info.key, info.code, std::nullopt, std::nullopt,
                                 info.windows_virtual_key_code, info.windows_virtual_key_code, modifiers};
  auto releasing = send_key_event(client, session, std::move(up));
  co_return co_await std::move(releasing);
}

awaitable<void> pause(std::uint64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

awaitable<Result<void>> press_key_with_modifiers(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                 std::string key, std::optional<std::int32_t> modifiers) {
  const KeyInfo info = named_key_info(key);
  const bool shortcut = modifiers && (*modifiers & (kControl | kMeta)) != 0;
  std::optional<std::string> text = shortcut ? std::nullopt : key_text(info.key);
  auto pressing = press(client, session_id, info, std::move(text), modifiers);
  co_return co_await std::move(pressing);
}

awaitable<Result<void>> type_text_into_active_context(std::shared_ptr<cdp::CdpClient> client,
                                                      std::string session_id, std::string text,
                                                      std::optional<std::uint64_t> delay_ms) {
  const std::uint64_t delay = delay_ms.value_or(0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = std::int32_t(text.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      const KeyInfo info = char_to_key_info(char32_t(c));
      auto pressing = press(client, session_id, info, key_text(info.key), std::nullopt);
      if (auto pressed = co_await std::move(pressing); !pressed) co_return pressed;
    } else {
      // An ill-formed sequence goes as it stands; the browser judges it.
      cdp::InsertTextParams params{text.substr(std::size_t(start), std::size_t(at - start))};
      auto op = client->send_command_typed<json::Json>("Input.insertText", std::move(params), session_id);
      if (auto sent = co_await std::move(op); !sent) co_return fail(std::move(sent.error()));
    }
    if (delay > 0) co_await pause(delay);
  }
  co_return Result<void>{};
}

}  // namespace corvane::interaction
