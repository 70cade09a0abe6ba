// A tiny echo server and client for the kill-switch packet tests, run inside the
// test's own network namespaces.
//   serve PORT...              echo TCP and UDP (IPv4 and IPv6) on every address and each
//                              port (ends after 300 s); a client that sends "push" gets a
//                              message every 50 ms instead, for at most 20 s
//   tcp ADDRESS PORT           exit 0 when a connection echoes within 1 s
//   udp ADDRESS PORT           exit 0 when a datagram is echoed within 1 s
//   push tcp|udp ADDRESS PORT SECONDS
//                              asks for pushed messages and prints the monotonic time (ns)
//                              of each one that arrives, for SECONDS
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds an IPv4 or IPv6 socket address in one buffer big enough for both; length tells the socket
// calls how much of it is in use, and family picks the matching socket type.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

Address address(const char* host, int port) {
    Address a;
    if (std::strchr(host, ':')) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&a.storage);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, host, &six->sin6_addr);
        a.length = sizeof(sockaddr_in6);
        a.family = AF_INET6;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&a.storage);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &four->sin_addr);
        a.length = sizeof(sockaddr_in);
    }
    return a;
}

// True only when a requested event is reported within ms; a timeout, an interrupted poll or an
// error flag alone gives false.
bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & events);
}

long long monotonicNanoseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int connectTcp(const char* host, int port) {
    auto a = address(host, port);
    // Non-blocking, so connect returns at once and the wait below sets the limit; a blocking
    // connect whose packets are dropped could hang far longer than 1 s.
    int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, a.get(), a.length);
    if (!waitFor(fd, POLLOUT, 1000)) return -1;
    // A refused connection also makes the socket writable, so only SO_ERROR tells success from
    // failure.
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    return error ? -1 : fd;
}

int tcp(const char* host, int port) {
    int fd = connectTcp(host, port);
    if (fd < 0) return 1;
    if (::send(fd, "ping", 4, MSG_NOSIGNAL) != 4 || !waitFor(fd, POLLIN, 1000)) return 1;
    char buffer[8];
    return ::recv(fd, buffer, sizeof buffer, 0) == 4 ? 0 : 1;
}

// A successful sendto only means the local system took the datagram; the reply is what shows that
// traffic passes both ways.
int udp(const char* host, int port) {
    auto a = address(host, port);
    int fd = ::socket(a.family, SOCK_DGRAM, 0);
    if (::sendto(fd, "ping", 4, 0, a.get(), a.length) != 4) return 1;
    if (!waitFor(fd, POLLIN, 1000)) return 1;
    char buffer[8];
    return ::recv(fd, buffer, sizeof buffer, 0) == 4 ? 0 : 1;
}

// Returns 0 even if no message arrives, so the caller has to judge by the printed times. 1 means
// the request itself could not be sent.
int push(const std::string& protocol, const char* host, int port, int seconds) {
    int fd = -1;
    if (protocol == "tcp") {
        fd = connectTcp(host, port);
        if (fd < 0 || ::send(fd, "push", 4, MSG_NOSIGNAL) != 4) return 1;
    } else {
        auto a = address(host, port);
        fd = ::socket(a.family, SOCK_DGRAM, 0);
        if (::sendto(fd, "push", 4, 0, a.get(), a.length) != 4) return 1;
    }
    const long long end = monotonicNanoseconds() + seconds * 1000000000LL;
    for (long long now = monotonicNanoseconds(); now < end; now = monotonicNanoseconds()) {
        // The division rounds down, so with 0.4 ms left it gives 0 and the loop would spin; adding
        // 1 makes poll sleep for 1 ms instead.
        if (!waitFor(fd, POLLIN, static_cast<int>((end - now) / 1000000) + 1)) continue;
        char buffer[64];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // On TCP, 0 means the peer closed and a negative value an error, so nothing more will
        // come. UDP has no connection to lose and keeps listening until the end.
        if (n <= 0 && protocol == "tcp") break;
        if (n > 0) std::printf("%lld\n", monotonicNanoseconds());
        // Output to a pipe or file is buffered, so without the flush a reader would see the times
        // late, or not at all if this process is killed.
        std::fflush(stdout);
    }
    return 0;
}

// Sends a message every 50 ms for at most 20 s, in a child that dies with the server.
void pushTo(int fd, const sockaddr_storage* to, socklen_t length) {
    // The parent goes straight back to serving. The child has its own copy of the descriptor, so
    // the parent can close an accepted connection without ending the push.
    if (::fork() != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // 400 rounds of 50 ms make the 20 s limit.
    for (int i = 0; i < 400; ++i) {
        ssize_t n = to ? ::sendto(fd, "data", 4, 0, reinterpret_cast<const sockaddr*>(to), length)
                       : ::send(fd, "data", 4, MSG_NOSIGNAL);
        // A null address marks a TCP connection, where a failed send ends the push. A failed
        // datagram is skipped and the next one still tried, so pushing can outlast a spell of
        // blocked traffic.
        if (n < 0 && !to) break;
        ::usleep(50000);
    }
    ::_exit(0);
}

int serve(const std::vector<int>& ports) {
    ::signal(SIGCHLD, SIG_IGN);  // pushers end by themselves; nobody waits for them
    std::vector<pollfd> fds;
    std::vector<bool> isTcp;
    for (int port : ports) {
        for (const char* any : {"0.0.0.0", "::"}) {
            auto a = address(any, port);
            int one = 1;
            int t = ::socket(a.family, SOCK_STREAM, 0);
            ::setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (a.family == AF_INET6) ::setsockopt(t, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            if (::bind(t, a.get(), a.length) != 0 || ::listen(t, 16) != 0) return 2;
            int u = ::socket(a.family, SOCK_DGRAM, 0);
            if (a.family == AF_INET6) ::setsockopt(u, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            if (::bind(u, a.get(), a.length) != 0) return 2;
            // fds and isTcp are filled in step and share an index; each port adds four entries, so
            // two ports give eight.
            fds.push_back({t, POLLIN, 0});
            isTcp.push_back(true);
            fds.push_back({u, POLLIN, 0});
            isTcp.push_back(false);
        }
    }
    ::alarm(300);
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            char buffer[512];
            if (isTcp[i]) {
                int c = ::accept(fds[i].fd, nullptr, nullptr);
                if (c < 0) continue;
                // Clients are handled one at a time, so this limit keeps a silent one from holding
                // up the others for more than 1 s.
                if (waitFor(c, POLLIN, 1000)) {
                    ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                    if (n == 4 && std::memcmp(buffer, "push", 4) == 0) pushTo(c, nullptr, 0);
                    else if (n > 0) ::send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
                ::close(c);
            } else {
                sockaddr_storage from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // The pusher sends from the listening socket itself, so messages come from the
                // port the client wrote to.
                if (n == 4 && std::memcmp(buffer, "push", 4) == 0) pushTo(fds[i].fd, &from, len);
                else if (n > 0) ::sendto(fds[i].fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) {
        std::vector<int> ports;
        for (int i = 2; i < argc; ++i) ports.push_back(std::atoi(argv[i]));
        return serve(ports);
    }
    if (argc == 4 && std::strcmp(argv[1], "tcp") == 0) return tcp(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "udp") == 0) return udp(argv[2], std::atoi(argv[3]));
    if (argc == 6 && std::strcmp(argv[1], "push") == 0) return push(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    // 2 stands for wrong arguments or a server that could not bind, apart from the 1 of a failed
    // probe.
    return 2;
}
