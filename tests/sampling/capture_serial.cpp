/*
 * Provides a Serial port whose writes, by character or by string, add to one shared text, while
 * its reads return 0 at once; opening the port does not clear the text, so callers empty it
 * through the reference.
 */
#include "capture_serial.h"

namespace {
std::string g_text;
void cap_init(unsigned int, unsigned int, unsigned int, unsigned int) {}
int cap_get_c_wait(char *, size_t) {
    return 0;
}
char cap_get_c(void) {
    return 0;
}
int cap_get_line(char *, int) {
    return 0;
}
int cap_get_line_wait(char *, int, size_t) {
    return 0;
}
void cap_put_c(char c) {
    g_text.push_back(c);
}
void cap_put_s(const char *s) {
    g_text += s;
}
void cap_flush(void) {}
Serial g_serial = {cap_init,          cap_get_c_wait, cap_get_c, cap_get_line,
                   cap_get_line_wait, cap_put_c,      cap_put_s, cap_flush};
}  // namespace

std::string &capture_text() {
    return g_text;
}
Serial *capture_serial() {
    return &g_serial;
}
