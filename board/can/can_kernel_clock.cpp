// The bus clock of the unit: unit time and kernel events. The calls waiting
// for their events are kept in a list the clock owns, so a run that ends with
// events pending (the kernel drops them) leaves nothing unowned.
#include <algorithm>
#include <iterator>
#include <list>

#include "can_bus.h"
#include "kernel_host.h"

namespace {

class KernelClock : public CanClock {
  public:
    uint64_t now_us() override { return kernel_host_now_us(); }
    void at(uint64_t atUs, std::function<void()> fn) override {
        calls_.push_back(Call{this, std::move(fn), {}});
        Call &call = calls_.back();
        call.self = std::prev(calls_.end());
        kernel_host_schedule(std::max(atUs, kernel_host_now_us()), run, &call);
    }

  private:
    struct Call {
        KernelClock *clock;
        std::function<void()> fn;
        std::list<Call>::iterator self;
    };
    static void run(void *context) {
        Call *call = static_cast<Call *>(context);
        std::function<void()> fn = std::move(call->fn);
        call->clock->calls_.erase(call->self);
        fn();
    }
    std::list<Call> calls_;
};

}  // namespace

CanClock *can_kernel_clock(void) {
    static KernelClock clock;
    return &clock;
}
