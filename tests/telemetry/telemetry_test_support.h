// In-process telemetry tests: a fresh fast kernel with the USARTs and ports set
// up as at start-up, the diagnostic log captured, and the connectivity settings
// of the working configuration cleared.
#pragma once

#include <string.h>

#include <functional>
#include <string>

#include "kernel_test.h"
#include "loggerConfig.h"
#include "printk.h"
#include "serial.h"
#include "serial_ports.h"
#include "usart.h"

namespace telemetry_test {

inline std::string &log_text() {
    static std::string text;
    return text;
}

inline void capture(const char *text) {
    log_text() += text;
}

// Runs `body` in a task (priority 4, as the connectivity task) after the ports
// are up; at most maxUnitS of unit time. 1 when body ran to its end.
inline int run(std::function<void(Serial *port)> body, double maxUnitS) {
    log_text().clear();
    printk_set_mirror(capture);
    set_log_level(DEBUG);
    ConnectivityConfig *conn = &getWorkingLoggerConfig()->ConnectivityConfigs;
    memset(conn, 0, sizeof(*conn));
    int done = kernel_test_run(
        [&] {
            usart_init();
            init_serial();
            body(get_serial(SERIAL_TELEMETRY));
        },
        uint64_t(maxUnitS * 1e6), 4);
    printk_set_mirror(nullptr);
    set_log_level(INFO);
    return done;
}

inline size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace telemetry_test
