// The endpoints behind the USB stand-in: stdio, a pseudo-terminal, none, and an
// in-memory one for tests.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "board_core.h"
#include "host_pty.h"
#include "kernel_host.h"
#include "usb_board.h"
#include "usb_endpoint.h"

namespace {

// A line of piped input is released to the unit at most this long.
constexpr size_t kMaxLine = 1024;

bool g_termSaved = false;
int g_termFd = -1;
struct termios g_savedTerm;

void restore_terminal(void) {
    if (g_termSaved) {
        tcsetattr(g_termFd, TCSANOW, &g_savedTerm);
        g_termSaved = false;
    }
}

uint64_t wall_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Writes everything, waiting while the descriptor is full. false on a broken pipe.
bool write_all(int fd, const uint8_t *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

class StdioEndpoint : public UsbEndpoint {
  public:
    StdioEndpoint(int inFd, int outFd)
        : in_(inFd < 0 ? STDIN_FILENO : inFd), out_(outFd < 0 ? STDOUT_FILENO : outFd) {
        signal(SIGPIPE, SIG_IGN);
        tty_ = isatty(in_) != 0;
        if (tty_ && !g_termSaved && tcgetattr(in_, &g_savedTerm) == 0) {
            g_termFd = in_;
            g_termSaved = true;
            struct termios raw = g_savedTerm;
            // Bytes as typed, no echo, no line editing; signals stay on so Ctrl-C
            // stops the unit. Output processing stays as it was.
            raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
            raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
            raw.c_lflag |= ISIG;
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(in_, TCSANOW, &raw);
            // Restored before a reset re-executes the unit (which sets it again)
            // and at exit.
            board_add_stop_hook(restore_terminal);
            atexit(restore_terminal);
        }
        struct termios outTerm;
        if (isatty(out_) && tcgetattr(out_, &outTerm) == 0) {
            crlfToNl_ = (outTerm.c_oflag & OPOST) && (outTerm.c_oflag & ONLCR);
        }
    }

    bool is_open() override { return true; }

    void poll(int mayBlock) override {
        if (mayBlock && usb_board_host_idle()) {
            flush_pending_cr();
        }
        if (!eof_) {
            if (tty_ || !mayBlock) {
                read_available();
            } else if (usb_board_host_idle() && usb_board_host_view().portOpen) {
                read_line();
            }
        }
        if (eof_ && usb_board_stop_at_eof() && usb_board_host_idle() &&
            usb_board_host_view().enumerated) {
            kernel_host_stop(KERNEL_STOP_REQUESTED);
        }
    }

    bool write(const uint8_t *data, size_t length) override {
        if (broken_) {
            return true;
        }
        if (!crlfToNl_) {
            send(data, length);
            return true;
        }
        // The terminal turns a line feed into carriage return + line feed
        // itself, so the unit's "\r\n" goes out as "\n" and the screen (or a
        // capture of it) shows one "\r\n", not "\r\r\n". A carriage return at
        // the end of a packet waits for the next byte to know which it is.
        uint8_t out[256];
        size_t n = 0;
        for (size_t i = 0; i < length; ++i) {
            const uint8_t c = data[i];
            if (pendingCr_) {
                pendingCr_ = false;
                if (c != '\n') {
                    out[n++] = '\r';
                }
            }
            if (c == '\r') {
                pendingCr_ = true;
            } else {
                out[n++] = c;
            }
            if (n >= sizeof out - 2) {
                send(out, n);
                n = 0;
            }
        }
        send(out, n);
        return true;
    }

  private:
    void send(const uint8_t *data, size_t length) {
        if (length > 0 && !broken_ && !write_all(out_, data, length)) {
            broken_ = true;  // nobody reads any more: the bytes go nowhere
        }
    }

    // A carriage return held back at the end of a packet goes out once the unit
    // waits for input (nothing more is coming for now).
    void flush_pending_cr() {
        if (pendingCr_) {
            pendingCr_ = false;
            const uint8_t cr = '\r';
            send(&cr, 1);
        }
    }

    void read_available() {
        while (readable(in_)) {
            uint8_t buffer[256];
            ssize_t n = read(in_, buffer, sizeof buffer);
            if (n > 0) {
                usb_board_host_write(buffer, size_t(n));
                if (size_t(n) < sizeof buffer) {
                    return;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                eof_ = true;
                return;
            } else {
                return;
            }
        }
    }

    // One line (to its first carriage return or line feed), read byte by byte so
    // nothing beyond it is taken from the pipe.
    void read_line() {
        uint8_t line[kMaxLine];
        size_t n = 0;
        while (n < kMaxLine) {
            if (!wait_readable()) {
                return;  // the run is stopping
            }
            uint8_t c;
            ssize_t r = read(in_, &c, 1);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                eof_ = true;
                break;
            }
            line[n++] = c;
            if (c == '\r' || c == '\n') {
                break;
            }
        }
        if (n > 0) {
            usb_board_host_write(line, n);
        }
    }

    // Waits until the pipe has a byte or its end; false when a stop (Ctrl-C,
    // SIGTERM) is asked for meanwhile.
    bool wait_readable() {
        for (;;) {
            if (kernel_host_stop_requested()) {
                return false;
            }
            pollfd p = {in_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                return true;
            }
        }
    }

    int in_;
    int out_;
    bool tty_ = false;
    bool crlfToNl_ = false;   // output is a terminal that adds "\r" to "\n"
    bool pendingCr_ = false;  // a "\r" not yet written (see write)
    bool eof_ = false;
    bool broken_ = false;
};

class PtyEndpoint : public UsbEndpoint {
  public:
    bool open(const char *link, std::string *error) {
        return host_pty_open(&pty_, "USB port", link, "usb-fd", error);
    }

    bool is_open() override {
        refresh();
        return open_;
    }

    void poll(int) override {
        refresh();
        flush_pending();
        // Bytes a program wrote reach the unit even when it closed the port
        // before the next look at it (a quick "printf > port").
        for (int i = 0; i < 16; i++) {
            uint8_t buffer[512];
            ssize_t n = read(pty_.master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            usb_board_host_write(buffer, size_t(n));
        }
    }

    bool write(const uint8_t *data, size_t length) override {
        refresh();
        if (!open_) {
            // Nobody holds the port: the bytes are gone, as on a real host whose
            // program closed the port before the device's reply came.
            return true;
        }
        flush_pending();
        if (!pending_.empty()) {
            return false;
        }
        while (length > 0) {
            ssize_t n = ::write(pty_.master, data, length);
            if (n > 0) {
                data += n;
                length -= size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        pending_.assign(reinterpret_cast<const char *>(data), length);
        return true;
    }

  private:
    // Looking at the slave costs a system call: at most every 2 ms of wall time.
    void refresh() {
        uint64_t now = wall_ns();
        if (now - lastCheck_ >= 2000000ull || lastCheck_ == 0) {
            lastCheck_ = now;
            const bool wasOpen = open_;
            open_ = host_pty_slave_open(&pty_) != 0;
            if (wasOpen && !open_) {
                // The program closed the port: what it left unread is gone, as
                // on a serial device that is unplugged.
                pending_.clear();
                host_pty_discard_unread(&pty_);
            }
        }
    }

    void flush_pending() {
        while (!pending_.empty()) {
            ssize_t n = ::write(pty_.master, pending_.data(), pending_.size());
            if (n <= 0) {
                return;
            }
            pending_.erase(0, size_t(n));
        }
    }

    HostPty pty_;
    bool open_ = false;
    uint64_t lastCheck_ = 0;
    std::string pending_;
};

class NoEndpoint : public UsbEndpoint {
  public:
    bool is_open() override { return false; }
    void poll(int) override {}
    bool write(const uint8_t *, size_t) override { return true; }
};

class TestEndpoint : public UsbEndpoint {
  public:
    explicit TestEndpoint(bool open) : open_(open) {}
    bool is_open() override { return open_; }
    void poll(int) override {}
    bool write(const uint8_t *data, size_t length) override {
        output_.append(reinterpret_cast<const char *>(data), length);
        return true;
    }
    void set_open(bool open) { open_ = open; }
    std::string take() {
        std::string s;
        s.swap(output_);
        return s;
    }

  private:
    bool open_;
    std::string output_;
};

}  // namespace

UsbEndpoint *usb_endpoint_stdio(int inFd, int outFd) {
    return new StdioEndpoint(inFd, outFd);
}

UsbEndpoint *usb_endpoint_pty(const char *link, std::string *error) {
    PtyEndpoint *pty = new PtyEndpoint();
    if (!pty->open(link, error)) {
        delete pty;
        return nullptr;
    }
    return pty;
}

UsbEndpoint *usb_endpoint_none(void) {
    return new NoEndpoint();
}

UsbEndpoint *usb_endpoint_test(bool open) {
    return new TestEndpoint(open);
}

void usb_endpoint_test_open(UsbEndpoint *endpoint, bool open) {
    if (TestEndpoint *t = dynamic_cast<TestEndpoint *>(endpoint)) {
        t->set_open(open);
    }
}

std::string usb_endpoint_test_take(UsbEndpoint *endpoint) {
    if (TestEndpoint *t = dynamic_cast<TestEndpoint *>(endpoint)) {
        return t->take();
    }
    return std::string();
}
