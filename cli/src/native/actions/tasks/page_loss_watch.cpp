#include "cli/src/native/actions/tasks/page_loss_watch.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/src/util/json.hpp"

namespace corvane::actions {

namespace asio = boost::asio;

// One command's page and what became of it; touched on the command's
// executor only.
struct PageLossWatch::Watched {
  std::string target_id;
  asio::any_io_executor executor;
  asio::cancellation_signal cancel;
  std::optional<PageLoss> loss;
  asio::steady_timer* report_wait = nullptr;  // a wait of loss_within

  // The first report wins.
  void report(PageLoss reported) {
    if (loss) return;
    loss = std::move(reported);
    cancel.emit(asio::cancellation_type::all);
    if (report_wait) report_wait->cancel();
  }
};

// The command being watched, between the reader's task and the command's.
struct PageLossWatch::Shared {
  std::mutex mutex;
  std::shared_ptr<Watched> current;

  std::shared_ptr<Watched> watched_now() {
    std::lock_guard lock(mutex);
    return current;
  }
  void set(std::shared_ptr<Watched> watched) {
    std::lock_guard lock(mutex);
    current = std::move(watched);
  }

  // Reads the reports until the connection ends; each that names the
  // watched page goes to its command.
  static asio::awaitable<void> read(cdp::SessionEvents tap, std::shared_ptr<Shared> shared) {
    while (auto event = co_await tap.receive()) {
      const cdp::CdpEvent& reported = **event;
      const std::string* target = json::text_member(reported.params, "targetId");
      if (!target) continue;
      std::shared_ptr<Watched> watched = shared->watched_now();
      if (!watched || *target != watched->target_id) continue;
      PageLoss loss{true, {}};
      if (reported.method != "Target.targetDestroyed") {
        const std::string* status = json::text_member(reported.params, "status");
        loss = PageLoss{false, status ? *status : std::string("crashed")};
      }
      asio::dispatch(watched->executor,
                     [watched, loss = std::move(loss)]() mutable { watched->report(std::move(loss)); });
    }
  }
};

namespace {

// The browser's reports of a closed page and of a crash, which names the
// status.
std::vector<std::string> page_loss_methods() { return {"Target.targetDestroyed", "Target.targetCrashed"}; }

}  // namespace

PageLossWatch::PageLossWatch(cdp::CdpClient& client, const asio::any_io_executor& executor)
    : client_(&client),
      shared_(std::make_shared<Shared>()),
      reader_(runtime::spawn(executor, Shared::read(client.subscribe_methods(page_loss_methods()), shared_))) {}

bool PageLossWatch::reads(const cdp::CdpClient& client) const { return client_ == &client && !reader_.finished(); }

PageLossWatch::Watching PageLossWatch::watch(std::string target_id, asio::any_io_executor executor) {
  auto watched = std::make_shared<Watched>();
  watched->target_id = std::move(target_id);
  watched->executor = std::move(executor);
  shared_->set(watched);
  return Watching(shared_, std::move(watched));
}

PageLossWatch::Watching::~Watching() {
  if (shared_) shared_->set(nullptr);
}

asio::cancellation_slot PageLossWatch::Watching::slot() { return watched_->cancel.slot(); }

void PageLossWatch::Watching::cancel(asio::cancellation_type type) { watched_->cancel.emit(type); }

const std::optional<PageLoss>& PageLossWatch::Watching::loss() const { return watched_->loss; }

asio::awaitable<std::optional<PageLoss>> PageLossWatch::Watching::loss_within(std::chrono::steady_clock::duration limit) {
  if (!watched_->loss) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    watched_->report_wait = &timer;
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    watched_->report_wait = nullptr;
  }
  co_return watched_->loss;
}

}  // namespace corvane::actions
