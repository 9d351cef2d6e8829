// The accelerometer of the host board: a three-axis accelerometer chip with a
// yaw-rate gyro on its auxiliary input, on the SPI bus at chip select 2. It
// answers the chip's SPI commands (0x04 writes the control register; 0x00, 0x01,
// 0x02 and 0x07 convert X, Y, Z and the auxiliary input, whose 12-bit result
// comes back in the next two bytes) from physical values:
//   X, Y, Z in g: count = 2048 + 819 x g; yaw in degrees per second:
//   count = 1862 + 4.69 x deg/s; each rounded and held within 0..4095.
// Axes as a car carries the unit: X forward, Y to the left, Z up; yaw positive
// turning left. At rest the unit reads 1 g on Z. Conversions read 0 until the
// control register has been written with its enable bit (0x04); a transaction at
// the wrong clock polarity or phase, or a serial clock above 1.1 MHz, gets 0xFF.
#pragma once

#include <stdint.h>

#include <string>

// The motion of the vehicle that carries the unit at a unit time, in m/s^2
// (forward and to the left) and degrees per second (turning left); false when
// the source has none. A source whose motion stays the same for a while says
// until when in sameUntilUs (the first unit time that may differ; it is 0 when
// the source is called): the chip asks again only from then on.
struct ImuBoardMotion {
    double longitudinal;
    double lateral;
    double yawRate;
    uint64_t sameUntilUs;
};
typedef bool (*imu_board_motion_fn)(uint64_t unitUs, ImuBoardMotion *motion);

// Puts the chip on the SPI bus (chip select 2), in its power-on state.
void imu_board_attach(void);

// The static values (scenario "accel"); at rest X 0, Y 0, Z 1 g, yaw 0.
void imu_board_set(double xG, double yG, double zG, double yawDps);
// Adds the vehicle's motion to the static values (the drive simulator's under
// --gps sim); NULL removes it.
void imu_board_set_motion_source(imu_board_motion_fn source);
// Gaussian noise on every conversion: standard deviations in g and in degrees
// per second (0 for none), from a fixed seed so runs stay deterministic.
void imu_board_set_noise(double gSigma, double dpsSigma);

// The physical values and the count a conversion of channel 0..3 gives now,
// without noise.
double imu_board_value(int channel);
int imu_board_count(int channel);

// Conversions made, and transactions refused (wrong bus settings), since the
// last attach.
uint32_t imu_board_conversions(void);
uint32_t imu_board_refused(void);
// The last value written to the control register (0 before any).
uint8_t imu_board_control(void);

// Sets the static values of the channels whose bit (1 << channel) is in `mask`.
void imu_board_set_values(const double values[4], unsigned mask);
// Parses "X=G Y=G Z=G YAW=DEG/S" (any of them, in any order): the values given
// and their mask for imu_board_set_values; false with *error set on a bad item.
bool imu_board_parse_accel(const std::string &args, double values[4], unsigned *mask,
                           std::string *error);
// Parses "G[,DEG/S]" (--accel-noise).
bool imu_board_parse_noise(const char *text, double *gSigma, double *dpsSigma);
// Back to rest, no motion source, no noise, counts zero (the chip stays attached).
void imu_board_reset(void);

// The accelerometer's part of a run of the whole unit: the --accel-noise option,
// the scenario kind "accel X=G Y=G Z=G YAW=DEG/S", and at every boot the chip
// attached to its chip select, feeling the vehicle's motion (board_vehicle).
// Once is enough; again does nothing.
void imu_board_register(void);
