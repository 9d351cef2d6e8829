// Device operation of the SIM900 modem, implemented by the board: the modem's
// power key (1 pressed, 0 released).
#pragma once

void sim900_device_power_button(unsigned int pressed);
