// The events of the loopback host: each listener of /events subscribes and receives every
// event emitted after that, in the order they were emitted, from whatever thread emitted them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::serve {

struct Event {
  std::string name;
  std::string payload_json;
};

// One listener's queue.
class Subscription {
 public:
  enum class Wait { event, timeout, closed };

  // Waits up to `timeout` for the next event; `closed` once the hub has shut down.
  Wait next(std::chrono::milliseconds timeout, Event& out);

 private:
  friend class EventHub;
  void push(const Event& event);
  void close();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> queue_;
  bool closed_ = false;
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
