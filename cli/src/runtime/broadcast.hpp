#pragma once
// Broadcast channel: every receiver sees every value sent after it subscribed.
//
// Values live once in a fixed ring of std::shared_ptr<const T> shared by all
// receivers (a slot is released as soon as every receiver has read it). send
// never waits: a receiver that falls more than `capacity` values behind is told
// on its next receive how many it missed, then continues with the oldest value
// still held. Receive ends with "closed" once the sender is closed or
// destroyed and the receiver has drained what is left.

#include "cli/src/runtime/waiter.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::runtime {

struct BroadcastError {
  enum class Kind { empty, lagged, closed };
  Kind kind;
  std::uint64_t missed = 0;  // values lost to lag

  bool empty() const { return kind == Kind::empty; }
  bool lagged() const { return kind == Kind::lagged; }
  bool closed() const { return kind == Kind::closed; }
};

template <class T>
class Broadcast {
  struct Slot {
    std::shared_ptr<const T> value;
    std::size_t unread = 0;  // receivers that still have to read it
  };

  struct State final : detail::Parking<bool> {
    std::vector<Slot> ring;
    std::uint64_t head = 0;  // sequence number of the next value
    std::size_t receivers = 0;
    bool closed = false;
    detail::WaitList<bool> waiters;

    explicit State(std::size_t capacity) : ring(capacity == 0 ? 1 : capacity) {}
    ~State() override { wake_all(); }

    std::uint64_t oldest() const { return head > ring.size() ? head - ring.size() : 0; }
    Slot& slot(std::uint64_t seq) { return ring[seq % ring.size()]; }
    void wake_all() {
      while (auto w = waiters.pop_front()) this->deliver(std::move(w), true);
    }
    void withdraw(detail::Waiter<bool>& w) override { waiters.erase(w); }
    void reclaim(detail::Waiter<bool>&, bool&&) override {}  // values stay in the ring
  };

 public:
  using Value = std::shared_ptr<const T>;
  using Received = std::expected<Value, BroadcastError>;

  class Receiver {
    struct Node {
      std::shared_ptr<State> state;
      std::uint64_t next;  // guarded by the state's lock

      ~Node() {
        std::vector<Value> released;  // destroyed after unlocking
        std::lock_guard lock(state->mutex);
        --state->receivers;
        for (std::uint64_t seq = std::max(next, state->oldest()); seq < state->head; ++seq) {
          Slot& s = state->slot(seq);
          if (--s.unread == 0) released.push_back(std::move(s.value));
        }
      }

      // Under the lock.
      Received take() {
        if (next < state->oldest()) {
          std::uint64_t missed = state->oldest() - next;
          next = state->oldest();
          return std::unexpected(BroadcastError{BroadcastError::Kind::lagged, missed});
        }
        if (next == state->head) {
          return std::unexpected(BroadcastError{
              state->closed ? BroadcastError::Kind::closed : BroadcastError::Kind::empty});
        }
        Slot& s = state->slot(next++);
        if (--s.unread == 0) return std::move(s.value);
        return s.value;
      }
      bool ready() const { return next != state->head || state->closed; }
    };

   public:
    Receiver() = default;

    // The next value; a lag report (then the oldest value held follows); or
    // closed. Never "empty". Throws operation_aborted when cancelled, losing
    // nothing. One receive at a time per receiver.
    boost::asio::awaitable<Received> receive() {
      auto node = node_;  // keeps the cursor even if the receiver goes
      if (!node) co_return std::unexpected(BroadcastError{BroadcastError::Kind::closed});
      for (;;) {
        {
          std::lock_guard lock(node->state->mutex);
          Received r = node->take();
          if (r || !r.error().empty()) co_return r;
        }
        co_await detail::park<bool>(
            node->state,
            [n = node.get()](State&) -> std::optional<bool> {
              if (n->ready()) return true;
              return std::nullopt;
            },
            [](State& s, auto w) { s.waiters.push_back(std::move(w)); });
      }
    }

    // Never waits; "empty" when nothing new has arrived.
    Received try_receive() {
      if (!node_) return std::unexpected(BroadcastError{BroadcastError::Kind::closed});
      std::lock_guard lock(node_->state->mutex);
      return node_->take();
    }

   private:
    friend class Broadcast;
    explicit Receiver(std::shared_ptr<Node> node) : node_(std::move(node)) {}
    std::shared_ptr<Node> node_;
  };

  // A capacity of 0 is taken as 1.
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // Stores the value for every current receiver and wakes those waiting.
  // Returns how many receivers it reached (with none, it is dropped).
  std::size_t send(T value) { return send(std::make_shared<const T>(std::move(value))); }
  std::size_t send(Value value) {
    Value overwritten;  // destroyed after unlocking
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->receivers == 0) return 0;
    Slot& s = state_->slot(state_->head++);
    overwritten = std::exchange(s.value, std::move(value));
    s.unread = state_->receivers;
    state_->wake_all();
    return state_->receivers;
  }

  Receiver subscribe() {
    auto node = std::make_shared<typename Receiver::Node>();
    node->state = state_;
    std::lock_guard lock(state_->mutex);
    node->next = state_->head;
    ++state_->receivers;
    return Receiver(std::move(node));
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  // Ends the stream: receivers drain what is held, then get "closed".
  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->wake_all();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
