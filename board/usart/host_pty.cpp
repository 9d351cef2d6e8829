#include "host_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "board_core.h"

namespace {

bool fail(std::string *error, const std::string &what) {
    *error = what + ": " + strerror(errno);
    return false;
}

bool take_over(HostPty *pty, const char *value) {
    char *end = nullptr;
    long fd = strtol(value, &end, 10);
    if (!*value || *end || fd < 0 || fd > 65535) {
        return false;
    }
    if (fcntl(int(fd), F_GETFD) < 0 || !isatty(int(fd))) {
        return false;
    }
    const char *name = ptsname(int(fd));
    if (!name) {
        return false;
    }
    pty->master = int(fd);
    pty->slavePath = name;
    return true;
}

}  // namespace

bool host_pty_open(HostPty *pty, const char *what, const char *link, const char *hiddenName,
                   std::string *error) {
    const char *carried = board_hidden_option(hiddenName);
    if (!(carried && take_over(pty, carried))) {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0) {
            return fail(error, "cannot open a pseudo-terminal");
        }
        if (grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
            close(master);
            return fail(error, "cannot prepare the pseudo-terminal");
        }
        // Raw line, set through the master so the slave is raw for whoever opens it.
        struct termios tio;
        if (tcgetattr(master, &tio) == 0) {
            cfmakeraw(&tio);
            // Reads on the slave block until a byte comes, as on a freshly
            // plugged serial device (cat, a shell's read).
            tio.c_cc[VMIN] = 1;
            tio.c_cc[VTIME] = 0;
            tcsetattr(master, TCSANOW, &tio);
        }
        pty->master = master;
        pty->slavePath = ptsname(master);
        // Opening and closing the slave once makes "nobody holds it" visible on
        // the master from now on.
        int slave = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            close(slave);
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    int flags = fcntl(pty->master, F_GETFL);
    fcntl(pty->master, F_SETFL, flags | O_NONBLOCK);
    if (link && *link) {
        struct stat st;
        if (lstat(link, &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                errno = EEXIST;
                return fail(error, std::string("will not replace ") + link);
            }
            unlink(link);
        }
        if (symlink(pty->slavePath.c_str(), link) != 0) {
            return fail(error, std::string("cannot link ") + link);
        }
        board_remove_link_at_exit(link, pty->slavePath.c_str());
    }
    board_keep_fd_across_exec(pty->master);
    std::string arg = std::string("--") + hiddenName + "=" + std::to_string(pty->master);
    board_add_exec_arg(arg.c_str());
    fprintf(stderr, "twp: %s at %s\n", what, pty->slavePath.c_str());
    return true;
}

void host_pty_discard_unread(const HostPty *pty) {
    if (pty->master < 0) {
        return;
    }
    // What the master wrote waits in the slave's input queue: drop it there.
    int slave = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave >= 0) {
        tcflush(slave, TCIOFLUSH);
        close(slave);
    }
    tcflush(pty->master, TCIOFLUSH);
}

int host_pty_slave_open(const HostPty *pty) {
    if (pty->master < 0) {
        return 0;
    }
    struct pollfd p = {pty->master, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) {
        return 0;
    }
    return (p.revents & POLLHUP) ? 0 : 1;
}
