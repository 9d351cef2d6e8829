/*
 * Gives the link code in-memory serial ports. The Serial callbacks take no argument that names a
 * port, so each port gets its own instantiation of the templates, with its index fixed at compile
 * time. Reads advance pos through the input of a FakePort and writes append to its output; tests
 * reach that same object through fake_port.
 */
#include "fake_serial.h"

namespace {

FakePort ports[2];

template <int N>
struct Ops {
    static int get_c_wait(char *c, size_t delay) {
        (void)delay;
        FakePort &p = ports[N];
        if (p.exhausted()) {
            if (p.endless) {
                *c = p.next_endless();
                return 1;
            }
            // Dry input counts as a wait that has already run out, whatever the delay; *c is left
            // alone.
            return 0;
        }
        *c = p.input[p.pos++];
        return 1;
    }
    static char get_c(void) {
        FakePort &p = ports[N];
        if (p.exhausted()) {
            if (p.endless) {
                return p.next_endless();
            }
            p.emptyReads++;
            return p.whenEmpty;
        }
        return p.input[p.pos++];
    }
    static int get_line_wait(char *s, int len, size_t delay) {
        int n = 0;
        // One place is kept for the terminator, so len 5 gives at most 4 characters, a newline
        // included.
        while (n < len - 1) {
            char c;
            if (!get_c_wait(&c, delay)) {
                break;
            }
            s[n++] = c;
            if (c == '\n') {
                break;
            }
        }
        if (len > 0) {
            s[n] = '\0';
        }
        return n;
    }
    static int get_line(char *s, int len) { return get_line_wait(s, len, SERIAL_WAIT_FOREVER); }
    static void put_c(char c) { ports[N].output.push_back(c); }
    static void put_s(const char *s) { ports[N].output.append(s); }
    static void flush(void) {
        FakePort &p = ports[N];
        p.pos = p.input.size();
        p.flushes++;
    }
    static void init(unsigned int, unsigned int, unsigned int, unsigned int) {}
};

template <int N>
Serial make_serial() {
    return Serial{Ops<N>::init,          Ops<N>::get_c_wait, Ops<N>::get_c, Ops<N>::get_line,
                  Ops<N>::get_line_wait, Ops<N>::put_c,      Ops<N>::put_s, Ops<N>::flush};
}

Serial serials[2] = {make_serial<0>(), make_serial<1>()};

}  // namespace

FakePort &fake_port(int which) {
    return ports[which];
}
Serial *fake_serial(int which) {
    return &serials[which];
}
