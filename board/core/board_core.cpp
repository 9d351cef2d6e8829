#include "board_core.h"

#include <fcntl.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace {

std::mutex g_lock;
std::string g_dataDir = "./twp-data";
BoardResetCause g_cause = BOARD_RESET_POWER_ON;
std::vector<std::pair<std::string, std::string>> g_hidden;
std::vector<BoardStopHook> g_stopHooks;
std::vector<BoardStopHook> g_powerLossHooks;
std::vector<BoardBootHook> g_bootHooks;

// Indexed by the BoardResetCause value, so the order must follow the enum.
const char *const kCauseNames[] = {"power-on", "software", "watchdog"};

// The caller holds g_lock. A known name gets its new value in place: "usb-fd" set to 5 and then to
// 7 leaves one entry, 7, at its old position.
void set_hidden_locked(const std::string &name, const std::string &value) {
    for (auto &entry : g_hidden) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    g_hidden.emplace_back(name, value);
}

}  // namespace

void board_set_data_dir(const char *dir) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_dataDir = (dir && *dir) ? dir : ".";
}

const char *board_data_dir(void) {
    return g_dataDir.c_str();
}

std::string board_data_path(const char *name) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string path = g_dataDir;
    // Adds the slash only when it is missing: "./twp-data" and "flash.bin" give
    // "./twp-data/flash.bin".
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + name;
}

void board_set_reset_cause(BoardResetCause cause) {
    g_cause = cause;
}

BoardResetCause board_reset_cause(void) {
    return g_cause;
}

const char *board_reset_cause_name(BoardResetCause cause) {
    // As unsigned, a negative value turns into a large one, so a single comparison rejects both
    // ends.
    unsigned index = static_cast<unsigned>(cause);
    return index < 3 ? kCauseNames[index] : "unknown";
}

// On false, a null name included, *cause keeps its old value.
bool board_parse_reset_cause(const char *name, BoardResetCause *cause) {
    for (unsigned i = 0; i < 3; ++i) {
        if (name && strcmp(name, kCauseNames[i]) == 0) {
            *cause = static_cast<BoardResetCause>(i);
            return true;
        }
    }
    return false;
}

bool board_add_exec_arg(const char *arg) {
    if (!arg || strncmp(arg, "--", 2) != 0) {
        return false;
    }
    const char *eq = strchr(arg + 2, '=');
    // The name must not be empty but the value may be: "--a=" is taken, "--=5" and "--resumed" are
    // refused. Only the first '=' splits, so "--a=b=c" gives "a" the value "b=c".
    if (!eq || eq == arg + 2) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    set_hidden_locked(std::string(arg + 2, eq), std::string(eq + 1));
    return true;
}

void board_set_hidden_option(const char *name, const char *value) {
    if (!name || !*name) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    // A null value is stored as empty, so the option still counts as given.
    set_hidden_locked(name, value ? value : "");
}

const char *board_hidden_option(const char *name) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto &entry : g_hidden) {
        if (name && entry.first == name) {
            // Points into the stored entry; copy it before options are set or cleared again.
            return entry.second.c_str();
        }
    }
    return nullptr;
}

std::vector<std::string> board_exec_args(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> args;
    for (const auto &entry : g_hidden) {
        args.push_back("--" + entry.first + "=" + entry.second);
    }
    return args;
}

void board_clear_hidden_options(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_hidden.clear();
}

int board_keep_fd_across_exec(int fd) {
    // The current flags are read first so that only FD_CLOEXEC changes.
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        return -1;
    }
    return fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0 ? -1 : 0;
}

void board_add_boot_hook(BoardBootHook hook) {
    if (!hook) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    for (BoardBootHook existing : g_bootHooks) {
        if (existing == hook) {
            return;
        }
    }
    g_bootHooks.push_back(hook);
}

void board_run_boot_hooks(uint64_t startUs) {
    std::vector<BoardBootHook> hooks;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Hooks run from a copy, so they may call functions that take g_lock; one added meanwhile
        // waits for the next run.
        hooks = g_bootHooks;
    }
    for (BoardBootHook hook : hooks) {
        hook(startUs);
    }
}

namespace {
void add_hook(std::vector<BoardStopHook> *hooks, BoardStopHook hook) {
    if (!hook) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    for (BoardStopHook existing : *hooks) {
        if (existing == hook) {
            return;
        }
    }
    hooks->push_back(hook);
}

void run_hooks(const std::vector<BoardStopHook> *registered) {
    std::vector<BoardStopHook> hooks;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        hooks = *registered;
    }
    for (BoardStopHook hook : hooks) {
        hook();
    }
}
}  // namespace

void board_add_stop_hook(BoardStopHook hook) {
    add_hook(&g_stopHooks, hook);
}

void board_add_power_loss_hook(BoardStopHook hook) {
    add_hook(&g_powerLossHooks, hook);
}

void board_run_power_loss_hooks(void) {
    run_hooks(&g_powerLossHooks);
}

namespace {
std::vector<std::pair<std::string, std::string>> g_links;
}

void board_remove_link_at_exit(const char *link, const char *target) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_links.emplace_back(link, target);
}

void board_remove_links(void) {
    std::vector<std::pair<std::string, std::string>> links;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Taking the whole list leaves it empty, so a second call removes nothing twice.
        links.swap(g_links);
    }
    for (const auto &[link, target] : links) {
        char buffer[4096];
        ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
        // readlink adds no terminator, so the length comes from n. A link that is gone or now
        // points elsewhere is left alone.
        if (n >= 0 && std::string(buffer, size_t(n)) == target) {
            unlink(link.c_str());
        }
    }
}

void board_run_stop_hooks(void) {
    run_hooks(&g_stopHooks);
}

namespace {

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Written before the handlers are installed: the handler only reads it.
char g_faultMarkPath[4096];

// Async-signal-safe: the mark holds the signal's number as text.
void leave_fault_mark(int sig) {
    int fd = open(g_faultMarkPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        char text[4] = {char('0' + sig / 10 % 10), char('0' + sig % 10), '\n', '\0'};
        ssize_t written = write(fd, text, 3);
        (void)written;
        close(fd);
    }
    // The handler was reset on entry and the signal is not blocked: raising it
    // again ends the process as the signal would have.
    raise(sig);
}

}  // namespace

void board_record_faults(void) {
    std::string path = board_data_path("fault.mark");
    if (path.size() >= sizeof g_faultMarkPath) {
        return;
    }
    memcpy(g_faultMarkPath, path.c_str(), path.size() + 1);
    for (int sig : kFaultSignals) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = leave_fault_mark;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

int board_take_fault_mark(void) {
    std::string path = board_data_path("fault.mark");
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        return 0;
    }
    int sig = 0;
    if (fscanf(f, "%d", &sig) != 1 || sig <= 0) {
        sig = SIGSEGV;  // a mark cut short still tells of a fault
    }
    fclose(f);
    unlink(path.c_str());
    return sig;
}

std::string board_time_text(uint64_t us) {
    char text[40];
    snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64 " s", us / 1000000u,
             (us % 1000000u) / 1000u);
    return text;
}
