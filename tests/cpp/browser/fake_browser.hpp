#pragma once
// A fake peer that plays a browser showing the given pages: "Target.getTargets"
// lists them, "Target.attachToTarget" gives session "S-<targetId>", and every
// other command gets an empty result unless the test's rule answers it first.
// Records each command's method and session in arrival order.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_cdp_peer.hpp"

namespace corvane::browser::test {

struct SentCommand {
  std::string method;
  std::string session;  // empty at the browser level
  nlohmann::json params;
};

class FakeBrowser {
 public:
  // Frames to answer with; nothing: the default answer.
  using Rule = std::function<std::optional<std::vector<std::string>>(const nlohmann::json& command)>;

  explicit FakeBrowser(std::vector<std::string> target_ids) : targets_(std::move(target_ids)) {
    peer.on_command([this](const nlohmann::json& command, const std::string&) { return answer(command); });
  }

  void on_command(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }

  std::vector<SentCommand> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // "method@session" (or the method alone at the browser level) of each command.
  std::vector<std::string> sent_methods() const {
    std::vector<std::string> out;
    for (const auto& c : sent()) out.push_back(c.session.empty() ? c.method : c.method + "@" + c.session);
    return out;
  }

  static std::string session_of(const std::string& target_id) { return "S-" + target_id; }

  testing::FakeCdpPeer peer;

 private:
  std::vector<std::string> answer(const nlohmann::json& command) {
    const auto id = command.value("id", std::uint64_t{0});
    const std::string method = command.value("method", "");
    Rule rule;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({method, command.value("sessionId", ""), command.value("params", nlohmann::json())});
      rule = rule_;
    }
    if (rule) {
      if (auto frames = rule(command)) return *frames;
    }
    if (method == "Target.getTargets") {
      nlohmann::json infos = nlohmann::json::array();
      for (const auto& t : targets_) {
        infos.push_back({{"targetId", t}, {"type", "page"}, {"title", "T " + t}, {"url", "https://" + t + ".test/"},
                         {"attached", false}});
      }
      return {testing::FakeCdpPeer::reply(id, {{"targetInfos", infos}})};
    }
    if (method == "Target.attachToTarget") {
      return {testing::FakeCdpPeer::reply(id, {{"sessionId", session_of(command["params"].value("targetId", ""))}})};
    }
    return {testing::FakeCdpPeer::reply(id)};
  }

  std::vector<std::string> targets_;
  mutable std::mutex mutex_;
  Rule rule_;
  std::vector<SentCommand> sent_;
};

}  // namespace corvane::browser::test
