// The Lua 5.1 interpreter's programming interface for the firmware, with the
// unit's read-only tables and light functions (lrotable.h).
#pragma once

extern "C" {
#include "lauxlib.h"
#include "lrotable.h"
#include "lua.h"
}
