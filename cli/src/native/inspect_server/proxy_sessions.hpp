#pragma once
// The protocol sessions the inspect proxy attached for its frontends. The
// engine's event drain leaves their attach and detach events alone, so a
// frontend's session is never taken for a page of the engine's own.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::inspect_server {

class ProxySessions {
 public:
  using Key = std::uint64_t;

  // An attach to `target_id` is about to be sent.
  Key begin(std::string target_id);
  // Its reply named the session.
  void attached(Key key, std::string session_id);
  // The attach failed or was given up before a session was known.
  void forget(Key key);
  // The detach was sent; the entry stays until the drain has seen it end.
  void ended(Key key);

  // For the event drain: the attach event of one of the proxy's sessions
  // (by session id, or by target while that attach has no reply yet).
  bool owns_attach(std::string_view target_id, std::string_view session_id) const;
  // The detach event of one of them; an ended entry is then dropped.
  bool take_detach(std::string_view session_id);

 private:
  struct Entry {
    Key key;
    std::string target_id;
    std::optional<std::string> session_id;
    bool ended = false;
  };
  // Ended entries whose detach the drain never saw (the browser went first)
  // are dropped beyond this many.
  static constexpr std::size_t kEndedLimit = 64;

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  Key next_key_ = 0;
};
using SharedProxySessions = std::shared_ptr<ProxySessions>;

}  // namespace corvane::inspect_server
