#include "CAN.h"

#include "CAN_controller.h"

// Written by whichever task initialises the controller or sets a filter; a
// single word.
static volatile uint32_t g_filterGeneration;

uint32_t CAN_filter_generation(void) {
    return g_filterGeneration;
}

// Whether the last initialisation found the controller and started it.
static volatile int g_ready;

int CAN_ready(void) {
    return g_ready;
}

int CAN_init(const CANConfig *config) {
    g_filterGeneration = g_filterGeneration + 1;
    g_ready = CAN_controller_init(0, (uint32_t)config->baud[0]);
    return g_ready;
}

int CAN_init_port(uint8_t port, uint32_t baud) {
    g_filterGeneration = g_filterGeneration + 1;
    g_ready = CAN_controller_init(port, baud);
    return g_ready;
}

int CAN_set_filter(uint8_t channel, uint8_t id, uint8_t extended, uint32_t filter, uint32_t mask) {
    g_filterGeneration = g_filterGeneration + 1;
    return CAN_controller_set_filter(channel, id, extended, filter, mask);
}

int CAN_tx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs) {
    return CAN_controller_tx_msg(channel, msg, timeoutMs);
}

int CAN_rx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs) {
    return CAN_controller_rx_msg(channel, msg, timeoutMs);
}
