// twp-gps-feed: the far end of the GPS port for a unit that runs outside this
// process (the emulated board under QEMU): the drive simulator or a recording's
// replay of board/gps, put on a socket at their own pace in wall-clock time
// from the program's start, which stands for the unit's time from its boot.
//
//   twp-gps-feed --connect SOCKET [--loop] sim[:OPTIONS]|FILE
//
// SOCKET is a Unix stream socket the emulator listens on (it is waited for up
// to 10 s). What the unit sends to its receiver is read and dropped. Ends when
// the emulator closes the socket, or after a recording that does not loop.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "gps_replay.h"
#include "gps_sim.h"

namespace {

int usage() {
    fprintf(stderr, "usage: twp-gps-feed --connect SOCKET [--loop] sim[:OPTIONS]|FILE\n");
    return 2;
}

int connect_socket(const char *path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path) {
        return -1;
    }
    strcpy(address.sun_path, path);
    for (int attempt = 0; attempt < 200; attempt++) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            return fd;
        }
        close(fd);
        usleep(50000);
    }
    return -1;
}

uint64_t now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

// Waits until `untilUs` (monotonic), dropping what arrives; false when the
// far end has gone.
bool wait_until(int fd, uint64_t untilUs) {
    for (;;) {
        const uint64_t now = now_us();
        if (now >= untilUs) {
            return true;
        }
        pollfd p = {fd, POLLIN, 0};
        const int ms = int((untilUs - now + 999) / 1000);
        const int n = poll(&p, 1, ms);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            char drop[256];
            const ssize_t got = read(fd, drop, sizeof drop);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                return false;
            }
        }
    }
}

bool send_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *socketPath = nullptr;
    const char *source = nullptr;
    bool loop = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--connect") == 0 && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (strcmp(argv[i], "--loop") == 0) {
            loop = true;
        } else if (source == nullptr && argv[i][0] != '-') {
            source = argv[i];
        } else {
            return usage();
        }
    }
    if (socketPath == nullptr || source == nullptr) {
        return usage();
    }
    signal(SIGPIPE, SIG_IGN);

    const bool sim = strcmp(source, "sim") == 0 || strncmp(source, "sim:", 4) == 0;
    gpsboard::GpsSimOptions options;
    gpsboard::NmeaReplay replay;
    std::string error;
    if (sim ? !gpsboard::gpssim_parse(source, &options, &error)
            : !replay.load_file(source, &error)) {
        fprintf(stderr, "twp-gps-feed: %s\n", error.c_str());
        return 2;
    }
    replay.set_loop(loop);
    gpsboard::GpsSim simulator(options);

    const uint64_t start = now_us();
    const int fd = connect_socket(socketPath);
    if (fd < 0) {
        fprintf(stderr, "twp-gps-feed: cannot connect to %s: %s\n", socketPath, strerror(errno));
        return 1;
    }
    std::string bytes;
    for (uint64_t k = 0;; k++) {
        uint64_t atUs;
        if (sim) {
            atUs = simulator.cycle_time_us(k);
            bytes = simulator.cycle(k);
        } else if (!replay.cycle(k, &atUs, &bytes)) {
            break;
        }
        if (!wait_until(fd, start + atUs) || !send_all(fd, bytes.data(), bytes.size())) {
            break;
        }
    }
    close(fd);
    return 0;
}
