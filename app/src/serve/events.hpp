// The events of the loopback host: each listener of /events subscribes and receives every
// event emitted after that, in the order they were emitted, from whatever thread emitted them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// One Server-Sent Events message: "event: NAME" and the payload's lines as "data:" lines.
std::string format_event(const Event& event);

}  // namespace quelt::serve
