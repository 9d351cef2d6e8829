// A telemetry server stand-in for in-process tests: listens on a free loopback
// port, accepts one connection at a time on its own thread, records what it
// receives and answers the authentication line as told.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// The constructor starts the thread and the destructor joins it. Received text is shared under the
// mutex, the stop flag and connection count are atomic, and the rest is set before the thread
// starts.
class TcpPeer {
  public:
    // Accept answers and keeps the connection open, Silent reads on without answering, and
    // CloseAfterAccept answers and then hangs up.
    enum class Auth { Accept, Silent, CloseAfterAccept };

    explicit TcpPeer(Auth auth) : auth_(auth) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address was zeroed, so the port is 0 and the system picks a free one; getsockname
        // then tells which.
        bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(listen_, 4);
        // Started last, because serve() uses the listening socket at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpPeer() {
        // The thread polls the listening socket, so it must have ended before that is closed. Both
        // loops wake at least every 20 ms to see the flag.
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }
    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    int connections() const { return connections_; }

    // A port nobody listens on (bound and closed at once).
    static int closed_port() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        close(fd);
        return ntohs(addr.sin_port);
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p = {listen_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            connections_++;
            // Runs until this connection ends; meanwhile further clients wait in the listen
            // backlog.
            talk(fd);
            close(fd);
        }
    }
    void talk(int fd) {
        bool answered = false;
        while (!stop_) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buffer[512];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            std::string now;
            {
                // The text is copied under the lock so that the search below runs without holding
                // up received().
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buffer, size_t(n));
                now = received_;
            }
            // The line may arrive in several reads, so the collected text is searched, not the
            // latest piece, and the answer waits for a newline.
            if (!answered && now.find("\"auth\"") != std::string::npos &&
                now.find('\n') != std::string::npos) {
                answered = true;
                if (auth_ == Auth::Silent) {
                    // Reading goes on, so the client sees an open connection without a reply, not
                    // a refusal.
                    continue;
                }
                const std::string ok = "{\"status\":\"ok\"}\n";
                (void)!write(fd, ok.data(), ok.size());
                if (auth_ == Auth::CloseAfterAccept) {
                    // Returning makes serve() close the socket, which the client sees as the
                    // server hanging up.
                    return;
                }
            }
        }
    }

    Auth auth_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::string received_;
};
