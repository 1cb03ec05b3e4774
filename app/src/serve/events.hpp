// The events of the loopback host: each listener of /events subscribes and receives every
// event emitted after that, in the order they were emitted, from whatever thread emitted them.
// A listener that reads too slowly is not waited for: once its backlog passes a bound, its
// subscription ends (the page opens a new stream).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::serve {

struct Event {
  std::string name;
  std::string payload_json;
};

// One listener's queue, taken from the thread that writes the stream.
class Subscription {
 public:
  // The bytes of names and payloads a listener may have waiting; one event more ends the
  // subscription.
  static constexpr std::size_t max_backlog_bytes = std::size_t{4} << 20;

  enum class State { open, closed, fell_behind };
  struct Taken {
    std::vector<Event> events;  // in the order emitted
    State state = State::open;
  };

  // Everything waiting, and whether the subscription has ended: closed by the hub, or fallen
  // behind (its waiting events are dropped then).
  Taken take();

  // Whether the subscription has ended, without taking anything.
  State state();

  // `ready` is called, from the thread that emits or closes, when an event arrives after the
  // last take() (once until the next take()), and when the subscription ends. Called at once
  // when something waits.
  void on_ready(std::function<void()> ready);

 private:
  friend class EventHub;
  void push(const Event& event);
  void close();
  // Called with the lock held; answers the call to make after it is released.
  std::function<void()> signal_locked(bool ending);

  std::mutex mutex_;
  std::deque<Event> queue_;
  std::size_t backlog_bytes_ = 0;
  State state_ = State::open;
  std::function<void()> ready_;
  bool signalled_ = false;  // ready_ was called and nothing was taken since
};

class EventHub {
 public:
  std::shared_ptr<Subscription> subscribe();
  void emit(std::string name, std::string payload_json);
  // Ends every subscription and refuses new ones.
  void close();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Subscription>> listeners_;
  bool closed_ = false;
};

// One-use passes to the event stream for a listener that cannot send headers (a browser's
// EventSource): a holder of the launch token asks for one, and the stream's address carries it
// in place of the token. A ticket opens one stream, within `lifetime` of being issued.
class StreamTickets {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds lifetime{30};
  // Tickets not used yet; the oldest beyond are forgotten.
  static constexpr std::size_t max_open = 16;

  void add(std::string ticket, Clock::time_point now);
  // Whether `ticket` was issued, is unused and has not expired; it is used up either way.
  bool redeem(std::string_view ticket, Clock::time_point now);

 private:
  struct Ticket {
    std::string text;
    Clock::time_point expires;
  };
  std::mutex mutex_;
  std::deque<Ticket> open_;  // oldest first; guarded by mutex_
};

// One Server-Sent Events message: "event: NAME" and the payload's lines as "data:" lines.
std::string format_event(const Event& event);

}  // namespace quelt::serve
