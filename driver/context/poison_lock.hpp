#pragma once
// Blocking locks that remember a failed holder.
//
// A holder fails when an exception leaves the scope that owns the guard: the guard sees
// std::uncaught_exceptions() rise during its lifetime and marks the lock poisoned when it
// releases it. Every later lock() or try_lock() reports the poisoning (the lock itself is
// released again at once); the callers turn that into their own fixed error text.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace eovanti {

enum class LockFailure {
  Poisoned,    // a previous holder failed while holding the lock
  WouldBlock,  // try_lock only: another holder has it
};

class PoisonMutex {
 public:
  // Ownership of the locked mutex. Movable; releasing it (destruction or unlock())
  // during the unwinding of an exception that started while it was held poisons the lock.
  class Guard {
   public:
    Guard() noexcept = default;
    Guard(Guard&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
        exceptions_ = other.exceptions_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const noexcept { return mutex_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }

    void unlock() noexcept {
      if (mutex_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) mutex_->poison();
      mutex_->mutex_.unlock();
      mutex_ = nullptr;
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* mutex) noexcept : mutex_(mutex), exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* mutex_ = nullptr;
    int exceptions_ = 0;
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock. Poisoned: the lock is released again and the failure returned.
  std::expected<Guard, LockFailure> lock() {
    mutex_.lock();
    if (poisoned()) {
      mutex_.unlock();
      return std::unexpected(LockFailure::Poisoned);
    }
    return Guard(this);
  }

  // Takes the lock only if it is free: WouldBlock when held, Poisoned when free but poisoned.
  std::expected<Guard, LockFailure> try_lock() {
    if (!mutex_.try_lock()) return std::unexpected(LockFailure::WouldBlock);
    if (poisoned()) {
      mutex_.unlock();
      return std::unexpected(LockFailure::Poisoned);
    }
    return Guard(this);
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  // Marks the lock as if a holder had failed (a holder that finds its data broken).
  void poison() noexcept { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// A value behind its own PoisonMutex.
template <class T>
class PoisonLocked {
 public:
  class Guard {
   public:
    Guard() noexcept = default;
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    bool owns_lock() const noexcept { return guard_.owns_lock(); }
    explicit operator bool() const noexcept { return owns_lock(); }
    void unlock() noexcept {
      guard_.unlock();
      value_ = nullptr;
    }

   private:
    friend class PoisonLocked;
    Guard(PoisonMutex::Guard guard, T* value) noexcept : guard_(std::move(guard)), value_(value) {}

    PoisonMutex::Guard guard_;
    T* value_ = nullptr;
  };

  PoisonLocked() = default;
  explicit PoisonLocked(T initial) : value_(std::move(initial)) {}
  PoisonLocked(const PoisonLocked&) = delete;
  PoisonLocked& operator=(const PoisonLocked&) = delete;

  std::expected<Guard, LockFailure> lock() {
    auto g = mutex_.lock();
    if (!g) return std::unexpected(g.error());
    return Guard(std::move(*g), &value_);
  }
  std::expected<Guard, LockFailure> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::unexpected(g.error());
    return Guard(std::move(*g), &value_);
  }

  bool poisoned() const noexcept { return mutex_.poisoned(); }
  void poison() noexcept { mutex_.poison(); }

 private:
  PoisonMutex mutex_;
  T value_{};
};

}  // namespace eovanti
