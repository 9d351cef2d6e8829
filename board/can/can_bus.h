// The simulated CAN bus: nodes that send and receive frames at one bit rate.
//
// A node with a frame to send calls request(); when the bus is idle the nodes
// with frames pending arbitrate (the lowest identifier wins, a standard frame
// before an extended one with the same leading bits), and the winner's frame
// occupies the bus for its bits at the bus rate. When it ends, the sender hears
// frame_sent() and every other node on the bus (receiving() true) hears
// frame_received(); observers (the candump log, a bridge) see every frame.
// A node whose bit rate differs from the bus's by more than the oscillator
// tolerance never wins arbitration (its frames are error frames to everyone
// else) and hears nothing.
//
// Time comes from a CanClock: the kernel's unit time in the unit
// (can_kernel_clock), a manual clock in tests and benchmarks.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "can_frame.h"

class CanClock {
  public:
    virtual ~CanClock() = default;
    virtual uint64_t now_us() = 0;
    // Runs `fn` at unit time `atUs` (not before now).
    virtual void at(uint64_t atUs, std::function<void()> fn) = 0;
};

// Unit time and kernel events (kernel_host_schedule).
CanClock *can_kernel_clock(void);

class CanNode {
  public:
    virtual ~CanNode() = default;
    // The node's bit rate; 0 while it is off the bus (configuration or sleep).
    virtual uint32_t bit_rate() const = 0;
    // The frame the node would send next; false when it has none.
    virtual bool pending_frame(CanFrame *frame) = 0;
    // Its pending frame has been sent (acknowledged by the bus).
    virtual void frame_sent(uint64_t atUs) { (void)atUs; }
    // Another node's frame, for a node on the bus at the bus's rate.
    virtual void frame_received(const CanFrame &frame, uint64_t atUs) = 0;
};

class CanBus {
  public:
    typedef std::function<void(const CanFrame &frame, uint64_t atUs, const CanNode *sender)>
        Observer;

    CanBus(CanClock *clock, uint32_t bitRate);
    uint32_t bit_rate() const { return bitRate_; }
    void set_bit_rate(uint32_t bitRate) { bitRate_ = bitRate; }
    CanClock *clock() const { return clock_; }

    void attach(CanNode *node);
    void detach(CanNode *node);
    void add_observer(Observer observer);

    // `node` has a frame pending (or its pending frame changed).
    void request(CanNode *node);
    // True when a node at this rate can take part.
    bool matches(uint32_t nodeRate) const;
    bool busy() const { return sending_ != nullptr; }
    uint64_t frames() const { return frames_; }
    // Idle, no frame on the wire, count zero (for a new run whose clock lost the
    // old events).
    void reset() {
        sending_ = nullptr;
        arbitrationDue_ = false;
        frames_ = 0;
    }

  private:
    void arbitrate();
    void finish();

    CanClock *clock_;
    uint32_t bitRate_;
    std::vector<CanNode *> nodes_;
    std::vector<Observer> observers_;
    CanNode *sending_ = nullptr;
    CanFrame frame_;
    bool arbitrationDue_ = false;
    uint64_t frames_ = 0;
};

// The 29-bit arbitration key: an 11-bit identifier in the top bits, the
// identifier-extension bit after them.
uint32_t can_arbitration_key(const CanFrame &frame);
