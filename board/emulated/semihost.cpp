// Semihosting calls: an operation number in r0, the address of its argument
// block in r1, the result back in r0 (the Arm semihosting interface).
#include "semihost.h"

#include <string.h>

namespace emulated {

namespace {

constexpr int kSysOpen = 0x01;
constexpr int kSysClose = 0x02;
constexpr int kSysWrite0 = 0x04;
constexpr int kSysWrite = 0x05;
constexpr int kSysRead = 0x06;
constexpr int kSysSeek = 0x0A;
constexpr int kSysFlen = 0x0C;
constexpr int kSysExit = 0x18;
constexpr uintptr_t kApplicationExit = 0x20026;
constexpr uintptr_t kRunTimeErrorUnknown = 0x20023;

int call(int operation, const void *argument) {
    register int r0 __asm__("r0") = operation;
    register const void *r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

}  // namespace

int semihost_open(const char *path, SemihostMode mode) {
    const uintptr_t block[3] = {uintptr_t(path), uintptr_t(mode), strlen(path)};
    return call(kSysOpen, block);
}

int semihost_close(int handle) {
    const uintptr_t block[1] = {uintptr_t(handle)};
    return call(kSysClose, block);
}

bool semihost_write(int handle, const void *data, size_t length) {
    const uintptr_t block[3] = {uintptr_t(handle), uintptr_t(data), length};
    return length == 0 || call(kSysWrite, block) == 0;  // the bytes not written
}

bool semihost_read(int handle, void *out, size_t length) {
    const uintptr_t block[3] = {uintptr_t(handle), uintptr_t(out), length};
    return length == 0 || call(kSysRead, block) == 0;  // the bytes not read
}

bool semihost_seek(int handle, size_t offset) {
    const uintptr_t block[2] = {uintptr_t(handle), offset};
    return call(kSysSeek, block) == 0;
}

long semihost_length(int handle) {
    const uintptr_t block[1] = {uintptr_t(handle)};
    return call(kSysFlen, block);
}

void semihost_print(const char *text) {
    call(kSysWrite0, text);
}

void semihost_exit(int status) {
    // SYS_EXIT takes its reason in r1 itself, not a block.
    call(kSysExit, reinterpret_cast<const void *>(status == 0 ? kApplicationExit
                                                              : kRunTimeErrorUnknown));
    for (;;) {
    }
}

}  // namespace emulated
