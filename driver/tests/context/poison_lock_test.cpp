/*
 * Checks PoisonMutex and PoisonLocked. A guard destroyed by a throw marks the lock poisoned, after
 * which lock and try_lock both return LockFailure::Poisoned. A normal release, an exception
 * handled while the guard is held, and a lock taken and released during another exception's
 * unwinding all leave the lock healthy.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "driver/context/poison_lock.hpp"

namespace eovanti {
namespace {

TEST(PoisonLock, NormalReleaseLeavesTheLockHealthy) {
  PoisonLocked<int> cell{1};
  {
    auto g = cell.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(cell.poisoned());
  EXPECT_EQ(**cell.lock(), 2);
}

TEST(PoisonLock, ExceptionWhileHeldPoisons) {
  PoisonLocked<std::string> cell{"a"};
  EXPECT_THROW(
      {
        auto g = cell.lock();
        **g = "half";
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(cell.poisoned());
  EXPECT_EQ(cell.lock().error(), LockFailure::Poisoned);
  EXPECT_EQ(cell.try_lock().error(), LockFailure::Poisoned);
}

// Poisoning follows the guard object, not the scope that locked: here the guard moved out of take
// is the one destroyed by the throw.
TEST(PoisonLock, GuardMovedOutOfItsScopeStillSeesTheFailure) {
  PoisonMutex m;
  auto take = [&] { return std::move(*m.lock()); };
  try {
    auto g = take();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
}

// The guard is created and destroyed inside a destructor that runs during the same unwind.
// Poisoning therefore depends on whether the guard's own scope is left by an exception, not on
// whether some exception is in flight.
TEST(PoisonLock, LockTakenAndReleasedDuringUnwindingIsNotPoisoned) {
  PoisonMutex m;
  struct Cleanup {
    PoisonMutex& m;
    ~Cleanup() {
      auto g = m.lock();  // taken while another exception unwinds, released normally
    }
  };
  try {
    Cleanup c{m};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(PoisonLock, TryLockWhileHeld) {
  PoisonMutex m;
  auto g = m.lock();
  ASSERT_TRUE(g);
  // std::mutex try_lock from the owning thread is undefined: check from another one.
  std::expected<PoisonMutex::Guard, LockFailure> other;
  std::thread t([&] { other = m.try_lock(); });
  t.join();
  EXPECT_EQ(other.error(), LockFailure::WouldBlock);
}

TEST(PoisonLock, HandledExceptionDoesNotPoison) {
  PoisonMutex m;
  try {
    auto g = m.lock();
    try {
      throw std::runtime_error("inner");
    } catch (...) {
      // handled: uncaught count is back to what it was
    }
    // An explicit unlock before the guard goes out of scope must not poison the lock either.
    g->unlock();
  } catch (...) {
  }
  EXPECT_FALSE(m.poisoned());
}

}  // namespace
}  // namespace eovanti
