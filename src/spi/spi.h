// The SPI bus lock. The SD card, the accelerometer and the CAN controller share
// one SPI bus; every transaction with one of them holds this lock, so the bytes
// of two chips never interleave.
#pragma once

#include "kernel.h"

// The lock: a binary semaphore (queue of length 1, item size 0), NULL until
// init_spi_lock has run.
extern xSemaphoreHandle spiLock;

// Creates the lock and gives it once, so that it starts free. Called by cpu_init.
void init_spi_lock(void);

// Takes the lock, waiting without limit. Does nothing before init_spi_lock.
void lock_spi(void);

// Gives the lock back. Does nothing before init_spi_lock.
void unlock_spi(void);
