#pragma once
// One-shot channel: one value from one sender to one receiver. Used for reply
// slots parked in a pending table.
//
//   auto [tx, rx] = OneShot<Reply>::create();
//   pending.emplace(id, std::move(tx));        // later: pending[id].send(reply)
//   std::optional<Reply> reply = co_await rx.receive();   // nullopt: closed

#include "cli/src/runtime/waiter.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace corvane::runtime {

template <class T>
class OneShot {
  struct State final : detail::Parking<std::optional<T>> {
    using W = detail::Waiter<std::optional<T>>;
    std::optional<T> value;
    bool sent = false;
    bool sender_alive = true;
    bool receiver_alive = true;
    detail::WaitList<std::optional<T>> waiters;

    ~State() override { close_waiters(); }
    void close_waiters() {
      while (auto w = waiters.pop_front()) this->deliver(std::move(w), std::optional<T>{});
    }
    void withdraw(W& w) override { waiters.erase(w); }
    // A cancelled receive that had been handed the value: keep it for the next.
    void reclaim(W&, std::optional<T>&& v) override {
      if (v) value = std::move(v);
    }
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { drop(); }

    // Hands the value over; false when the receiver is gone or a value was
    // already sent (the value is then dropped).
    bool send(T value) {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->sent || !state_->receiver_alive) return false;
        state_->sent = true;
        if (auto w = state_->waiters.pop_front()) {
          state_->deliver(std::move(w), std::optional<T>(std::move(value)));
        } else {
          state_->value.emplace(std::move(value));
        }
      }
      return true;
    }
    // The receiver is gone (or this sender is empty).
    bool is_closed() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return !state_->receiver_alive;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void drop() {
      if (!state_) return;
      auto state = std::move(state_);
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->sent) state->close_waiters();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { drop(); }

    // The value, or nullopt when the sender was dropped without sending (or
    // the value was already received). Throws operation_aborted when
    // cancelled; the sender is unaffected and a later receive gets the value.
    boost::asio::awaitable<std::optional<T>> receive() {
      if (!state_) co_return std::nullopt;
      {
        std::lock_guard lock(state_->mutex);
        if (auto now = ready(*state_)) co_return std::move(*now);
      }
      co_return co_await detail::park<std::optional<T>>(
          state_, [](State& s) { return ready(s); },
          [](State& s, auto w) { s.waiters.push_back(std::move(w)); });
    }
    // Non-blocking: the value if it has arrived.
    std::optional<T> try_receive() {
      if (!state_) return std::nullopt;
      std::lock_guard lock(state_->mutex);
      auto v = std::move(state_->value);
      state_->value.reset();
      return v;
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // Under the lock: the outcome at once, if there is one.
    static std::optional<std::optional<T>> ready(State& s) {
      if (s.value) {
        std::optional<T> v = std::move(s.value);
        s.value.reset();
        return v;
      }
      if (s.sent || !s.sender_alive) return std::optional<T>{};
      return std::nullopt;
    }
    void drop() {
      if (!state_) return;
      auto state = std::move(state_);
      std::optional<T> unread;  // destroyed after unlocking
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      unread = std::move(state->value);
      state->value.reset();
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace corvane::runtime
