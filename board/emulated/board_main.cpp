// The emulated board's reset entry: the flash stores opened, the board's
// report started, then the firmware's, on the kernel's main context.
#include "emulated_board.h"

extern "C" void firmware_main(void);

int main(void) {
    emulated_flash_open();
    emulated_report_start();
    firmware_main();
    return 0;
}
