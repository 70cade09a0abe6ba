/*
 * Puts a small HTTP service on extra loopback addresses of a network namespace and checks whether
 * they can be reached. The constructor adds the addresses and then starts one listener that serves
 * a fixed answer; the destructor undoes this in reverse. The static reach check needs no instance:
 * it pings an address and fetches the page from wherever the caller runs.
 */
#include "testsupport/LabHost.h"

#include "testsupport/Command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsupport {

namespace {

// One HTTP/1.0 request to address:port, the whole answer read within the limit.
std::string tcpRequest(const std::string& address, int port, std::chrono::milliseconds limit) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return "";
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return "";
    // One deadline covers connecting and reading, so a peer that sends a byte at a time cannot
    // stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // False on a timeout and also when poll fails, so an interrupted wait ends the request.
    auto waitFor = [&](short events) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
    };
    std::string answer;
    // The socket is non-blocking, so EINPROGRESS is the normal result here and the outcome is
    // collected below.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return "";
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // A failed connect makes the socket ready too; SO_ERROR tells the two apart.
    if (waitFor(POLLOUT) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        const std::string request = std::string("GET ") + LabHost::path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            // HTTP/1.0 ends the body by closing, seen as recv returning 0. The size is tested
            // before each read, so the answer may reach 65535 + 4096 bytes. Whatever arrived
            // before a timeout is still returned.
            while (answer.size() < 65536 && waitFor(POLLIN)) {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    return answer;
}

} // namespace

std::string LabHost::url(const std::string& address) { return "http://" + address + ":" + std::to_string(port) + path; }

LabHost::LabHost(std::string networkNamespace, std::vector<std::string> loopbackAddresses)
    : namespace_(std::move(networkNamespace)), addresses_(std::move(loopbackAddresses)) {
    // A gateway may hold the address already (an IKEv2 responder's own inner address): then it stays.
    for (const auto& address : addresses_) {
        Command::check({"ip", "-n", namespace_, "addr", "replace", address + "/32", "dev", "lo"});
    }
    LoopbackHttpService::Options options;
    // Bound to the wildcard address, one listener serves each address added above.
    options.bindAddress = "0.0.0.0";
    options.port = port;
    options.networkNamespace = namespace_;
    options.workerThreads = 2;
    options.recordRequests = false;
    http_ = std::make_unique<LoopbackHttpService>(options);
    auto response = ScriptedResponse::json(200, answer);
    response.contentType = "text/plain";
    http_->respond("GET", path, response);
}

LabHost::~LabHost() {
    // The service stops before its addresses go. Failed deletions are ignored, as a destructor
    // should not throw.
    http_.reset();
    for (const auto& address : addresses_) Command::run({"ip", "-n", namespace_, "addr", "del", address + "/32", "dev", "lo"});
}

// Returns what failed: "" when both work, otherwise "ping ", "tcp " or "ping tcp ". Ping gets
// three tries because a single lost packet proves nothing; TCP retransmits by itself and gets one.
std::string LabHost::reach(const std::string& address) {
    std::string missing;
    bool pinged = false;
    for (int attempt = 0; attempt < 3 && !pinged; ++attempt) {
        pinged = Command::run({"ping", "-n", "-c", "1", "-W", "2", address}).exitCode == 0;
    }
    if (!pinged) missing += "ping ";
    if (tcpRequest(address, port, std::chrono::seconds(3)).find(answer) == std::string::npos) missing += "tcp ";
    return missing;
}

} // namespace testsupport
