/*
 * Carries named events from emitters to any number of listeners and writes them as server-sent
 * event text. The hub keeps only weak references and pushes a copy of an event into each live
 * listener's own bounded queue, whose owner is woken by a callback and then drains it with take().
 * A queue that overflows or is closed loses its backlog and accepts nothing more. Separately,
 * short-lived tickets are handed out and redeemed once.
 */
#include "serve/events.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "secret/secret.hpp"

namespace quelt::serve {

Subscription::Taken Subscription::take() {
  const std::lock_guard hold(mutex_);
  Taken taken{
      .events = {std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end())},
      .state = state_};
  queue_.clear();
  backlog_bytes_ = 0;
  // Re-arms the wake-up under the same lock that empties the queue, so the next push signals
  // again.
  signalled_ = false;
  return taken;
}

void Subscription::on_ready(std::function<void()> ready) {
  std::function<void()> call;
  {
    const std::lock_guard hold(mutex_);
    ready_ = std::move(ready);
    signalled_ = false;
    // Events or an end that came before the callback was set would otherwise go unannounced.
    if (!queue_.empty() || state_ != State::open) call = signal_locked(false);
  }
  if (call) call();
}

Subscription::State Subscription::state() {
  const std::lock_guard hold(mutex_);
  return state_;
}

// Called with mutex_ held; the caller runs the returned copy after unlocking, so the callback may
// call take(). Pushes between two takes give one signal, but an ending always signals.
std::function<void()> Subscription::signal_locked(bool ending) {
  if ((signalled_ && !ending) || !ready_) return {};
  signalled_ = true;
  return ready_;
}

void Subscription::push(const Event& event) {
  std::function<void()> call;
  {
    const std::lock_guard hold(mutex_);
    if (state_ != State::open) return;
    const auto size = event.name.size() + event.payload_json.size();
    // With a bound of 100 and 90 bytes queued, an event of 10 still fits and one of 11 ends the
    // subscription.
    const bool falls_behind = backlog_bytes_ + size > max_backlog_bytes;
    if (falls_behind) {
      state_ = State::fell_behind;
      queue_.clear();
      backlog_bytes_ = 0;
    } else {
      queue_.push_back(event);
      backlog_bytes_ += size;
    }
    call = signal_locked(falls_behind);
  }
  if (call) call();
}

void Subscription::close() {
  std::function<void()> call;
  {
    const std::lock_guard hold(mutex_);
    if (state_ != State::open) return;
    state_ = State::closed;
    queue_.clear();
    backlog_bytes_ = 0;
    call = signal_locked(true);
  }
  if (call) call();
}

std::shared_ptr<Subscription> EventHub::subscribe() {
  auto subscription = std::make_shared<Subscription>();
  const std::lock_guard hold(mutex_);
  if (closed_) {
    subscription->close();
  } else {
    // Emitting merely skips dead listeners; they are removed here.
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
  // A ticket is refused from the very instant it expires, and is used up either way.
  const bool in_time = now < found->expires;
  open_.erase(found);
  return in_time;
}

std::string format_event(const Event& event) {
  std::string out = "event: " + event.name + "\n";
  std::string_view rest = event.payload_json;
  // A payload of "a\nb" gives two data lines; an empty one still gives one.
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
