// The host link as a host program meets it: whole input sessions on the USB
// port, each compared with exactly what the unit writes back, and the API
// errors its diagnostic log shows. Covers the intake's two modes, the
// tokenizer's and the dispatcher's rules, over-long lines, line-end habits of
// hosts, shell line editing and both resets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::kPrompt;
using acceptance::kUnknown;
using acceptance::kVer;
using acceptance::kVersionText;
using acceptance::session;

// The codes of the "API Error: " lines of a diagnostic log, in order.
std::vector<std::string> api_errors(const std::string &log) {
    std::vector<std::string> codes;
    const std::string mark = "API Error: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t from = at + mark.size();
        size_t end = log.find_first_of("\r\n", from);
        codes.push_back(log.substr(from, end == std::string::npos ? end : end - from));
    }
    return codes;
}

std::string repeat(const std::string &part, size_t times, const std::string &sep = "") {
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += (i ? sep : "") + part;
    }
    return text;
}

struct Exchange {
    const char *name;
    std::string input;
    std::string output;               // everything the unit writes, exactly
    std::vector<std::string> errors;  // the "API Error: " codes, in order
};

void PrintTo(const Exchange &x, std::ostream *os) {
    *os << x.name;
}

class HostSession : public ::testing::TestWithParam<Exchange> {};

TEST_P(HostSession, RepliesExactly) {
    const Exchange &x = GetParam();
    twp_unit::TempDir dir;
    twp_unit::UnitResult r = session(dir.path(), x.input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, x.output);
    EXPECT_EQ(api_errors(r.err), x.errors) << r.err;
}

// {"a":[1,1,...]} with `n` elements takes n + 3 tokens.
std::string tokens_request(size_t n) {
    return "{\"a\":[" + repeat("1", n, ",") + "]}";
}

const std::string kGetVer = "{\"getVer\":null}";
const char kWithNulText[] = "{\"get\0Ver\":null}\r";
const std::string kWithNul(kWithNulText, sizeof kWithNulText - 1);

// 1500 characters: a request cut after 1024 of them (an open string) and a
// 476-character rest that is a request of its own.
const std::string kLongHead = "{\"hb\":\"" + std::string(1024 - 7, 'a');
const std::string kLongTail = std::string(476 - kGetVer.size(), ' ') + kGetVer;

const Exchange kExchanges[] = {
    {"FirstRequestIsEchoedAndAnEmptyLineLeavesApiMode",
     kGetVer + "\r" + kGetVer + "\r\r" + kGetVer + "\r\rversion\r",
     kGetVer + "\r\n" + kVer + kVer + kPrompt + kGetVer + "\r\n" + kVer + kPrompt + "version\r\n" +
         kVersionText + kPrompt,
     {}},
    {"DispatcherFramesRepliesAndIgnoresWhatIsNoRequest",
     kGetVer + "\r" +
         "{\"getVer\":null,\"x\":1}\r[\"getVer\"]\r{}\r{getVer:null}\r   \r"  // silent
         "{\"GETVER\":null}\r{\"noSuchMessage\":1}\r"                         // unknown
         "{\"getVer\" null}\r" +  // separators are not checked
         kWithNul +               // NUL characters are dropped by the reader
         "{\"log\":{\"on\":1}}\r{\"setLogfileLevel\":{\"level\":\"7\"}}\r"
         "{\"addTrackDb\":{\"mode\":1,\"track\":{}}}\r"
         "{\"addTrackDb\":{\"mode\":1,\"index\":40,\"track\":{}}}\r"
         "{\"setScriptCfg\":{\"data\":\"x\",\"page\":40,\"mode\":1}}\r",
     kGetVer + "\r\n" + kVer + "{\"GETVER\":{\"rc\":0}}\r\n{\"noSuchMessage\":{\"rc\":0}}\r\n" +
         kVer + kVer + "{\"log\":{\"rc\":1}}\r\n{\"setLogfileLevel\":{\"rc\":-1}}\r\n" +
         "{\"addTrackDb\":{\"rc\":-2}}\r\n{\"addTrackDb\":{\"rc\":-99}}\r\n" +
         "{\"setScriptCfg\":{\"rc\":-1}}\r\n",
     {}},
    {"TokenizerErrorsAnswerNothingAndStayInApiMode",
     kGetVer + "\r" + "{\"a\":\"x\r{\"a\":\"\\x\"}\r{\"a\":1\r{\"a\":[1}\r}\r" +
         tokens_request(198) + "\r{\"a\":\x7f}\r{\"a\":\xc3\xa9}\r" + tokens_request(197) + "\r" +
         kGetVer + "\r",
     kGetVer + "\r\n" + kVer + "{\"a\":{\"rc\":0}}\r\n" + kVer,
     {"-3", "-2", "-3", "-2", "-2", "-1", "-2", "-2"}},
    {"LineOf1500CharactersIsTwoRequests",
     kLongHead + kLongTail + "\r",
     kLongHead + "\r\n" + kVer,
     {"-3"}},
    // A host ending its lines with CR LF leaves each LF at the start of the next
    // line: requests still work, but the "empty" line is not empty, and a shell
    // command after it is not recognised.
    {"HostEndingLinesWithCrLf",
     kGetVer + "\r\n" + kGetVer + "\r\n\r\n" + kGetVer + "\r\r\nversion\r",
     kGetVer + "\r\n" + kVer + kVer + kVer + kPrompt + "\nversion\r\n" + kUnknown + kPrompt,
     {}},
    {"ShellLineEditingAndWords",
     "verx\bsion\r  version\rversion extra words\rversion\tx\rVersion\r"
     "setLogLevel x\rsetLogLevel\rsetLogLevel 8\rlogGpsData 1 2\rstartTerminal 9 9600\r"
     "startTerminal 1\r",
     "verx\bsion\r\n" + kVersionText + kPrompt + "  version\r\n" + kVersionText + kPrompt +
         "version extra words\r\n" + kVersionText + kPrompt + "version\tx\r\n" + kUnknown +
         kPrompt + "Version\r\n" + kUnknown + kPrompt +
         "setLogLevel x\r\nresult=\"error\";code=-1;\r\n" + kPrompt +
         "setLogLevel\r\nresult=\"error\";code=-1;\r\n" + kPrompt +
         "setLogLevel 8\r\nresult=\"ok\";\r\n" + kPrompt + "logGpsData 1 2\r\n" +
         "Must pas one argument only.  Enter 0 to disable, or non-zero to enable\r\n" +
         "result=\"error\";code=-1;\r\n" + kPrompt + "startTerminal 9 9600\r\n" +
         "Entering Terminal. Press ESC to exit\r\nresult=\"error\";code=-1;\r\n" + kPrompt +
         "startTerminal 1\r\nresult=\"error\";code=-2;\r\n" + kPrompt,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Acceptance, HostSession, ::testing::ValuesIn(kExchanges),
                         [](const ::testing::TestParamInfo<Exchange> &info) {
                             return std::string(info.param.name);
                         });

// The unit time at which "twp: restarted after a processor reset at T s" says
// the unit restarted, or -1.
double reset_time(const std::string &log) {
    const std::string mark = "twp: restarted after a processor reset at ";
    size_t at = log.find(mark);
    return at == std::string::npos ? -1 : strtod(log.c_str() + at + mark.size(), nullptr);
}

TEST(HostReset, ShellResetRestartsTheUnitWhichGreetsAgain) {
    twp_unit::TempDir dir;
    twp_unit::UnitResult r = session(dir.path(), "sysReset\r\r", 3);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(acceptance::count_of(r.err, "twp: restarted after a processor reset"), 1u) << r.err;
    // The welcome text of the empty line sent after the reset.
    EXPECT_NE(r.out.find("Welcome to Trackwright/Pro : Firmware Version 2.8.2\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(kUnknown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - kPrompt.size()), kPrompt);
}

TEST(HostReset, ApiResetWaitsItsDelayAndAnswersNothing) {
    twp_unit::TempDir now, later;
    const std::string plain = "{\"sysReset\":null}";
    const std::string delayed = "{\"sysReset\":{\"delay\":1000}}";
    twp_unit::UnitResult a = session(now.path(), plain + "\r", 3);
    twp_unit::UnitResult b = session(later.path(), delayed + "\r", 3);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    // No reply, only the echo of the first request: all of it when the reset
    // waits, as much as left the port when it does not.
    EXPECT_EQ(b.out, delayed + "\r\n");
    EXPECT_EQ((plain + "\r\n").compare(0, a.out.size(), a.out), 0) << a.out;
    const double at = reset_time(a.err), delayedAt = reset_time(b.err);
    ASSERT_GE(at, 0) << a.err;
    ASSERT_GE(delayedAt, 0) << b.err;
    EXPECT_NEAR(delayedAt - at, 1.0, 0.011);

    // After the reset the intake starts again in shell mode, so the next
    // request is echoed again.
    twp_unit::UnitResult c = session(now.path(), plain + "\r" + kGetVer + "\r", 3);
    ASSERT_NE(c.out.find(kGetVer), std::string::npos) << c.out;
    EXPECT_EQ(c.out.substr(c.out.find(kGetVer)), kGetVer + "\r\n" + kVer) << c.out;
}

// A person at a terminal program on the pseudo-terminal port, typing one key
// at a time and leaving the live log with a bare q.
class Terminal {
  public:
    explicit Terminal(const std::string &link) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat st;
        while (stat(link.c_str(), &st) != 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fd_ = open(link.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool is_open() const { return fd_ >= 0; }
    bool type(const std::string &keys) {
        for (char c : keys) {
            if (write(fd_, &c, 1) != 1) {
                return false;
            }
        }
        return true;
    }
    // Reads until `text` has come after what was read before, or `seconds` pass.
    bool expect(const std::string &text, double seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (screen_.find(text, mark_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[512];
                ssize_t n = read(fd_, buffer, sizeof buffer);
                // A terminal shows nothing for the NUL that ends each stored
                // text of the live log.
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != '\0') {
                        screen_ += buffer[i];
                    }
                }
            }
        }
        mark_ = screen_.find(text, mark_) + text.size();
        return true;
    }
    const std::string &screen() const { return screen_; }

  private:
    int fd_ = -1;
    std::string screen_;
    size_t mark_ = 0;
};

TEST(HostTerminal, APersonTypingOnThePseudoTerminal) {
    twp_unit::TempDir dir;
    twp_unit::UnitProcess unit(dir.path());
    const std::string link = dir.path() + "/twp-usb";
    ASSERT_TRUE(unit.start({"--usb", "pty:" + link, "--clock", "realtime", "--log-stderr"}));
    Terminal t(link);
    ASSERT_TRUE(t.is_open()) << unit.err();
    ASSERT_TRUE(t.type("\r"));
    ASSERT_TRUE(t.expect("Reloads the current script. Usage: reloadScript \r\n" + kPrompt))
        << t.screen();
    ASSERT_TRUE(t.type("version\r"));
    ASSERT_TRUE(t.expect("version\r\n" + kVersionText + kPrompt)) << t.screen();
    ASSERT_TRUE(t.type("setLogLevel 7\r"));
    ASSERT_TRUE(t.expect("setLogLevel 7\r\nresult=\"ok\";\r\n" + kPrompt)) << t.screen();
    ASSERT_TRUE(t.type("showTasks\r"));
    ASSERT_TRUE(t.expect("- - - Task Info - - -\r\nStatus\tPri\tStack\tTask#\tName\r\n"));
    ASSERT_TRUE(t.expect("logger\r\n")) << t.screen();
    ASSERT_TRUE(t.expect(kPrompt)) << t.screen();
    // A malformed request leaves its error in the live log; a bare q ends it.
    ASSERT_TRUE(t.type("{\"hb\":null}\r"));
    ASSERT_TRUE(t.expect("{\"hb\":null}\r\n{\"hb\":")) << t.screen();
    ASSERT_TRUE(t.type("{\"hb\":null\r\rviewLog\r"));
    ASSERT_TRUE(t.expect(kPrompt + "viewLog\r\nStarting logging mode.  Hit \"q\" to exit\r\n"))
        << t.screen();
    ASSERT_TRUE(t.expect("API Error: -3\r\n")) << t.screen();
    ASSERT_TRUE(t.type("q"));
    ASSERT_TRUE(t.expect("\r\n\r\n\r\n" + kPrompt)) << t.screen();
    ASSERT_TRUE(t.type("sysReset\r"));
    // The port stays; the restarted unit greets the next empty line.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool greeted = false;
    while (!greeted && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(t.type("\r"));
        greeted = t.expect("Welcome to Trackwright/Pro", 0.5);
    }
    EXPECT_TRUE(greeted) << t.screen();
    unit.send_signal(SIGTERM);
    EXPECT_EQ(unit.wait(20), 0);
    EXPECT_EQ(acceptance::count_of(unit.err(), "twp: restarted after a processor reset"), 1u)
        << unit.err();
}

}  // namespace
