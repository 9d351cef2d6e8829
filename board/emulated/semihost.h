// Semihosting on the emulated board: host files reached through QEMU
// (-semihosting), relative to the emulator's working directory (the data
// directory scripts/emulate starts it in). Each call stops the processor until
// the host has done it. Internal to board/emulated.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace emulated {

// Open modes, as the C library's fopen takes them.
enum SemihostMode : int {
    kOpenRead = 1,         // "rb"
    kOpenReadWrite = 3,    // "r+b"
    kOpenWrite = 5,        // "wb": created, or emptied
    kOpenCreateRW = 7,     // "w+b"
    kOpenAppend = 9,       // "ab": created when missing, written at its end
};

// A handle, or -1 when the host cannot open the file.
int semihost_open(const char *path, SemihostMode mode);
// 0, or -1.
int semihost_close(int handle);
// Writes `length` bytes; true when all went.
bool semihost_write(int handle, const void *data, size_t length);
// Reads `length` bytes into `out` (which may be the board's flash: the host
// writes it as a debugger would); true when all came.
bool semihost_read(int handle, void *out, size_t length);
// Moves to absolute position `offset`; true on success.
bool semihost_seek(int handle, size_t offset);
// The file's length, or -1.
long semihost_length(int handle);
// Text on the emulator's own console (its standard error).
void semihost_print(const char *text);
// Ends the emulation: status 0 is success.
[[noreturn]] void semihost_exit(int status);

}  // namespace emulated
