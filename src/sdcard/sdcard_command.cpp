// The shell's SD card command.
#include "modp_atonum.h"
#include "sdcard.h"

void TestSD(Serial *serial, unsigned int argc, char **argv) {
    const int lines = argc > 1 ? modp_atoi(argv[1]) : 1;
    const int doFlush = argc > 2 ? modp_atoi(argv[2]) : 0;
    const int quiet = argc > 3 ? modp_atoi(argv[3]) : 0;
    // Zero or negative `lines` still recreates the test file but writes no text; any nonzero flag
    // counts as on.
    TestSDWrite(serial, lines, doFlush, quiet);
}
