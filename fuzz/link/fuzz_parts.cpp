// The parts fuzz target: the link and the GPS receiver on stand-ins, fast and
// deep. Arbitrary bytes into the USB intake (shell and API, on the link tests'
// own small tables) and straight into the dispatcher, with the token lookups run
// on whatever the dispatcher accepted; or onto the GPS port. The whole unit with
// its real tables is fuzz_link.cpp.
//
// The first byte picks the entry: 0x01 to 0x10 send the rest of the input to
// the GPS port (the byte less one gives the variant bits of fuzz_gps.h), any
// other first byte sends the whole input to the USB port and the dispatcher.
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "api.h"
#include "command.h"
#include "fake_serial.h"
#include "fuzz_gps.h"
#include "kernel_stub.h"
#include "messaging.h"
#include "printk.h"

namespace {

jmp_buf g_resetJump;

void leave_on_reset(void) {
    longjmp(g_resetJump, 1);
}

int look_everywhere(Serial *serial, const jsmntok_t *json) {
    static const char *names[] = {"a", "level", "nm", "meta", "", "null", "{}"};
    for (const char *name : names) {
        int32_t i = 0;
        uint8_t b = 0;
        char s[6];
        setIntValueIfExists(json, name, &i);
        setUnsignedCharValueIfExists(json, name, &b, NULL);
        if (setStringValueIfExists(json, name, s, sizeof(s))) {
            unescapeTextField(s);
            json_escapedString(serial, "s", s, 0);
        }
        const jsmntok_t *node = findNode(json, name);
        if (node != NULL) {
            jsmn_isNull(node);
            unescapeTextField(node->data);
        }
    }
    return API_RESULT_OK;
}

const api_t fuzzApis[] = {
    {"a", look_everywhere},
    {"hb", api_heart_beat},
    {NULL, NULL},
};

bool g_ready = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0 && data[0] >= 1 && data[0] <= FUZZ_GPS_VARIANTS) {
        fuzz_gps_port(data + 1, size - 1, data[0] - 1u);
        return 0;
    }
    LinkStubs &stubs = link_stubs();
    if (!g_ready) {
        initMessaging();
        stubs.ports[SERIAL_USB] = fake_serial(0);
        stubs.ports[SERIAL_GPS] = fake_serial(1);
        stubs.ports[SERIAL_TELEMETRY] = fake_serial(1);
        stubs.onReset = leave_on_reset;
        g_ready = true;
    }
    set_log_level(INFO);
    set_interactive_mode(0);
    messaging_reset();
    stubs.mallocFails = size > 0 && data[0] == 0xFF;

    // 1. The whole input as one request line for the dispatcher.
    static char line[MESSAGING_LINE_BUFFER_SIZE];
    size_t n = size < sizeof(line) - 1 ? size : sizeof(line) - 1;
    memcpy(line, data, n);
    line[n] = '\0';
    fake_port(0).reset();
    process_api_table(fuzzApis, fake_serial(0), line, sizeof(line));
    process_api(fake_serial(0), line, sizeof(line));

    // 2. The input as bytes arriving on the USB port.
    FakePort &usb = fake_port(0);
    usb.reset(std::string((const char *)data, size));
    usb.endless = true;
    fake_port(1).reset("terminal side\r");
    static char buffer[MESSAGING_LINE_BUFFER_SIZE];
    if (setjmp(g_resetJump) == 0) {
        while (!usb.exhausted()) {
            process_msg(fake_serial(0), buffer, sizeof(buffer));
            usb.output.clear();
        }
    }
    read_log_to_serial(fake_serial(1), 0);
    return 0;
}
