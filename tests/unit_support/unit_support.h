// Whole-unit tests: boot the real twp binary as a host would, talk to it through
// its standard input and output, and collect what it says on stderr.
//
//     twp_unit::UnitProcess unit;                 // fresh temporary data directory
//     ASSERT_TRUE(unit.start({"--usb", "stdio", "--clock", "fast"}));
//     unit.write("{\"getVer\":null}\r");
//     EXPECT_TRUE(unit.wait_for("\"ver\"", 10));
//     unit.close_stdin();
//     EXPECT_EQ(0, unit.wait(30));
//     std::string log = unit.err();
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace twp_unit {

// The twp binary: $TWP_BIN_DIR/app/twp (CTest sets TWP_BIN_DIR), else build/app/twp.
std::string twp_binary();

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

class UnitProcess {
  public:
    // Runs in `dataDir`, or in a temporary directory of its own when empty.
    explicit UnitProcess(const std::string &dataDir = "");
    ~UnitProcess();  // kills the unit if it still runs
    UnitProcess(const UnitProcess &) = delete;
    UnitProcess &operator=(const UnitProcess &) = delete;

    // Spawns twp with "--data DIR" followed by `args`. False when it cannot.
    bool start(const std::vector<std::string> &args);
    const std::string &data_dir() const { return dataDir_; }
    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to the unit's stdin, reading its output meanwhile.
    // False when stdin is closed or the unit stopped reading for `seconds`.
    bool write(const std::string &bytes, double seconds = 10);
    // Reads stdout until `text` appears at or after offset `from`, or `seconds`
    // of wall-clock time pass, or the unit closes its output. True when found.
    bool wait_for(const std::string &text, double seconds = 10, size_t from = 0);
    void close_stdin();
    void send_signal(int sig);
    // Waits for the unit to exit, killing it after `seconds`. The exit code, 128
    // plus the signal number when a signal ended it, or -1 when it was killed
    // for running too long.
    int wait(double seconds = 60);
    bool running() const { return pid_ > 0; }

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

  private:
    // Reads whatever stdout and stderr hold, waiting up to `ms` for something.
    void pump(int ms);

    TempDir *ownDir_ = nullptr;
    std::string dataDir_;
    pid_t pid_ = -1;
    int in_ = -1, outFd_ = -1, errFd_ = -1;
    int exitCode_ = -1;
    std::string out_, err_;
};

// `text` without the notes a sanitizer runtime prints on stderr ("==PID==..."
// lines), which differ from run to run.
std::string without_sanitizer_notes(const std::string &text);

struct UnitResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs twp once to completion: writes `input`, closes stdin, waits.
UnitResult run_unit(const std::vector<std::string> &args, const std::string &dataDir,
                    const std::string &input = "", double seconds = 60);

// A host program's side of an endpoint the unit offers (a pseudo-terminal).
// Waits until `path` exists or `seconds` of wall time pass; true when it exists.
bool wait_for_path(const std::string &path, double seconds);
// Reads `fd` until `text` has come at or after `from`, `seconds` of wall time pass,
// or the other side closes; true when it came.
bool read_until(int fd, std::string *got, const std::string &text, double seconds,
                size_t from = 0);
// Writes all of `text`; true when it was written.
bool write_text(int fd, const std::string &text);

}  // namespace twp_unit
