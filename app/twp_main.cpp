// twp: the whole unit on this host. Parses the options, prepares the data
// directory and the flash image, boots the firmware on the host kernel and, when
// the unit resets (cpu_reset or the watchdog), re-executes itself so the unit
// starts again with fresh RAM while the flash image, the data directory and the
// devices that keep their descriptors survive.
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_options.h"
#include "board_core.h"
#include "board_options.h"
#include "default_circuit_store.h"
#include "flash_board.h"
#include "kernel_host.h"
#include "luaTask.h"
#include "main.h"
#include "power_down.h"
#include "printk.h"
#include "usb_board.h"
#include "watchdog.h"
#include "watchdog_board.h"

namespace {

// Marks the start of the hidden options a reset passes on.
const char kResumedMarker[] = "--resumed";
const char kResetCauseOption[] = "reset-cause";
const char kUnitTimeOption[] = "unit-time-us";
const char kDataLockOption[] = "data-lock-fd";

// The open lock file of the data directory, held for the whole run and handed to
// the restarted unit across exec (a reset is the same run).
int g_dataLockFd = -1;

std::vector<std::string> g_carriedArgs;  // the options given, minus those not carried
uint64_t g_startUs = 0;

std::atomic<bool> g_signalled{false};
std::atomic<bool> g_exiting{false};
sigset_t g_stopSignals;

void mirror_to_stderr(const char *text) {
    fputs(text, stderr);
}

void usage_error(const std::string &message) {
    fprintf(stderr, "twp: %s\nTry 'twp --help'.\n", message.c_str());
    exit(2);
}

// The part after "--resumed": "--name=value" each.
void read_hidden_options(const std::vector<std::string> &hidden) {
    for (const std::string &arg : hidden) {
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") != 0 || eq == std::string::npos || eq == 2) {
            usage_error("bad hidden option " + arg);
        }
        std::string name = arg.substr(2, eq - 2);
        std::string value = arg.substr(eq + 1);
        if (name == kResetCauseOption) {
            BoardResetCause cause;
            if (!board_parse_reset_cause(value.c_str(), &cause)) {
                usage_error("bad reset cause " + value);
            }
            board_set_reset_cause(cause);
        } else if (name == kUnitTimeOption) {
            char *end = nullptr;
            errno = 0;
            unsigned long long us = strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0) {
                usage_error("bad unit time " + value);
            }
            g_startUs = us;
        } else if (name == kDataLockOption) {
            char *end = nullptr;
            long fd = strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || fd < 0 || fd > 65535) {
                usage_error("bad lock descriptor " + value);
            }
            g_dataLockFd = int(fd);
        } else {
            board_set_hidden_option(name.c_str(), value.c_str());
        }
    }
}

void read_options(const std::vector<std::string> &args) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        const AppOptionRef option = app_find_option(name.c_str());
        if (!option) {
            usage_error("unknown option " + args[i]);
        }
        std::vector<std::string> taken = {args[i]};
        if (option.takes_value() && !inlineValue) {
            if (i + 1 >= args.size()) {
                usage_error(name + " needs " + option.arg());
            }
            value = args[++i];
            taken.push_back(value);
        } else if (!option.takes_value() && inlineValue) {
            usage_error(name + " takes no value");
        }
        std::string error;
        if (!option.apply(option.takes_value() ? value.c_str() : nullptr, &error)) {
            usage_error(error);
        }
        if (option.carried()) {
            g_carriedArgs.insert(g_carriedArgs.end(), taken.begin(), taken.end());
        }
    }
}

void prepare_data_dir() {
    std::error_code ec;
    std::filesystem::create_directories(g_app.dataDir, ec);
    if (!ec) {
        std::filesystem::create_directories(std::filesystem::path(g_app.dataDir) / "sdcard", ec);
    }
    if (ec) {
        fprintf(stderr, "twp: cannot create data directory %s: %s\n", g_app.dataDir.c_str(),
                ec.message().c_str());
        exit(1);
    }
    // One unit per data directory: a second twp on it would share the flash image
    // and the card. The lock goes with the process (and its restarts).
    if (g_dataLockFd < 0) {
        std::string lockPath = (std::filesystem::path(g_app.dataDir) / "twp.lock").string();
        g_dataLockFd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
        if (g_dataLockFd < 0) {
            fprintf(stderr, "twp: cannot open %s: %s\n", lockPath.c_str(), strerror(errno));
            exit(1);
        }
        if (flock(g_dataLockFd, LOCK_EX | LOCK_NB) != 0) {
            fprintf(stderr,
                    "twp: the data directory %s is in use by another twp; stop that one or "
                    "give this one another --data\n",
                    g_app.dataDir.c_str());
            exit(1);
        }
    }
    board_set_data_dir(g_app.dataDir.c_str());
    std::string image = board_data_path("flash.bin");
    if (flash_board_open(image.c_str()) != 0) {
        fprintf(stderr, "twp: cannot open flash image %s: %s\n", image.c_str(), strerror(errno));
        exit(1);
    }
}

// SIGINT and SIGTERM are blocked in every thread and taken here, so the run ends
// through the kernel's asynchronous stop.
void signal_thread() {
    for (;;) {
        int sig = 0;
        if (sigwait(&g_stopSignals, &sig) != 0 || g_exiting.load()) {
            return;
        }
        g_signalled = true;
        power_down_request();
    }
}

// The --test-reset-at event: what cpu_reset does, from interrupt context, where
// the kernel ends the run once the handler returns.
void request_reset(void *) {
    kernel_host_stop(KERNEL_STOP_RESET);
}

// --heap-report: the kernel heap in bytes (headers included, as the
// firmware's free size counts them). The free bytes and the largest free block
// are those of the last moment of --for, before the unit powers down (which
// closes its files and returns their blocks), or of the run's end without it;
// the counts are those of the whole run.
KernelHeapStats g_heapAtEnd;
bool g_heapTaken = false;

void take_heap(void *) {
    g_heapAtEnd = kernel_host_heap_stats();
    g_heapTaken = true;
}

void report_heap() {
    const KernelHeapStats heap = kernel_host_heap_stats();
    const KernelHeapStats &moment = g_heapTaken ? g_heapAtEnd : heap;
    fprintf(stderr,
            "twp: heap %zu, free %zu, lowest free %zu, largest free block %zu, failed requests "
            "%zu, interpreter allocations refused %" PRIu32 "\n",
            heap.arenaBytes, moment.freeBytes, heap.minFreeBytes, moment.largestFreeBlock,
            heap.failedRequests, lua_refused_allocations());
}

[[noreturn]] void restart(int reason, uint64_t reachedUs, const sigset_t &oldMask) {
    std::vector<std::string> args = {"twp"};
    args.insert(args.end(), g_carriedArgs.begin(), g_carriedArgs.end());
    args.push_back(kResumedMarker);
    BoardResetCause cause =
        reason == KERNEL_STOP_WATCHDOG ? BOARD_RESET_WATCHDOG : BOARD_RESET_SOFTWARE;
    args.push_back(std::string("--") + kResetCauseOption + "=" + board_reset_cause_name(cause));
    args.push_back(std::string("--") + kUnitTimeOption + "=" + std::to_string(reachedUs));
    if (g_dataLockFd >= 0) {
        args.push_back(std::string("--") + kDataLockOption + "=" + std::to_string(g_dataLockFd));
    }
    for (const std::string &arg : board_exec_args()) {
        args.push_back(arg);
    }
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    fflush(nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    execv("/proc/self/exe", argv.data());
    fprintf(stderr, "twp: cannot restart the unit: %s\n", strerror(errno));
    exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    // Links made for host programs go when the unit stops for good (any exit; a
    // restart after a reset execs and keeps them).
    atexit(board_remove_links);
    std::vector<std::string> args, hidden;
    bool resumed = false;
    for (int i = 1; i < argc; ++i) {
        if (!resumed && strcmp(argv[i], kResumedMarker) == 0) {
            resumed = true;
        } else {
            (resumed ? hidden : args).push_back(argv[i]);
        }
    }
    // The board's models bring their own options, boot hooks and scenario kinds.
    app_register_board();
    read_hidden_options(hidden);
    read_options(args);
    std::string contradiction;
    if (!board_check_options(&contradiction)) {
        usage_error(contradiction);
    }
    // Without --for, the end of piped input on the USB port ends the run.
    usb_board_set_stop_at_eof(g_app.forUs == 0);
    if (g_app.help) {
        fputs(app_usage().c_str(), stdout);
        return 0;
    }
    prepare_data_dir();
    if (g_app.powerCutAfterPages >= 0) {
        flash_board_cut_after_pages(uint32_t(g_app.powerCutAfterPages));
        flash_board_power_cut_ends_process(1);
    }
    if (g_app.logStderr) {
        printk_set_mirror(mirror_to_stderr);
    }

    // A run that ended in a host fault stands for a processor fault: its
    // handler waits for the watchdog, so this start is a watchdog reset.
    if (int fault = board_take_fault_mark(); fault != 0 && !resumed) {
        board_set_reset_cause(BOARD_RESET_WATCHDOG);
        fprintf(stderr, "twp: the last run ended in a fault (signal %d): starting as after "
                "a watchdog reset\n", fault);
    }
    board_record_faults();
    if (resumed && board_reset_cause() != BOARD_RESET_POWER_ON) {
        fprintf(stderr, "twp: restarted after a %s reset at %s\n",
                watchdog_device_is_watchdog_reset() ? "watchdog" : "processor",
                board_time_text(g_startUs).c_str());
    }
    if (g_app.forUs && g_startUs >= g_app.forUs) {
        board_run_stop_hooks();
        flash_board_close();
        return 0;
    }

    sigset_t oldMask;
    sigemptyset(&g_stopSignals);
    sigaddset(&g_stopSignals, SIGINT);
    sigaddset(&g_stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &g_stopSignals, &oldMask);
    std::thread signals(signal_thread);

    KernelHostConfig config;
    config.clock = g_app.clock;
    config.startUs = g_startUs;
    // The end of --for is an orderly power-down (power_down.h) just after the
    // last moment of the run, once everything due then has run.
    config.runForUs = 0;
    kernel_host_configure(config);
    if (g_app.stallAtUs > g_startUs) {
        watchdog_board_ignore_restarts_from(g_app.stallAtUs);
    }
    if (g_app.resetAtUs > g_startUs) {
        kernel_host_schedule(g_app.resetAtUs, request_reset, nullptr);
    }
    power_down_arm(g_app.forUs ? g_app.forUs + 1 : 0);
    if (g_app.heapReport && g_app.forUs) {
        kernel_host_schedule(g_app.forUs, take_heap, nullptr);
    }
    default_circuit_store_arm();
    // The models' boot hooks, in the order they registered: each device's
    // first events of the run (the GPS source, the scenario, the CAN bus, ...).
    board_run_boot_hooks(g_startUs);
    int reason = g_signalled ? int(KERNEL_STOP_REQUESTED) : kernel_host_boot(firmware_main);
    uint64_t reachedUs = kernel_host_now_us();

    g_exiting = true;
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    board_run_stop_hooks();
    if (g_app.heapReport) {
        report_heap();
    }

    if (!g_signalled && (reason == KERNEL_STOP_RESET || reason == KERNEL_STOP_WATCHDOG) &&
        !(g_app.forUs && reachedUs >= g_app.forUs)) {
        restart(reason, reachedUs, oldMask);
    }
    flash_board_close();
    fflush(nullptr);
    return 0;
}
