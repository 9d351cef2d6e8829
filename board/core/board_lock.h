// A lock for a device model's state, for the few models whose test API may be
// called from another host thread than the unit's (a test, a poller) while the
// firmware reaches the same state on every bus byte or input read. The state is
// held for a few instructions at a time, so spinning serves, at a fraction of a
// mutex's cost. Meets BasicLockable: std::lock_guard<BoardSpinLock>.
#pragma once

#include <atomic>

class BoardSpinLock {
  public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
