#include "gps_board.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include "gps_sim.h"
#include "kernel_host.h"
#include "usart_board.h"

namespace {

void toUnit(const std::string &bytes) {
    usart_board_to_unit(USART_BOARD_GPS, reinterpret_cast<const uint8_t *>(bytes.data()),
                        bytes.size());
}

// --- the simulator: one cycle every 100 ms of unit time from the first poll.
struct SimSource {
    std::unique_ptr<GpsSim> sim;
    bool started = false;
    uint64_t startUs = 0;
    uint64_t next = 0;
};
SimSource g_sim;

void sim_poll(void *, int) {
    const uint64_t now = kernel_host_now_us();
    if (!g_sim.started) {
        g_sim.started = true;
        g_sim.startUs = now;
    }
    while (g_sim.startUs + g_sim.next * GPS_SIM_CYCLE_US <= now) {
        toUnit(g_sim.sim->cycle(g_sim.next));
        ++g_sim.next;
    }
}

// --- a file of sentences, paced by their UTC times.
struct FileSource {
    std::vector<std::string> lines;
    std::vector<int64_t> offsetMs;  // from the first timed line; -1: with the one before
    size_t index = 0;
    bool loop = false;
    bool started = false;
    uint64_t baseUs = 0;       // unit time of offset 0 in this pass
    int64_t passLengthMs = 0;  // a pass lasts the last offset plus one cycle
};
FileSource g_file;

// Milliseconds of the day in a GGA or RMC time field, or -1.
int64_t sentenceTime(const std::string &line) {
    if (line.size() < 17 || line[0] != '$' ||
        (line.compare(3, 4, "GGA,") != 0 && line.compare(3, 4, "RMC,") != 0)) {
        return -1;
    }
    int h, m, s, ms = 0;
    if (sscanf(line.c_str() + 7, "%2d%2d%2d.%3d", &h, &m, &s, &ms) < 3) {
        return -1;
    }
    return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

bool file_load(const char *path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::string("--gps: cannot read ") + path;
        return false;
    }
    g_file = FileSource{};
    std::string line;
    int64_t first = -1, previous = -1, dayOffset = 0, last = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        int64_t t = sentenceTime(line);
        int64_t offset = -1;
        if (t >= 0) {
            if (previous >= 0 && t + dayOffset < previous - 12 * 3600 * 1000LL) {
                dayOffset += 24 * 3600 * 1000LL;  // past midnight
            }
            t += dayOffset;
            if (first < 0) {
                first = t;
            }
            offset = t - first < 0 ? 0 : t - first;
            previous = t;
            last = offset;
        }
        g_file.lines.push_back(line + "\r\n");
        g_file.offsetMs.push_back(offset);
    }
    if (g_file.lines.empty()) {
        *error = std::string("--gps: no sentences in ") + path;
        return false;
    }
    g_file.passLengthMs = last + GPS_SIM_CYCLE_US / 1000;
    return true;
}

void file_poll(void *, int) {
    const uint64_t now = kernel_host_now_us();
    if (!g_file.started) {
        g_file.started = true;
        g_file.baseUs = now;
    }
    for (;;) {
        if (g_file.index >= g_file.lines.size()) {
            if (!g_file.loop) {
                return;
            }
            g_file.index = 0;
            g_file.baseUs += static_cast<uint64_t>(g_file.passLengthMs) * 1000u;
        }
        const int64_t offset = g_file.offsetMs[g_file.index];
        if (offset >= 0 && g_file.baseUs + static_cast<uint64_t>(offset) * 1000u > now) {
            return;
        }
        toUnit(g_file.lines[g_file.index]);
        ++g_file.index;
    }
}

// --- a real receiver on a host serial device.
int g_deviceFd = -1;

void device_poll(void *, int) {
    uint8_t buffer[256];
    for (;;) {
        const ssize_t n = read(g_deviceFd, buffer, sizeof(buffer));
        if (n <= 0) {
            return;
        }
        usart_board_to_unit(USART_BOARD_GPS, buffer, static_cast<size_t>(n));
    }
}

void device_from_unit(void *, uint8_t byte) {
    if (write(g_deviceFd, &byte, 1) < 0) {
        // the receiver is gone; nothing the unit could do about it
    }
}

bool device_open(const char *path, std::string *error) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = std::string("--gps: cannot open ") + path + ": " + strerror(errno);
        return false;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B38400);
        cfsetospeed(&tio, B38400);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &tio);
    }
    if (g_deviceFd >= 0) {
        close(g_deviceFd);
    }
    g_deviceFd = fd;
    return true;
}

}  // namespace

bool gps_board_set_source(const char *spec, std::string *error) {
    if (strcmp(spec, "none") == 0) {
        usart_board_connect(USART_BOARD_GPS, nullptr);
        return true;
    }
    if (strncmp(spec, "sim", 3) == 0 && (spec[3] == '\0' || spec[3] == ':')) {
        GpsSimOptions options;
        if (!gps_sim_parse(spec[3] == ':' ? spec + 4 : "", &options, error)) {
            return false;
        }
        g_sim = SimSource{};
        g_sim.sim = std::make_unique<GpsSim>(options);
        UsartFarEnd end = {nullptr, nullptr, sim_poll, nullptr};
        usart_board_connect(USART_BOARD_GPS, &end);
        return true;
    }
    struct stat st;
    if (stat(spec, &st) != 0) {
        *error = std::string("--gps takes none, sim[:OPTIONS], a file or a device, not ") + spec;
        return false;
    }
    if (S_ISCHR(st.st_mode)) {
        if (!device_open(spec, error)) {
            return false;
        }
        UsartFarEnd end = {nullptr, device_from_unit, device_poll, nullptr};
        usart_board_connect(USART_BOARD_GPS, &end);
        return true;
    }
    const bool loop = g_file.loop;
    if (!file_load(spec, error)) {
        return false;
    }
    g_file.loop = loop;
    UsartFarEnd end = {nullptr, nullptr, file_poll, nullptr};
    usart_board_connect(USART_BOARD_GPS, &end);
    return true;
}

bool gps_board_set_loop(std::string *) {
    g_file.loop = true;
    return true;
}
