// A mutex around a value that a failure inside it cannot leave broken: when a guard is released
// while an exception unwinds through its scope, the value may be half-changed, so the owner's
// recovery puts it back into a sound state before the lock is let go. The failure ends the work
// that met it and nothing else; the next holder finds the recovered value.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace quelt::locking {

// For tests: called with the state's name each time a holder takes the lock of a RecoveringMutex,
// while it holds it; what it throws is that holder's failure, met inside the lock. It must not
// throw for a holder that cannot fail (a lock taken in a destructor).
using LockHook = std::function<void(std::string_view state)>;

namespace detail {
inline LockHook lock_hook;
inline std::atomic<bool> has_lock_hook{false};
}  // namespace detail

// Sets the hook of every RecoveringMutex; an empty hook clears it. Tests only, while no other
// thread takes a lock.
inline void set_lock_hook(LockHook hook) {
  detail::has_lock_hook.store(false);
  detail::lock_hook = std::move(hook);
  detail::has_lock_hook.store(static_cast<bool>(detail::lock_hook));
}

template <typename T>
class RecoveringMutex {
 public:
  // Makes a value that a failed holder may have left half-changed sound for every later holder.
  // It runs during unwinding, so it must not throw.
  using Recover = void (*)(T&) noexcept;

  // Starts the value afresh: what the state held is dropped.
  static void start_afresh(T& value) noexcept { value = T{}; }

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      // More exceptions in flight than when the lock was taken: this scope is being unwound.
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->recover_(owner_->value_);
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class RecoveringMutex;
    explicit Guard(RecoveringMutex* owner)
        : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

    RecoveringMutex* owner_;
    int exceptions_at_lock_;
  };

  // `name` (a literal) says which state the value is, for the lock hook.
  explicit RecoveringMutex(std::string_view name, Recover recover = start_afresh)
      : name_(name), recover_(recover) {}
  RecoveringMutex(const RecoveringMutex&) = delete;
  RecoveringMutex& operator=(const RecoveringMutex&) = delete;

  Guard lock() {
    mutex_.lock();
    Guard guard(this);
    // A hook that throws unwinds through `guard`, which recovers the value as for any holder.
    if (detail::has_lock_hook.load()) detail::lock_hook(name_);
    return guard;
  }

 private:
  std::mutex mutex_;
  std::string_view name_;
  Recover recover_;
  T value_{};
};

}  // namespace quelt::locking
