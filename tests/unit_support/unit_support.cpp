/*
 * Runs the twp binary as a child process with its three standard streams on pipes, and gives tests
 * helpers for temporary directories and pseudo-terminals. start() forks the child, and pump() is
 * the one place that moves its output into the collected strings. write(), wait_for() and wait()
 * all call pump() while they wait, so the child cannot stall on a full output pipe. A descriptor
 * of -1 means closed, and the loops use that to tell when output has ended.
 */
#include "unit_support.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

namespace twp_unit {

namespace {

// Monotonic, so setting the system's date does not move a deadline.
double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Writing to a child that has exited would otherwise end the test process by signal; with SIGPIPE
// ignored, the write fails with an error instead.
void ignore_sigpipe() {
    static bool done = false;
    if (!done) {
        signal(SIGPIPE, SIG_IGN);
        done = true;
    }
}

// Resetting to -1 makes a second call harmless and tells pump() to skip the stream.
void close_fd(int *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

}  // namespace

std::string twp_binary() {
    const char *dir = getenv("TWP_BIN_DIR");
    if (dir && *dir) {
        return std::string(dir) + "/app/twp";
    }
    // Test and benchmark binaries live in BUILD/<tests|bench>/<area>/.
    char self[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string path(self);
        // Each turn cuts one path component: BUILD/tests/telemetry/name becomes BUILD after three.
        for (int up = 0; up < 3; up++) {
            size_t slash = path.rfind('/');
            if (slash == std::string::npos) {
                break;
            }
            path.resize(slash);
        }
        std::string candidate = path + "/app/twp";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "build/app/twp";
}

TempDir::TempDir() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/twp-unit-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp rewrites the X characters in place, hence the writable copy. If it fails the path
    // stays empty, which makes the destructor skip removal and UnitProcess::start() return false.
    if (mkdtemp(name.data())) {
        path_ = name.data();
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        // The error code form reports a failed removal without throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

UnitProcess::UnitProcess(const std::string &dataDir) {
    if (dataDir.empty()) {
        ownDir_ = new TempDir();
        dataDir_ = ownDir_->path();
    } else {
        dataDir_ = dataDir;
    }
}

UnitProcess::~UnitProcess() {
    if (pid_ > 0) {
        // The child is killed and reaped first, so it no longer writes to the directory that is
        // deleted at the end.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(&in_);
    close_fd(&outFd_);
    close_fd(&errFd_);
    delete ownDir_;
}

bool UnitProcess::start(const std::vector<std::string> &args) {
    if (pid_ > 0 || dataDir_.empty()) {
        return false;
    }
    ignore_sigpipe();
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting the original pipe ends. If it held the write
    // end of its own stdin, it would never see end of input.
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    std::string binary = twp_binary();
    std::vector<std::string> all = {binary, "--data", dataDir_};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of `all`, which must stay unchanged until execv.
    std::vector<char *> argv;
    for (std::string &arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // An ignored signal stays ignored across exec, so the default is restored for the child.
        signal(SIGPIPE, SIG_DFL);
        execv(binary.c_str(), argv.data());
        // _exit skips the exit handlers and buffered output copied from the test process. wait()
        // then reports 127 for a binary that could not be run.
        _exit(127);
    }
    // The parent gives up the child's ends; while it held the write ends, the output pipes would
    // never report end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    pid_ = pid;
    in_ = inPipe[1];
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // Non-blocking, so write() can turn to draining output when the pipe is full. Otherwise each
    // side could wait for the other forever.
    fcntl(in_, F_SETFL, O_NONBLOCK);
    out_.clear();
    err_.clear();
    exitCode_ = -1;
    return true;
}

// Takes at most one block of 4096 bytes from each open stream, so callers loop until they have
// what they need.
void UnitProcess::pump(int ms) {
    struct pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0) {
        fds[n++] = {outFd_, POLLIN, 0};
    }
    if (errFd_ >= 0) {
        fds[n++] = {errFd_, POLLIN, 0};
    }
    if (n == 0) {
        if (ms > 0) {
            // With both streams closed there is nothing to poll; sleeping keeps a waiting caller
            // from spinning.
            usleep(useconds_t(ms) * 1000u);
        }
        return;
    }
    if (poll(fds, nfds_t(n), ms) <= 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        // A hang-up is read too, since data may remain in the pipe; the stream is closed only when
        // read returns 0 or a lasting error.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        bool isOut = fds[i].fd == outFd_;
        if (got > 0) {
            (isOut ? out_ : err_).append(buffer, size_t(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            close_fd(isOut ? &outFd_ : &errFd_);
        }
    }
}

bool UnitProcess::write(const std::string &bytes, double seconds) {
    size_t done = 0;
    // One deadline covers the whole call, however many pieces the text is written in.
    double deadline = now_seconds() + seconds;
    while (done < bytes.size()) {
        if (in_ < 0 || now_seconds() > deadline) {
            return false;
        }
        ssize_t wrote = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += size_t(wrote);
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            return false;  // the unit closed its input
        }
        struct pollfd fd = {in_, POLLOUT, 0};
        poll(&fd, 1, 0);
        // If stdin can take more, output is only glanced at; if it is full, up to 10 ms is spent
        // waiting for output, whose draining may let the child read again.
        pump(fd.revents ? 0 : 10);
    }
    return true;
}

bool UnitProcess::wait_for(const std::string &text, double seconds, size_t from) {
    double deadline = now_seconds() + seconds;
    for (;;) {
        if (out_.size() >= from && out_.find(text, from) != std::string::npos) {
            return true;
        }
        // Tested after the search, so text in the last block before the stream closed is still
        // found.
        if (outFd_ < 0 || now_seconds() > deadline) {
            return false;
        }
        pump(20);
    }
}

void UnitProcess::close_stdin() {
    close_fd(&in_);
}

void UnitProcess::send_signal(int sig) {
    if (pid_ > 0) {
        kill(pid_, sig);
    }
}

int UnitProcess::wait(double seconds) {
    // A repeated call returns the stored code and does not wait for a process that has already
    // been reaped.
    if (pid_ <= 0) {
        return exitCode_;
    }
    double deadline = now_seconds() + seconds;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (now_seconds() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            while (outFd_ >= 0 || errFd_ >= 0) {
                pump(0);
            }
            // The kill made here would read as 128 + 9 = 137; -1 keeps a timeout apart from a
            // signal sent by someone else.
            exitCode_ = -1;
            return exitCode_;
        }
        pump(10);
    }
    pid_ = -1;
    // Everything the unit wrote before it ended.
    while (outFd_ >= 0 || errFd_ >= 0) {
        pump(100);
    }
    close_stdin();
    if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // SIGTERM, number 15, gives 143, as a shell would report it.
        exitCode_ = 128 + WTERMSIG(status);
    }
    return exitCode_;
}

std::string without_sanitizer_notes(const std::string &text) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The newline belongs to its line, and a last line without one runs to the end of the
        // text, so kept lines are copied exactly.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 2, "==") != 0) {
            kept.append(text, at, end - at);
        }
        at = end;
    }
    return kept;
}

UnitResult run_unit(const std::vector<std::string> &args, const std::string &dataDir,
                    const std::string &input, double seconds) {
    UnitResult result;
    UnitProcess unit(dataDir);
    if (!unit.start(args)) {
        // The exit code is still -1 here, the same as after a timeout.
        return result;
    }
    if (!input.empty()) {
        // The result is not checked, since the child may exit before it has read everything. The
        // time limit applies to this write and to the wait separately.
        unit.write(input, seconds);
    }
    // End of input tells the child that no more requests will come.
    unit.close_stdin();
    result.exitCode = unit.wait(seconds);
    result.out = unit.out();
    result.err = unit.err();
    return result;
}

bool wait_for_path(const std::string &path, double seconds) {
    const double end = now_seconds() + seconds;
    struct stat st;
    // stat follows symbolic links, so a link counts only once its target exists.
    while (stat(path.c_str(), &st) != 0) {
        if (now_seconds() > end) {
            return false;
        }
        usleep(10000);
    }
    return true;
}

bool read_until(int fd, std::string *got, const std::string &text, double seconds, size_t from) {
    const double end = now_seconds() + seconds;
    // Searched before any read, so text already collected counts. `from` lets a caller pass over
    // earlier output, such as everything before its request.
    while (got->find(text, from) == std::string::npos) {
        if (now_seconds() > end) {
            return false;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got->append(buffer, size_t(n));
            } else if (n == 0) {
                // Zero bytes means the other side closed. A failed read does not end the loop,
                // which tries again until the deadline.
                return false;
            }
        }
    }
    return true;
}

bool write_text(int fd, const std::string &text) {
    // A single call: a partial write counts as failure and the rest is not sent.
    return write(fd, text.data(), text.size()) == ssize_t(text.size());
}

}  // namespace twp_unit
