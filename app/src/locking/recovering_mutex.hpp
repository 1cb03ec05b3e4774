// A mutex around a value that a failure inside it cannot leave broken: when a guard is released
// while an exception unwinds through its scope, the value may be half-changed, so the owner's
// recovery puts it back into a sound state before the lock is let go. The failure ends the work
// that met it and nothing else; the next holder finds the recovered value.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace quelt::locking {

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

  explicit RecoveringMutex(Recover recover = start_afresh) : recover_(recover) {}
  RecoveringMutex(const RecoveringMutex&) = delete;
  RecoveringMutex& operator=(const RecoveringMutex&) = delete;

  Guard lock() {
    mutex_.lock();
    return Guard(this);
  }

 private:
  std::mutex mutex_;
  Recover recover_;
  T value_{};
};

}  // namespace quelt::locking
