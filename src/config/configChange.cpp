// The change signal of the working configuration: set by whoever changed it,
// followed and cleared by the logger task (a start-up counts as a change).
#include "loggerConfig.h"

volatile int g_configChanged = 1;

void configChanged(void) {
    g_configChanged = 1;
}
