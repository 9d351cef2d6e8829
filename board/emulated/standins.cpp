// The devices QEMU's board does not give the firmware, as small stand-ins:
//   - processor: a reset is the Cortex-M3's system reset (QEMU restarts the
//     image); a fixed serial number;
//   - watchdog: never fires (QEMU's board has none the firmware could use);
//   (the flash stores and the SD card are host files: flash_semihost.cpp,
//   sdcard_semihost.cpp);
//   - analog inputs, timer captures, digital ports, button, PWM: read zero,
//     writes are taken and ignored; no chip answers on the SPI bus (0xFF),
//     so the accelerometer and the CAN controller are absent;
//   - status LEDs and the modem's power key: ignored.
#include <stddef.h>
#include <stdint.h>

#include "ADC_device.h"
#include "GPIO_device.h"
#include "LED_device.h"
#include "PWM_device.h"
#include "cpu_device.h"
#include "sim900_device.h"
#include "spi_device.h"
#include "timer_device.h"
#include "watchdog_device.h"

// Processor.
void cpu_device_init(void) {}

void cpu_device_reset(int) {
    __asm__ volatile("dsb");
    *reinterpret_cast<volatile uint32_t *>(0xE000ED0Cu) = 0x05FA0004u;  // SYSRESETREQ
    for (;;) {
    }
}

const char *cpu_device_get_serialnumber(void) {
    return "EMULATED000000000000000000000000";
}

void cpu_device_spin(uint32_t loops) {
    for (uint32_t i = 0; i < loops; i++) {
        __asm__ volatile("");
    }
}

// Watchdog.
void watchdog_device_init(uint32_t) {}
void watchdog_device_reset(void) {}
int watchdog_device_is_watchdog_reset(void) {
    return 0;
}

// Analog inputs.
int ADC_device_init(void) {
    return 1;
}
void ADC_device_sample_all(unsigned int *a0, unsigned int *a1, unsigned int *a2, unsigned int *a3,
                           unsigned int *a4, unsigned int *a5, unsigned int *a6, unsigned int *a7) {
    *a0 = *a1 = *a2 = *a3 = *a4 = *a5 = *a6 = *a7 = 0;
}
float ADC_device_get_channel_scaling(unsigned int channel) {
    return channel == ADC_DEVICE_BATTERY_CHANNEL ? ADC_SCALING_BATTERY : ADC_SCALING_SENSOR;
}

// Digital ports and the button (never pressed).
int GPIO_device_init(const uint8_t[GPIO_DEVICE_PORTS], gpio_device_handler) {
    return 1;
}
int GPIO_device_get(int) {
    return 0;
}
void GPIO_device_set(int, int) {}
int GPIO_device_is_button_pressed(void) {
    return 0;
}

// Status LEDs.
int LED_device_init(void) {
    return 1;
}
void LED_device_enable(int) {}
void LED_device_disable(int) {}
void LED_device_toggle(int) {}

// PWM outputs: settings kept so they read back, nothing driven.
namespace {
uint16_t g_period[PWM_DEVICE_CHANNELS];
uint16_t g_duty[PWM_DEVICE_CHANNELS];
}  // namespace
int PWM_device_init(void) {
    return 1;
}
void PWM_device_set_clock_frequency(uint32_t) {}
void PWM_device_channel_init(unsigned int channel, uint16_t period, uint16_t dutyCycle) {
    if (channel < PWM_DEVICE_CHANNELS) {
        g_period[channel] = period;
        g_duty[channel] = dutyCycle;
    }
}
void PWM_device_channel_start(unsigned int) {}
void PWM_device_channel_start_all(void) {}
void PWM_device_channel_set_period(unsigned int channel, uint16_t period) {
    if (channel < PWM_DEVICE_CHANNELS) {
        g_period[channel] = period;
    }
}
void PWM_device_set_duty_cycle(unsigned int channel, uint16_t duty) {
    if (channel < PWM_DEVICE_CHANNELS) {
        g_duty[channel] = duty < 1 ? 1 : duty > 100 ? 100 : duty;
    }
}
uint16_t PWM_device_get_duty_cycle(unsigned int channel) {
    return channel < PWM_DEVICE_CHANNELS ? g_duty[channel] : 0;
}
uint16_t PWM_device_channel_get_period(unsigned int channel) {
    return channel < PWM_DEVICE_CHANNELS ? g_period[channel] : 0;
}
void PWM_device_channel_enable_analog(unsigned int, int) {}

// SPI: no chip answers.
void spi_device_init_master(void) {}
void spi_device_setup_cs(int, unsigned int, int, int, int, int) {}
uint8_t spi_device_transfer(int, uint8_t, int) {
    return 0xFF;
}

// Timer captures: no pulses.
int timer_device_init(int channel, unsigned int, unsigned int) {
    return channel >= 0 && channel <= 2 ? 1 : 0;
}
uint32_t timer_device_get_period(unsigned int) {
    return 0;
}
uint32_t timer_device_get_usec(unsigned int) {
    return 0;
}
uint32_t timer_device_get_count(unsigned int) {
    return 0;
}
void timer_device_reset_count(unsigned int) {}

// The modem's power key.
void sim900_device_power_button(unsigned int) {}

// The C library's heap: none (the firmware allocates from the kernel heap
// only), so a stray malloc fails instead of taking the tasks' RAM.
extern "C" void *_sbrk(int) {
    return reinterpret_cast<void *>(-1);
}

// A task overran its stack: said on the console, and the emulation ends.
#include "emulated_board.h"
extern "C" void vApplicationStackOverflowHook(void *, const char *name) {
    emulated_board_put("\r\nstack overflow: ");
    emulated_board_put(name);
    emulated_board_put("\r\n");
    emulated_board_exit(1);
}

// The C library gave up (abort, a failed assertion inside it): said on the
// console, and the emulation ends, rather than the processor spinning with
// every task stopped.
extern "C" [[noreturn]] void _exit(int) {
    emulated_board_put("\r\nthe C library ended the program (abort)\r\n");
    emulated_board_exit(1);
}
