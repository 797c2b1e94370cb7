#pragma once
// Bounded multi-producer, multi-consumer FIFO queue.
//
// Senders wait in arrival order for room; a receiver waits for an item. After
// close() no new item is accepted, receivers drain what is left and then get
// nullopt. Share the queue by reference or shared_ptr; destroying it closes it.

#include "cli/src/runtime/waiter.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace corvane::runtime {

enum class TrySend { sent, full, closed };

template <class T>
class BoundedQueue {
  struct Place {};  // room reserved for a waking sender
  // What a waiter is handed: nothing (the queue closed), an item (receivers)
  // or a place (senders).
  using Handout = std::variant<std::monostate, T, Place>;
  using W = detail::Waiter<Handout>;

  struct State final : detail::Parking<Handout> {
    std::size_t capacity;
    std::deque<T> items;
    std::size_t reserved = 0;  // places handed to senders not yet resumed
    bool closed = false;
    detail::WaitList<Handout> receivers;
    detail::WaitList<Handout> senders;

    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    ~State() override { close(); }

    bool has_room() const { return items.size() + reserved < capacity; }

    // Gives the item to a waiting receiver or buffers it.
    void push(T&& value) {
      if (auto r = receivers.pop_front()) {
        this->deliver(std::move(r), Handout(std::in_place_index<1>, std::move(value)));
      } else {
        items.push_back(std::move(value));
      }
    }
    // The oldest item, making room for a waiting sender.
    std::optional<T> pop() {
      if (items.empty()) return std::nullopt;
      std::optional<T> v(std::move(items.front()));
      items.pop_front();
      hand_place();
      return v;
    }
    void hand_place() {
      if (!has_room()) return;
      if (auto s = senders.pop_front()) {
        ++reserved;
        this->deliver(std::move(s), Handout(Place{}));
      }
    }
    void close() {
      closed = true;
      while (auto r = receivers.pop_front()) this->deliver(std::move(r), Handout{});
      while (auto s = senders.pop_front()) this->deliver(std::move(s), Handout{});
    }

    void withdraw(W& w) override {
      if (w.tag == kSender) senders.erase(w); else receivers.erase(w);
    }
    // A cancelled receiver's item goes back to the front; a cancelled
    // sender's place goes to the next sender.
    void reclaim(W&, Handout&& h) override {
      if (auto* item = std::get_if<1>(&h)) {
        if (auto r = receivers.pop_front()) {
          this->deliver(std::move(r), std::move(h));
        } else {
          items.push_front(std::move(*item));
        }
      } else if (std::holds_alternative<Place>(h)) {
        --reserved;
        hand_place();
      }
    }
  };
  static constexpr int kReceiver = 0;
  static constexpr int kSender = 1;

 public:
  // A capacity of 0 is taken as 1.
  explicit BoundedQueue(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;
  ~BoundedQueue() { close(); }

  // Never waits. On full or closed the value is dropped.
  TrySend try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return TrySend::closed;
    if (!state_->has_room() || !state_->senders.empty()) return TrySend::full;
    state_->push(std::move(value));
    return TrySend::sent;
  }

  // Waits for room in arrival order; false when the queue is (or gets)
  // closed, the value is then dropped. Throws operation_aborted when
  // cancelled (the value is dropped, the sender's place passes on).
  boost::asio::awaitable<bool> send(T value) {
    auto state = state_;  // not `this`: the queue may go while we wait
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return false;
      if (state->has_room() && state->senders.empty()) {
        state->push(std::move(value));
        co_return true;
      }
    }
    Handout h = co_await detail::park<Handout>(
        state,
        [](State& s) -> std::optional<Handout> {
          if (s.closed) return Handout{};
          if (s.has_room() && s.senders.empty()) {
            ++s.reserved;
            return Handout(Place{});
          }
          return std::nullopt;
        },
        [](State& s, auto w) {
          w->tag = kSender;
          s.senders.push_back(std::move(w));
        });
    std::lock_guard lock(state->mutex);
    if (!std::holds_alternative<Place>(h)) co_return false;
    --state->reserved;
    if (state->closed) co_return false;
    state->push(std::move(value));
    co_return true;
  }

  // The next item, or nullopt once the queue is closed and drained. Throws
  // operation_aborted when cancelled; an item already handed to a cancelled
  // receiver returns to the front of the queue.
  boost::asio::awaitable<std::optional<T>> receive() {
    {
      std::lock_guard lock(state_->mutex);
      if (auto v = state_->pop()) co_return v;
      if (state_->closed) co_return std::nullopt;
    }
    Handout h = co_await detail::park<Handout>(
        state_,
        [](State& s) -> std::optional<Handout> {
          if (auto v = s.pop()) return Handout(std::in_place_index<1>, std::move(*v));
          if (s.closed) return Handout{};
          return std::nullopt;
        },
        [](State& s, auto w) {
          w->tag = kReceiver;
          s.receivers.push_back(std::move(w));
        });
    if (auto* item = std::get_if<1>(&h)) co_return std::optional<T>(std::move(*item));
    co_return std::nullopt;
  }

  // Never waits: an item when one is buffered.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return state_->pop();
  }

  void close() {
    std::lock_guard lock(state_->mutex);
    state_->close();
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  // Items buffered now.
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }
  std::size_t capacity() const { return state_->capacity; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
