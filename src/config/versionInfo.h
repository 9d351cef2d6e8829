// The firmware version, and the version stamp carried by persisted records.
#pragma once

#include <stdint.h>

#define MAJOR_REV 2
#define MINOR_REV 8
#define BUGFIX_REV 2

typedef struct {
    uint32_t major;
    uint32_t minor;
    uint32_t bugfix;
} VersionInfo;

static_assert(sizeof(VersionInfo) == 12, "VersionInfo is three 32-bit words");

// This firmware's version: 2.8.2.
extern const VersionInfo g_firmwareVersion;

// True unless the record was written by this firmware's major and minor version;
// the bug-fix number is not compared.
bool versionChanged(const VersionInfo *versionInfo);
