// A tiny echo server and client for the kill-switch packet tests, run inside the
// test's own network namespaces.
//   serve PORT...        echo TCP and UDP on every address and each port (ends after 300 s)
//   tcp ADDRESS PORT     exit 0 when a connection echoes within 1 s
//   udp ADDRESS PORT     exit 0 when a datagram is echoed within 1 s
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

sockaddr_in address(const char* host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & events);
}

int tcp(const char* host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    auto a = address(host, port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (!waitFor(fd, POLLOUT, 1000)) return 1;
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error) return 1;
    if (::send(fd, "ping", 4, MSG_NOSIGNAL) != 4 || !waitFor(fd, POLLIN, 1000)) return 1;
    char buffer[8];
    return ::recv(fd, buffer, sizeof buffer, 0) == 4 ? 0 : 1;
}

int udp(const char* host, int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto a = address(host, port);
    if (::sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) != 4) return 1;
    if (!waitFor(fd, POLLIN, 1000)) return 1;
    char buffer[8];
    return ::recv(fd, buffer, sizeof buffer, 0) == 4 ? 0 : 1;
}

int serve(const std::vector<int>& ports) {
    std::vector<pollfd> fds;
    std::vector<bool> isTcp;
    for (int port : ports) {
        auto a = address("0.0.0.0", port);
        int one = 1;
        int t = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(t, 16) != 0) return 2;
        int u = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
        fds.push_back({t, POLLIN, 0});
        isTcp.push_back(true);
        fds.push_back({u, POLLIN, 0});
        isTcp.push_back(false);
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
                if (waitFor(c, POLLIN, 1000)) {
                    ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                    if (n > 0) ::send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
                ::close(c);
            } else {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) ::sendto(fds[i].fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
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
    return 2;
}
