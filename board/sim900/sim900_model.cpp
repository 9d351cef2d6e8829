// The SIM900 modem model.
//
// Design: bytes from the unit enter either the command interpreter (echo, a line
// per carriage return, replies scheduled in unit time after the modem's delays)
// or, in data mode, the TCP connection (buffered and sent from the poller). The
// poller also completes a connection that is being opened and moves bytes from
// the peer onto the wire towards the unit, no faster than the wire drains, so the
// peer feels the line rate as back-pressure. With the fast clock the poller may
// wait a little wall time for the peer: while a connection is being opened, and
// after a line was sent to the peer (up to 5 s for the first answer on a
// connection, 5 ms later), so a run stays close to what a real peer would see.
//
// Invariants: replies reach the wire in the order they were scheduled; nothing is
// answered while the modem is off or booting; the access point password is never
// kept or shown; one TCP connection at most.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <deque>

#include "board_core.h"
#include "board_options.h"
#include "kernel_host.h"
#include "sim900_board.h"
#include "sim900_device.h"
#include "usart_board.h"

namespace {

// All the ...Us values are unit time in microseconds, read through kernel_host_now_us. Waiting for
// the real peer is measured separately in wall milliseconds (wall_ms), and the two must not be
// mixed.
constexpr uint64_t kReplyUs = 20000;        // an ordinary command's answer
constexpr uint64_t kBootUs = 1000000;       // power-on to first answer
constexpr uint64_t kKeyHoldUs = 1000000;    // power key press that switches
constexpr uint64_t kGuardUs = 1000000;      // silence around "+++"
constexpr uint64_t kWirelessUs = 1500000;   // AT+CIICR
constexpr uint64_t kConnectLimitUs = 30000000;
// A line of exactly 256 characters is still taken. The 257th marks it too long, and the whole line
// is then dropped at its carriage return without a reply.
constexpr size_t kMaxLine = 256;
// Peer bytes are fetched while fewer than this many wait on the wire. It must stay below the
// 512-byte buffer in poll_connected, whose read size is 512 minus what is pending.
constexpr size_t kWireHigh = 256;

// The usual path is Initial, AT+CSTT, Start, AT+CIICR, GprsAct, AT+CIFSR, Status, AT+CIPSTART,
// Connecting, Connected. A failed or ended connection gives Closed, from which AT+CIPSTART is
// accepted again directly, while AT+CIPSHUT goes back to Initial and needs the whole path.
enum class Ip { Initial, Start, GprsAct, Status, Connecting, Connected, Closed };

struct Reply {
    uint64_t atUs;
    std::string text;
};

// The whole state of the modem. dataMode is separate from ip: after "+++" the connection stays
// Connected while bytes from the unit go to the command interpreter. An event field of 0 means
// that no such event is pending.
struct Modem {
    bool attached = false;
    Sim900Options options;
    bool powered = true;
    // Unit time from which the modem takes bytes; the wait for registration is counted from here
    // too.
    uint64_t readyUs = 0;
    uint64_t keyDownUs = 0;
    bool keyDown = false;
    bool echo = true;
    bool dataMode = false;
    Ip ip = Ip::Initial;
    std::string line;
    bool lineTooLong = false;
    // Ordered by atUs, which say() ensures, so one event for the front entry serves the whole
    // queue.
    std::deque<Reply> replies;
    uint32_t replyEvent = 0;
    std::vector<std::string> commands;
    // The connection.
    int fd = -1;
    uint64_t connectStartUs = 0;
    // Bytes accepted from the unit but not yet taken by the socket.
    std::string up;
    bool answered = false;
    // Wall time until which the poller may wait for an answer from the peer; 0 when none is
    // awaited.
    uint64_t expectUntilWallMs = 0;
    uint32_t dropEvent = 0;
    uint64_t bytesUp = 0, bytesDown = 0;
    // "+++" in data mode.
    uint64_t lastUnitByteUs = 0;
    // Number of '+' held back as a possible escape, 0 to 3. They are not in `up` and not counted
    // in bytesUp until another byte shows they were data.
    int plusCount = 0;
    bool plusValid = false;
    uint32_t escapeEvent = 0;
};

Modem g_modem;

// The monotonic clock, so that setting the host's time neither stretches nor cuts a wait.
uint64_t wall_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void to_unit(const std::string &text) {
    usart_board_to_unit(USART_BOARD_TELEMETRY, reinterpret_cast<const uint8_t *>(text.data()),
                        text.size());
}

void reply_event(void *);

// Keeps at most one event pending, for the front reply. Adding a reply never changes the front of
// a non-empty queue, so an event that is already set remains right.
void schedule_replies() {
    if (g_modem.replyEvent == 0 && !g_modem.replies.empty()) {
        g_modem.replyEvent =
            kernel_host_schedule(g_modem.replies.front().atUs, reply_event, nullptr);
    }
}

void reply_event(void *) {
    // Cleared first because this event has fired; otherwise schedule_replies below would take it
    // as still pending and later replies would stay in the queue.
    g_modem.replyEvent = 0;
    const uint64_t now = kernel_host_now_us();
    while (!g_modem.replies.empty() && g_modem.replies.front().atUs <= now) {
        to_unit(g_modem.replies.front().text);
        g_modem.replies.pop_front();
    }
    schedule_replies();
}

// Queues a reply without letting it overtake an earlier one. For example, if AT+CIICR's OK is due
// at 1.5 s and a command at 0.1 s would be answered at 0.12 s, that answer is moved to 1.5 s too,
// and goes out behind the OK.
void say(const std::string &text, uint64_t delayUs = kReplyUs) {
    uint64_t at = kernel_host_now_us() + delayUs;
    if (!g_modem.replies.empty() && g_modem.replies.back().atUs > at) {
        at = g_modem.replies.back().atUs;
    }
    g_modem.replies.push_back({at, text});
    schedule_replies();
}

void say_line(const std::string &text, uint64_t delayUs = kReplyUs) {
    say("\r\n" + text + "\r\n", delayUs);
}

void ok(uint64_t delayUs = kReplyUs) {
    say_line("OK", delayUs);
}

void error() {
    say_line("ERROR");
}

// The answer and its OK are one queued reply, so they share one delay and no other reply can come
// between them.
void info(const std::string &text) {
    say("\r\n" + text + "\r\n\r\nOK\r\n");
}

void cancel(uint32_t *event) {
    if (*event != 0) {
        kernel_host_cancel(*event);
        *event = 0;
    }
}

// Frees the socket, discards unsent bytes and cancels a pending network drop; harmless when
// nothing is open. It leaves ip and dataMode alone, so the caller must set them to fit.
void close_socket() {
    if (g_modem.fd >= 0) {
        close(g_modem.fd);
        g_modem.fd = -1;
    }
    g_modem.up.clear();
    cancel(&g_modem.dropEvent);
}

// The connection is gone (peer closed, error, or the network dropped it).
void connection_lost() {
    close_socket();
    g_modem.dataMode = false;
    g_modem.ip = Ip::Closed;
    // No delay of its own, but say() still places it behind replies that are already queued.
    say_line("CLOSED", 0);
}

void drop_event(void *) {
    // The event has fired, so its handle is cleared before close_socket could try to cancel it.
    g_modem.dropEvent = 0;
    if (g_modem.ip == Ip::Connected) {
        connection_lost();
    }
}

// With the default of 2 s and a readyUs of 5 s, the modem counts as searching until 7 s. A modem
// that is switched off is not registered either.
bool registered() {
    return g_modem.powered &&
           kernel_host_now_us() >= g_modem.readyUs + uint64_t(g_modem.options.registrationS * 1e6);
}

int registration_state() {
    if (!registered()) {
        return 2;
    }
    // Denial is tested before roaming, so with both options set the state is 3.
    if (g_modem.options.deny) {
        return 3;
    }
    return g_modem.options.roaming ? 5 : 1;
}

bool attached_to_packet_service() {
    const int state = registration_state();
    return (state == 1 || state == 5) && !g_modem.options.noAttach;
}

// The quoted fields of a command's parameters: "a","b",c -> a, b, c.
std::vector<std::string> fields_of(const std::string &params) {
    // Starts with one empty field, so the result has at least one element and callers may read
    // f[0] even for empty parameters. A comma inside quotes stays in its field; the quotes
    // themselves are dropped.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : params) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

void start_connection(const std::string &params) {
    const std::vector<std::string> f = fields_of(params);
    if (f.size() != 3 || (f[0] != "TCP" && f[0] != "UDP")) {
        error();
        return;
    }
    // Tested before the general state check so that a second AT+CIPSTART gets its own answer
    // rather than ERROR.
    if (g_modem.ip == Ip::Connected || g_modem.ip == Ip::Connecting) {
        say_line("ALREADY CONNECT");
        return;
    }
    if (g_modem.ip != Ip::Status && g_modem.ip != Ip::Closed) {
        error();
        return;
    }
    // The OK acknowledges the command itself and is queued before the outcome is known. CONNECT or
    // CONNECT FAIL follows as a separate reply.
    ok();
    std::string host = f[1];
    std::string port = f[2];
    if (!g_modem.options.serverHost.empty()) {
        host = g_modem.options.serverHost;
        port = std::to_string(g_modem.options.serverPort);
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = f[0] == "TCP" ? SOCK_STREAM : SOCK_DGRAM;
    struct addrinfo *res = nullptr;
    int fd = -1;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0 && res) {
        // Non-blocking, so connect() usually reports EINPROGRESS, which is not a failure here;
        // poll_connecting learns the result later. Name lookup above has no such split and holds
        // up the caller until it returns.
        fd = socket(res->ai_family, res->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0 && errno != EINPROGRESS) {
            close(fd);
            fd = -1;
        }
    }
    if (res) {
        freeaddrinfo(res);
    }
    if (fd < 0) {
        g_modem.ip = Ip::Closed;
        say_line("CONNECT FAIL", 200000);
        return;
    }
    // Sends small telemetry writes at once instead of letting TCP hold them back to merge them.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    g_modem.fd = fd;
    // Set even if connect() succeeded immediately: the next poll then finds the socket writable
    // and completes the connection the same way.
    g_modem.ip = Ip::Connecting;
    g_modem.connectStartUs = kernel_host_now_us();
    g_modem.answered = false;
}

void connect_done(bool success) {
    if (!success) {
        close_socket();
        g_modem.ip = Ip::Closed;
        say_line("CONNECT FAIL", 200000);
        return;
    }
    g_modem.ip = Ip::Connected;
    g_modem.dataMode = true;
    // A '+' count left from an earlier connection must not carry over, or it could be sent to the
    // new peer or complete an escape.
    g_modem.plusCount = 0;
    g_modem.plusValid = false;
    // Counts as the last byte, so an escape needs a full second of silence after the connection is
    // made.
    g_modem.lastUnitByteUs = kernel_host_now_us();
    say_line("CONNECT", 200000);
    // The time runs from here, not from the CONNECT reply 200 ms later. With drop=0.1 the drop
    // comes at 0.1 s, but its CLOSED waits in the queue until CONNECT has gone out at 0.2 s.
    if (g_modem.options.dropS > 0) {
        g_modem.dropEvent = kernel_host_schedule(
            kernel_host_now_us() + uint64_t(g_modem.options.dropS * 1e6), drop_event, nullptr);
    }
}

void take_line(const std::string &line) {
    // Whatever precedes the "AT" prefix (such as a "+++" sent in command mode) is noise.
    size_t at = line.find("AT");
    if (at == std::string::npos) {
        at = line.find("at");
    }
    if (at == std::string::npos) {
        return;
    }
    const std::string cmd = line.substr(at);
    // The password is masked before the command is recorded, whether or not the command is
    // accepted further down. 8 is the length of "AT+CSTT=".
    if (cmd.rfind("AT+CSTT=", 0) == 0) {
        std::vector<std::string> f = fields_of(cmd.substr(8));
        g_modem.commands.push_back("AT+CSTT=\"" + f[0] + "\",\"" + (f.size() > 1 ? f[1] : "") +
                                   "\",\"***\"");
    } else {
        g_modem.commands.push_back(cmd);
    }
    if (cmd == "AT") {
        ok();
    } else if (cmd == "ATZ") {
        g_modem.echo = true;
        ok();
    } else if (cmd == "ATE0" || cmd == "ATE1") {
        g_modem.echo = cmd == "ATE1";
        ok();
    } else if (cmd == "AT+CIPSHUT") {
        close_socket();
        g_modem.ip = Ip::Initial;
        say_line("SHUT OK");
    } else if (cmd == "AT+CIPCLOSE") {
        // An open socket is the test, so this also abandons a connection that is still being made.
        if (g_modem.fd >= 0) {
            close_socket();
            g_modem.ip = Ip::Closed;
            say_line("CLOSE OK");
        } else {
            error();
        }
    } else if (cmd == "AT+CREG?") {
        info("+CREG: 0," + std::to_string(registration_state()));
    } else if (cmd == "AT+CSQ") {
        info("+CSQ: " + std::to_string(g_modem.options.csq) + ",0");
    } else if (cmd == "AT+CNUM") {
        info("+CNUM: \"\",\"" + g_modem.options.number + "\",145,7,4");
    } else if (cmd == "AT+GSN") {
        info(g_modem.options.imei);
    } else if (cmd == "AT+CGATT?") {
        info(std::string("+CGATT: ") + (attached_to_packet_service() ? "1" : "0"));
    } else if (cmd == "AT+CIPMUX=0" || cmd == "AT+CIPMODE=0" || cmd == "AT+CIPMODE=1") {
        ok();
    } else if (cmd.rfind("AT+CSTT=", 0) == 0) {
        if (g_modem.ip == Ip::Initial && fields_of(cmd.substr(8)).size() == 3) {
            g_modem.ip = Ip::Start;
            ok();
        } else {
            error();
        }
    } else if (cmd == "AT+CIICR") {
        if (g_modem.ip == Ip::Start && attached_to_packet_service()) {
            g_modem.ip = Ip::GprsAct;
            ok(kWirelessUs);
        } else {
            error();
        }
    } else if (cmd == "AT+CIFSR") {
        if (g_modem.ip == Ip::GprsAct || g_modem.ip == Ip::Status) {
            g_modem.ip = Ip::Status;
            say_line("10.64.0.2");
        } else {
            error();
        }
    } else if (cmd.rfind("AT+CDNSCFG=", 0) == 0) {
        ok();
    } else if (cmd.rfind("AT+CIPSTART=", 0) == 0) {
        start_connection(cmd.substr(12));
    } else {
        error();
    }
}

// The echo goes straight to the wire, ahead of any reply to the line, which passes through the
// queue. ATE0 is itself still echoed in full, because the flag changes when take_line runs, after
// its carriage return was echoed.
void command_byte(uint8_t byte) {
    if (g_modem.echo) {
        to_unit(std::string(1, char(byte)));
    }
    if (byte == '\r') {
        if (!g_modem.lineTooLong) {
            take_line(g_modem.line);
        }
        g_modem.line.clear();
        g_modem.lineTooLong = false;
    } else if (byte != '\n') {
        if (g_modem.line.size() < kMaxLine) {
            g_modem.line.push_back(char(byte));
        } else {
            g_modem.lineTooLong = true;
        }
    }
}

// Sends as much as the socket accepts and keeps the rest for the next call from the poller. It may
// end in connection_lost, which closes the socket and leaves data mode, so callers must check fd
// again afterwards.
void flush_up() {
    while (g_modem.fd >= 0 && g_modem.ip == Ip::Connected && !g_modem.up.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the whole process.
        const ssize_t n = send(g_modem.fd, g_modem.up.data(), g_modem.up.size(), MSG_NOSIGNAL);
        if (n > 0) {
            g_modem.up.erase(0, size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        } else {
            connection_lost();
            return;
        }
    }
}

void escape_event(void *) {
    g_modem.escapeEvent = 0;
    // Both conditions are checked because the connection may have gone since the event was set. On
    // success the three '+' are discarded and the peer does not see them; the connection itself
    // stays open.
    if (g_modem.plusCount == 3 && g_modem.dataMode) {
        g_modem.dataMode = false;
        g_modem.plusCount = 0;
        ok(0);
    }
}

// Holds back a possible "+++" and queues everything else for the peer. The first '+' needs a
// second of silence before it, the second and third just have to follow, and escape_event checks
// the silence afterwards. For example, "+++x" after a pause sends all four bytes to the peer if x
// comes within the second.
void data_byte(uint8_t byte) {
    const uint64_t now = kernel_host_now_us();
    const bool quietBefore = now >= g_modem.lastUnitByteUs + kGuardUs;
    g_modem.lastUnitByteUs = now;
    if (byte == '+' && (g_modem.plusCount > 0 ? g_modem.plusValid : quietBefore) &&
        g_modem.plusCount < 3) {
        g_modem.plusValid = true;
        g_modem.plusCount++;
        if (g_modem.plusCount == 3) {
            // An event may be left from a connection that ended during its guard time; it is
            // removed so that the handle refers to the new one.
            cancel(&g_modem.escapeEvent);
            g_modem.escapeEvent = kernel_host_schedule(now + kGuardUs, escape_event, nullptr);
        }
        return;
    }
    // Not an escape after all: the held '+' go out first.
    cancel(&g_modem.escapeEvent);
    g_modem.up.append(size_t(g_modem.plusCount), '+');
    g_modem.bytesUp += uint64_t(g_modem.plusCount);
    g_modem.plusCount = 0;
    g_modem.plusValid = false;
    g_modem.up.push_back(char(byte));
    g_modem.bytesUp++;
    // A newline ends a message to which the peer may answer, so it is sent at once and the wait
    // for the answer starts. Other bytes are collected up to 512 or until the next poll, which
    // saves a system call per byte.
    if (byte == '\n') {
        g_modem.expectUntilWallMs = wall_ms() + (g_modem.answered ? 5 : 5000);
        flush_up();
    } else if (g_modem.up.size() >= 512) {
        flush_up();
    }
}

void from_unit(void *, uint8_t byte) {
    // Bytes that arrive now are lost, not stored, and are not echoed either.
    if (g_modem.options.dead || !g_modem.powered || kernel_host_now_us() < g_modem.readyUs) {
        return;
    }
    if (g_modem.dataMode) {
        data_byte(byte);
    } else {
        command_byte(byte);
    }
}

// Waits up to a second of wall time if blocking is allowed, while the 30 s limit for giving up is
// in unit time.
void poll_connecting(int mayBlock) {
    struct pollfd p = {g_modem.fd, POLLOUT, 0};
    const int n = poll(&p, 1, mayBlock ? 1000 : 0);
    if (n > 0) {
        // A refused connection also makes poll() return, so readiness alone does not mean success;
        // SO_ERROR tells the two apart.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(g_modem.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        connect_done(err == 0);
    } else if (kernel_host_now_us() > g_modem.connectStartUs + kConnectLimitUs) {
        connect_done(false);
    }
}

void poll_connected(int mayBlock) {
    flush_up();
    // In command mode the peer's bytes are left in the socket, so they cannot mix with replies to
    // commands.
    if (g_modem.fd < 0 || !g_modem.dataMode) {
        return;
    }
    const size_t pending = usart_board_wire_pending(USART_BOARD_TELEMETRY);
    if (pending >= kWireHigh) {
        return;
    }
    int waitMs = 0;
    if (mayBlock) {
        const uint64_t now = wall_ms();
        // If a newline was sent at wall time 10000 ms and the peer has not answered on this
        // connection yet, the limit is 15000; a poll at 10200 then waits at most 4800 ms. Once the
        // limit has passed, the poll returns immediately.
        if (g_modem.expectUntilWallMs > now) {
            waitMs = int(g_modem.expectUntilWallMs - now);
        }
    }
    struct pollfd p = {g_modem.fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) {
        return;
    }
    uint8_t buffer[512];
    // With 100 bytes pending, at most 412 are read, so the wire holds no more than 512 afterwards.
    // The check against kWireHigh keeps this size above zero; a size of 0 would make recv return
    // 0, which is taken below as a close by the peer.
    const ssize_t n = recv(g_modem.fd, buffer, sizeof buffer - pending, 0);
    if (n > 0) {
        g_modem.answered = true;
        // The awaited answer has come, so further polls do not wait until the unit sends another
        // line.
        g_modem.expectUntilWallMs = 0;
        g_modem.bytesDown += uint64_t(n);
        usart_board_to_unit(USART_BOARD_TELEMETRY, buffer, size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        connection_lost();
    }
}

void poll_modem(void *, int mayBlock) {
    if (g_modem.fd < 0) {
        return;
    }
    if (g_modem.ip == Ip::Connecting) {
        poll_connecting(mayBlock);
    } else if (g_modem.ip == Ip::Connected) {
        poll_connected(mayBlock);
    }
}

void power(bool on) {
    if (on == g_modem.powered) {
        return;
    }
    close_socket();
    // Replies that were still waiting are dropped, so a modem that is switched off does not answer
    // earlier commands.
    g_modem.replies.clear();
    cancel(&g_modem.replyEvent);
    cancel(&g_modem.escapeEvent);
    g_modem.dataMode = false;
    g_modem.ip = Ip::Initial;
    g_modem.line.clear();
    g_modem.echo = true;
    g_modem.plusCount = 0;
    if (on) {
        g_modem.powered = true;
        // Bytes from the unit are ignored until this time, a second after the key is released.
        g_modem.readyUs = kernel_host_now_us() + kBootUs;
    } else {
        say_line("NORMAL POWER DOWN", 0);
        // Called directly to put the farewell on the wire now, so the queue is empty by the time
        // powered turns false.
        reply_event(nullptr);
        g_modem.powered = false;
    }
}

void reset_modem(const Sim900Options &options) {
    // Must come before the assignment, which overwrites fd and would leave the socket open with no
    // way to close it.
    close_socket();
    g_modem = Modem();
    g_modem.options = options;
    g_modem.powered = !options.startOff;
    // Powered since the start of the run (the boot hook gives its time).
    g_modem.readyUs = 0;
}

void connect_usart() {
    UsartFarEnd end = {nullptr, from_unit, poll_modem, nullptr};
    usart_board_connect(USART_BOARD_TELEMETRY, &end);
    g_modem.attached = true;
}

void boot_hook(uint64_t startUs) {
    // A new run: every event of the last one is gone; the modem keeps its power.
    const Sim900Options options = g_modem.options;
    // Works on the copy made above: reset_modem replaces g_modem, so a reference to its own
    // options would read back defaults.
    reset_modem(options);
    // The modem answers from the start of the run, without the boot delay that a switch-on by the
    // key has.
    g_modem.readyUs = startUs;
    connect_usart();
}

// Accepts a complete number from 0 to 1000000, fractions included, and leaves *value alone
// otherwise. Writing the test as !(v >= 0) also refuses NaN, which v < 0 would let through.
bool parse_number(const std::string &text, double *value) {
    char *end = nullptr;
    const double v = strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= 0) || v > 1e6) {
        return false;
    }
    *value = v;
    return true;
}

}  // namespace

// Acts on release, according to how long the key was held: 0.9 s does nothing, 1 s or more toggles
// the power. Repeated calls with the key down do not restart the timing.
void sim900_device_power_button(unsigned int pressed) {
    if (!g_modem.attached) {
        return;
    }
    const uint64_t now = kernel_host_now_us();
    if (pressed && !g_modem.keyDown) {
        g_modem.keyDown = true;
        g_modem.keyDownUs = now;
    } else if (!pressed && g_modem.keyDown) {
        g_modem.keyDown = false;
        if (now >= g_modem.keyDownUs + kKeyHoldUs) {
            power(!g_modem.powered);
        }
    }
}

bool sim900_board_parse(const char *setting, Sim900Options *options, std::string *error) {
    const std::string text = setting;
    const std::string usage =
        "--telemetry sim900 takes sim900[:reg=S,deny,roaming,noattach,csq=N,imei=TEXT,"
        "number=TEXT,server=HOST:PORT,drop=S,off,dead], not ";
    if (text.rfind("sim900", 0) != 0 || (text.size() > 6 && text[6] != ':')) {
        *error = usage + text;
        return false;
    }
    // Filled separately and copied to *options at the end, so a refused setting leaves the
    // caller's options untouched.
    Sim900Options o;
    std::string rest = text.size() > 7 ? text.substr(7) : "";
    size_t start = 0;
    // Takes one comma-separated item per pass. "deny," is accepted because the loop ends after the
    // comma, while "deny,,off" is refused for its empty item.
    while (start < rest.size()) {
        size_t comma = rest.find(',', start);
        if (comma == std::string::npos) {
            comma = rest.size();
        }
        const std::string item = rest.substr(start, comma - start);
        start = comma + 1;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        double number = 0;
        bool good = true;
        if (key == "deny" || key == "roaming" || key == "noattach" || key == "off" ||
            key == "dead") {
            // A switch takes no value, so "deny=1" is refused.
            good = eq == std::string::npos;
            (key == "deny"       ? o.deny
             : key == "roaming"  ? o.roaming
             : key == "noattach" ? o.noAttach
             : key == "off"      ? o.startOff
                                 : o.dead) = true;
        } else if (key == "reg") {
            good = parse_number(value, &o.registrationS);
        } else if (key == "drop") {
            good = parse_number(value, &o.dropS);
        } else if (key == "csq") {
            // Comparing with int(number) refuses fractions: 17 passes and 17.5 does not.
            good = parse_number(value, &number) && number <= 99 && number == int(number);
            o.csq = int(number);
        } else if (key == "imei" || key == "number") {
            // These texts are placed inside replies, where a quote, comma or line end would break
            // the format the unit parses.
            good = !value.empty() && value.size() <= 20 &&
                   value.find_first_of("\",\r\n") == std::string::npos;
            (key == "imei" ? o.imei : o.number) = value;
        } else if (key == "server") {
            // Split at the last colon. "host:8080" gives port 8080; a missing host, a missing port
            // and port 0 are refused.
            const size_t colon = value.rfind(':');
            good = colon != std::string::npos && colon > 0 &&
                   parse_number(value.substr(colon + 1), &number) && number >= 1 &&
                   number <= 65535 && number == int(number);
            o.serverHost = value.substr(0, colon == std::string::npos ? 0 : colon);
            o.serverPort = int(number);
        } else {
            good = false;
        }
        if (!good) {
            *error = usage + text;
            return false;
        }
    }
    *options = o;
    return true;
}

bool sim900_board_set_telemetry(const char *setting, std::string *error) {
    Sim900Options options;
    if (!sim900_board_parse(setting, &options, error)) {
        return false;
    }
    // Just the options are stored here; boot_hook later rebuilds the modem from them, including
    // whether it starts switched off.
    g_modem.options = options;
    board_add_boot_hook(boot_hook);
    connect_usart();
    return true;
}

void sim900_board_attach(const Sim900Options &options) {
    reset_modem(options);
    connect_usart();
}

void sim900_board_detach(void) {
    close_socket();
    // From here on the power key is ignored, until connect_usart sets this again.
    g_modem.attached = false;
    usart_board_connect(USART_BOARD_TELEMETRY, nullptr);
}

bool sim900_board_powered(void) {
    return g_modem.powered;
}

bool sim900_board_connected(void) {
    return g_modem.ip == Ip::Connected;
}

std::vector<std::string> sim900_board_commands(void) {
    return g_modem.commands;
}

uint64_t sim900_board_bytes_up(void) {
    return g_modem.bytesUp;
}

uint64_t sim900_board_bytes_down(void) {
    return g_modem.bytesDown;
}

// Takes the same path as a byte from the USART, so a modem that is dead, off or booting ignores it
// as well.
void sim900_board_feed(uint8_t byte) {
    from_unit(nullptr, byte);
}

void sim900_board_poll(void) {
    // Passes 1 for mayBlock, so a call can take wall time: up to a second while connecting, or
    // what remains of the wait for an answer.
    poll_modem(nullptr, 1);
}

void sim900_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option_value(
        "--telemetry",
        {"sim900[:OPTIONS]",
         "the GSM modem, with real TCP connections from the host; OPTIONS, comma-separated, "
         "set its network, identity, server and faults (README: To twp-server over the modem)",
         sim900_board_set_telemetry});
}
