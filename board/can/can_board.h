// The CAN bus around the unit, for the front end's options and scenarios.
//
//   --can-baud BPS            the bus's bit rate (default 500000, the factory
//                             configuration's); a controller set to another
//                             rate hears nothing and never completes a frame
//   --can FILE                replays a candump log (can_frame.h) onto the bus at
//                             its own pace: the first frame at unit time 0, each
//                             next one its logged interval later; a bad line is
//                             skipped with a warning naming it, CAN FD, XL and
//                             error frames are left out
//   --can socketcan:IFACE     bridges the bus to a Linux CAN interface (a host
//                             thread reads it; frames of the simulated nodes are
//                             written to it); meant for --clock realtime
//   --can-log FILE            every frame on the bus, both directions, in candump
//                             format (interface name "can0", or IFACE when
//                             bridged), time stamps counting unit time from
//                             2026-06-01T10:00:00 UTC (1780308000 s); appended
//                             to after a reset of the unit
//   --obd SETTINGS            the engine control unit's settings (can_ecu.h)
// Scenario kinds:
//   can ID#DATA               a node puts this frame on the bus (an event)
//   obd SETTINGS              changes the engine control unit (state)
//
// On the bus: the unit's MCP2515 (mcp2515.h) on chip select 1 of the SPI bus,
// the engine control unit (can_ecu.h), and the replay, bridge and scenario
// senders. With the drive simulator (--gps sim) the engine control unit
// follows its car.
#pragma once

#include <stdint.h>

#include <string>

#include "can_bus.h"
#include "can_ecu.h"
#include "mcp2515.h"

bool can_board_set_baud(const char *setting, std::string *error);
bool can_board_set_source(const char *setting, std::string *error);
bool can_board_set_log(const char *path, std::string *error);
bool can_board_set_obd(const char *settings, std::string *error);
// The car the engine control unit follows.
void can_board_set_vehicle(CanVehicleFn vehicle);

// Connects the controller and the nodes and schedules the replay; call after
// kernel_host_configure and before kernel_host_boot, with the unit time of boot.
void can_board_arm(uint64_t startUs);

// Test API: the bus, the unit's controller, the engine control unit; a frame
// sent by an outside node.
CanBus *can_board_bus(void);
mcp2515::Chip *can_board_chip(void);
CanEcu *can_board_ecu(void);
void can_board_send(const CanFrame &frame);
// Back to the state of a fresh process: controller reset, bus idle at 500000,
// engine control unit at its defaults, no replay, no log, no car.
void can_board_reset(void);

// The bus's part of a run of the whole unit: the --can, --can-baud, --can-log
// and --obd options, the scenario kinds "can ID#DATA" and "obd SETTINGS", and at
// every boot the bus armed (can_board_arm) with the engine control unit
// driving the vehicle that carries the unit (board_vehicle). Once is enough;
// again does nothing.
void can_board_register(void);
