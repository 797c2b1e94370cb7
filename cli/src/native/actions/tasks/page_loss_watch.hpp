#pragma once
// The browser's reports that a page closed or that its renderer went, read
// by one standing task per connection. A page command watches its page
// through it: the report cancels the command's operations, so no command
// subscribes, spawns a reader or races one of its own.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/task.hpp"

namespace corvane::actions {

// How a page went: closed, or its renderer gone with `status` ("crashed",
// "killed", "oom" ...).
struct PageLoss {
  bool closed = false;
  std::string status;
};

class PageLossWatch {
  struct Watched;
  struct Shared;

 public:
  // One command's watch of its page, from `watch` until it drops.
  class Watching {
   public:
    Watching(Watching&&) noexcept = default;
    Watching& operator=(Watching&&) = delete;
    ~Watching();

    // Cancelled when the page goes; bind the command's operations to it.
    boost::asio::cancellation_slot slot();
    // Cancels the command's operations as the page's loss does.
    void cancel(boost::asio::cancellation_type type);
    // The loss reported so far.
    const std::optional<PageLoss>& loss() const;
    // The loss, waiting up to `limit` for its report when none came yet.
    boost::asio::awaitable<std::optional<PageLoss>> loss_within(std::chrono::steady_clock::duration limit);

   private:
    friend class PageLossWatch;
    Watching(std::shared_ptr<Shared> shared, std::shared_ptr<Watched> watched)
        : shared_(std::move(shared)), watched_(std::move(watched)) {}
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Watched> watched_;
  };

  // Reads the reports of `client` on a task of `executor` until the
  // connection ends or the watch drops.
  PageLossWatch(cdp::CdpClient& client, const boost::asio::any_io_executor& executor);

  // Whether it still reads the reports of `client`.
  bool reads(const cdp::CdpClient& client) const;
  // Watches `target_id` for the command that runs on `executor` (one
  // command at a time: the engine runs one).
  Watching watch(std::string target_id, boost::asio::any_io_executor executor);

 private:
  const cdp::CdpClient* client_;
  std::shared_ptr<Shared> shared_;
  runtime::TaskHandle reader_;
};

}  // namespace corvane::actions
