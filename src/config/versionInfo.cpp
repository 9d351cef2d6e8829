#include "versionInfo.h"

#include <stddef.h>

const VersionInfo g_firmwareVersion = {MAJOR_REV, MINOR_REV, BUGFIX_REV};

bool versionChanged(const VersionInfo *versionInfo) {
    if (versionInfo == NULL) {
        return true;
    }
    return !(versionInfo->major == MAJOR_REV && versionInfo->minor == MINOR_REV);
}
