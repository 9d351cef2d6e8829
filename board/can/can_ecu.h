// The vehicle's engine control unit on the simulated bus: it answers OBD-II
// service 01 requests sent to the functional address 0x7DF with a reply from
// 0x7E8 ("04 41 0C A B 55 55 55": byte count, service 01 + 0x40, the PID, the
// value's bytes, padding), for the PIDs it knows, after a reply delay.
//
// Values are set in each PID's own units (rpm, km/h, degrees C, %...) and
// encoded as service 01 does. The PIDs it knows and their defaults:
//   0x04 load 20 %        0x05 coolant 90 C      0x06..0x09 fuel trims 0 %
//   0x0A fuel 300 kPa     0x0B manifold 35 kPa   0x0C engine 900 rpm
//   0x0D speed 0 km/h     0x0E timing 10 deg     0x0F intake air 25 C
//   0x10 air flow 3 g/s   0x11 throttle 0 %      0x2F fuel level 75 %
//   0x5C oil 95 C
// Another PID is answered only when a value is set for it (two raw bytes,
// 0..65535, as A and B), so tests can check what the unit does with a PID it
// cannot convert.
//
// With a vehicle (the drive simulator), engine speed, vehicle speed, throttle
// and load follow the car: speed is the car's, engine speed comes from a
// five-speed gearbox (the lowest gear that keeps it at or below 6000 rpm, never
// below the 900 rpm idle), throttle is 0 % braking or standing, 20 % holding
// speed and 20 % + 20 % per m/s^2 accelerating (100 % at 4 m/s^2), and load is
// the throttle. A value set explicitly wins over the car.
//
// Settings (the `obd` scenario kind and the --obd option, one or more separated
// by commas): PID=VALUE (PID decimal or 0x hex), delay=MS (reply delay,
// default 1), silent=PID (no reply to that PID), answer=PID (replies again),
// ecu=off|on (no replies at all / replies).
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "can_bus.h"

// The car at a unit time: speed in km/h and acceleration in m/s^2; false when
// there is no car.
typedef std::function<bool(uint64_t us, double *speedKmh, double *accelMps2)> CanVehicleFn;

// A node that sends the frames given to it, in order, at the bus's rate: the
// replay of a log, the scenario's frames, a bridge to a real interface.
class CanSender : public CanNode {
  public:
    explicit CanSender(CanBus *bus);
    ~CanSender() override;
    void send(const CanFrame &frame);
    size_t queued() const;
    void clear();
    uint32_t bit_rate() const override { return bus_->bit_rate(); }
    bool pending_frame(CanFrame *frame) override;
    void frame_sent(uint64_t atUs) override;
    void frame_received(const CanFrame &frame, uint64_t atUs) override;

  protected:
    CanBus *bus_;

  private:
    std::deque<CanFrame> queue_;
};

// The engine control unit sends its replies as a CanSender does.
class CanEcu : public CanSender {
  public:
    explicit CanEcu(CanBus *bus) : CanSender(bus) {}

    void set_vehicle(CanVehicleFn vehicle) { vehicle_ = std::move(vehicle); }
    // One setting or several separated by commas; false with *error set.
    bool apply(const std::string &settings, std::string *error);
    void set_value(int pid, int32_t value) { values_[pid] = value; }
    void set_delay_us(uint64_t us) { delayUs_ = us; }

    // The value it would report now for `pid`; false when it stays silent.
    bool value_of(int pid, uint64_t us, int32_t *value) const;
    // Service 01 bytes for a value: A (and B), *count 1 or 2. False for a PID
    // it does not know.
    static bool encode(int pid, int32_t value, uint8_t bytes[2], int *count);
    // The engine speed the gearbox gives at a vehicle speed.
    static int32_t engine_rpm(double speedKmh);

    // The settings of a new unit: defaults, 1 ms delay, answering, nothing queued.
    void reset();
    uint64_t requests() const { return requests_; }
    uint64_t replies() const { return replies_; }

    // CanNode.
    void frame_sent(uint64_t atUs) override;
    void frame_received(const CanFrame &frame, uint64_t atUs) override;

  private:
    CanVehicleFn vehicle_;
    std::map<int, int32_t> values_;  // set explicitly
    std::set<int> silent_;
    bool enabled_ = true;
    uint64_t delayUs_ = 1000;
    uint64_t requests_ = 0, replies_ = 0;
};

