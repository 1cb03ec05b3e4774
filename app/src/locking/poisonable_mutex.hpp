// A mutex around a value that remembers a failure inside it: when a guard is released while an
// exception unwinds through its scope, the value may be half-changed, so the mutex is marked
// poisoned and every later `lock` refuses. The managed states answer their own "poisoned"
// texts from that refusal; a state that must stay usable takes `lock_even_if_poisoned`.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace quelt::locking {

struct Poisoned {};

template <typename T>
class PoisonableMutex {
 public:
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
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner)
        : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

    PoisonableMutex* owner_;
    int exceptions_at_lock_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock; refuses (after releasing it again) when an earlier holder failed.
  std::expected<Guard, Poisoned> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(Poisoned{});
    }
    return Guard(this);
  }

  Guard lock_even_if_poisoned() {
    mutex_.lock();
    return Guard(this);
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;  // set only while mutex_ is held
  T value_{};
};

}  // namespace quelt::locking
