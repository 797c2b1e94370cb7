#pragma once
// Latest-value channel: the sender replaces the value, receivers wait for a
// change and borrow the latest value (shared, never copied).

#include "cli/src/runtime/waiter.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace corvane::runtime {

template <class T>
class Watch {
  struct State final : detail::Parking<bool> {
    std::shared_ptr<const T> value;
    std::uint64_t version = 0;
    bool closed = false;
    detail::WaitList<bool> waiters;

    ~State() override { wake_all(); }
    void wake_all() {
      while (auto w = waiters.pop_front()) this->deliver(std::move(w), true);
    }
    void withdraw(detail::Waiter<bool>& w) override { waiters.erase(w); }
    void reclaim(detail::Waiter<bool>&, bool&&) override {}
  };

 public:
  using Value = std::shared_ptr<const T>;

  class Receiver {
    struct Node {
      std::shared_ptr<State> state;
      std::uint64_t seen = 0;  // guarded by the state's lock
    };

   public:
    Receiver() = default;
    Receiver(const Receiver& other) : node_(other.node_ ? copy(*other.node_) : nullptr) {}
    Receiver& operator=(const Receiver& other) {
      if (this != &other) node_ = other.node_ ? copy(*other.node_) : nullptr;
      return *this;
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // Waits until a value newer than the last one seen here exists and marks
    // it seen: true; false once the sender is closed with nothing unseen.
    // Throws operation_aborted when cancelled.
    boost::asio::awaitable<bool> changed() {
      auto node = node_;
      if (!node) co_return false;
      for (;;) {
        {
          std::lock_guard lock(node->state->mutex);
          if (node->seen != node->state->version) {
            node->seen = node->state->version;
            co_return true;
          }
          if (node->state->closed) co_return false;
        }
        co_await detail::park<bool>(
            node->state,
            [n = node.get()](State& s) -> std::optional<bool> {
              if (n->seen != s.version || s.closed) return true;
              return std::nullopt;
            },
            [](State& s, auto w) { s.waiters.push_back(std::move(w)); });
      }
    }

    // The latest value (does not mark it seen).
    Value borrow() const {
      if (!node_) return nullptr;
      std::lock_guard lock(node_->state->mutex);
      return node_->state->value;
    }
    // The latest value, marked seen.
    Value borrow_and_update() {
      if (!node_) return nullptr;
      std::lock_guard lock(node_->state->mutex);
      node_->seen = node_->state->version;
      return node_->state->value;
    }
    // A value newer than the last one seen is there.
    bool has_changed() const {
      if (!node_) return false;
      std::lock_guard lock(node_->state->mutex);
      return node_->seen != node_->state->version;
    }

   private:
    friend class Watch;
    explicit Receiver(std::shared_ptr<Node> node) : node_(std::move(node)) {}
    static std::shared_ptr<Node> copy(const Node& n) {
      std::lock_guard lock(n.state->mutex);
      return std::make_shared<Node>(Node{n.state, n.seen});
    }
    std::shared_ptr<Node> node_;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>()) {
    state_->value = std::make_shared<const T>(std::move(initial));
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { close(); }

  // Replaces the value and wakes every waiting receiver.
  void send(T value) {
    Value next = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(state_->mutex);
    std::swap(state_->value, next);  // the old value is released after unlocking
    ++state_->version;
    state_->wake_all();
  }

  Value borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value.
  Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    return Receiver(std::make_shared<typename Receiver::Node>(
        typename Receiver::Node{state_, state_->version}));
  }

  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->wake_all();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
