#pragma once
// A stream server with no task running, and a subscriber of its client feed
// that reads back what a dashboard client would be sent.

#include <memory>
#include <string_view>
#include <vector>

#include "cli/src/native/stream/stream_server.hpp"

namespace corvane::testing {

class StreamFeed {
 public:
  StreamFeed()
      : server(std::make_shared<stream::StreamServer>("test", std::make_shared<stream::IdleActivity>(),
                                                      stream::ScreencastConfig{})),
        receiver_(server->parts().feed->subscribe()) {}

  // Every message sent so far, in order.
  const std::vector<json::Json>& messages() {
    while (auto message = receiver_.try_receive()) seen_.push_back(json::Json::parse(**message));
    return seen_;
  }
  // Forgets what was sent so far.
  void clear() {
    messages();
    seen_.clear();
  }
  // The messages of one `type`.
  std::vector<json::Json> of(std::string_view type) {
    std::vector<json::Json> found;
    for (const auto& message : messages())
      if (message.value("type", "") == type) found.push_back(message);
    return found;
  }

  std::shared_ptr<stream::StreamServer> server;

 private:
  stream::Feed::Receiver receiver_;
  std::vector<json::Json> seen_;
};

}  // namespace corvane::testing
