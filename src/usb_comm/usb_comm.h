// The USB message task "OnUSBComm": starts the USB device, then reads and
// handles lines from the USB port forever.
#pragma once

#include "kernel.h"

#define USB_COMM_STACK_SIZE 1000

void startUSBCommTask(int priority);
void onUSBCommTask(void *parameters);
