// A clock for bus tests and benchmarks: events run when the test advances time.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <utility>

#include "can_bus.h"

class ManualClock : public CanClock {
  public:
    uint64_t now_us() override { return now_; }
    void at(uint64_t atUs, std::function<void()> fn) override {
        events_.emplace(std::make_pair(atUs < now_ ? now_ : atUs, seq_++), std::move(fn));
    }
    // Runs every event due up to `us`, then stands at `us`.
    void run_until(uint64_t us) {
        while (!events_.empty() && events_.begin()->first.first <= us) {
            auto node = events_.extract(events_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = us;
    }
    void advance(uint64_t us) { run_until(now_ + us); }
    size_t pending() const { return events_.size(); }

  private:
    uint64_t now_ = 0;
    uint64_t seq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events_;
};
