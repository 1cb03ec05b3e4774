#include "serve/events.hpp"

#include <algorithm>
#include <string_view>

#include "secret/secret.hpp"

namespace quelt::serve {

Subscription::Wait Subscription::next(std::chrono::milliseconds timeout, Event& out) {
  std::unique_lock hold(mutex_);
  ready_.wait_for(hold, timeout, [this] { return closed_ || !queue_.empty(); });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Wait::event;
  }
  return closed_ ? Wait::closed : Wait::timeout;
}

void Subscription::push(const Event& event) {
  {
    const std::lock_guard hold(mutex_);
    if (closed_) return;
    queue_.push_back(event);
  }
  ready_.notify_one();
}

void Subscription::close() {
  {
    const std::lock_guard hold(mutex_);
    closed_ = true;
    queue_.clear();
  }
  ready_.notify_all();
}

std::shared_ptr<Subscription> EventHub::subscribe() {
  auto subscription = std::make_shared<Subscription>();
  const std::lock_guard hold(mutex_);
  if (closed_) {
    subscription->close();
  } else {
    std::erase_if(listeners_, [](const auto& listener) { return listener.expired(); });
    listeners_.push_back(subscription);
  }
  return subscription;
}

void EventHub::emit(std::string name, std::string payload_json) {
  const Event event{.name = std::move(name), .payload_json = std::move(payload_json)};
  // Held across the whole fan-out, so two emitters never interleave their events differently
  // in two listeners.
  const std::lock_guard hold(mutex_);
  for (const auto& listener : listeners_) {
    if (auto subscription = listener.lock()) subscription->push(event);
  }
}

void EventHub::close() {
  const std::lock_guard hold(mutex_);
  closed_ = true;
  for (const auto& listener : listeners_) {
    if (auto subscription = listener.lock()) subscription->close();
  }
  listeners_.clear();
}

void StreamTickets::add(std::string ticket, Clock::time_point now) {
  const std::lock_guard hold(mutex_);
  open_.push_back(Ticket{.text = std::move(ticket), .expires = now + lifetime});
  if (open_.size() > max_open) open_.pop_front();
}

bool StreamTickets::redeem(std::string_view ticket, Clock::time_point now) {
  const std::lock_guard hold(mutex_);
  // Each comparison takes the same time whatever bytes differ: the timing tells nothing of a
  // ticket's text.
  const auto found = std::ranges::find_if(
      open_, [&](const Ticket& open) { return secret::same(ticket, open.text); });
  if (found == open_.end()) return false;
  const bool in_time = now < found->expires;
  open_.erase(found);
  return in_time;
}

std::string format_event(const Event& event) {
  std::string out = "event: " + event.name + "\n";
  std::string_view rest = event.payload_json;
  while (true) {
    const auto end = rest.find('\n');
    out += "data: ";
    out += rest.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out + "\n";
}

}  // namespace quelt::serve
