#pragma once
// Async read-write lock with FIFO fairness: a waiting writer holds back the
// readers that arrive after it, so writers are never starved.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace corvane::runtime {

namespace detail { struct RwState; }

class AsyncRwLock {
 public:
  // Shared (read) or exclusive (write) ownership; released on destruction.
  template <bool Exclusive>
  class BasicGuard {
   public:
    BasicGuard() = default;
    BasicGuard(BasicGuard&&) noexcept = default;
    BasicGuard& operator=(BasicGuard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~BasicGuard() { unlock(); }

    bool owns_lock() const { return state_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock();

   private:
    friend class AsyncRwLock;
    explicit BasicGuard(std::shared_ptr<detail::RwState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::RwState> state_;
  };
  using ReadGuard = BasicGuard<false>;
  using WriteGuard = BasicGuard<true>;

  AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  ~AsyncRwLock();

  // Wait in arrival order; cancellation leaves the queue (and lets readers
  // behind a cancelled writer in) and throws operation_aborted.
  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  std::shared_ptr<detail::RwState> state_;
};

extern template class AsyncRwLock::BasicGuard<false>;
extern template class AsyncRwLock::BasicGuard<true>;

}  // namespace corvane::runtime
