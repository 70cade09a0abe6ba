/*
 * A small DNS server over UDP that answers A queries from a fixed table, on port 53 of addresses
 * inside a network namespace. The constructor adds the addresses, opens the sockets from a helper
 * thread that enters the namespace, and starts the serving thread last. That thread polls the
 * sockets, passes each datagram to the stateless answer function and sends back what it returns. A
 * byte in the wake pipe ends it, and the destructor joins it before closing what it uses.
 */
#include "testsupport/LabResolver.h"

#include "testsupport/Command.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr std::size_t headerSize = 12;

// The query's name as text (lower case, labels joined by "."), and where its question
// ends; false for compressed or malformed names.
bool readName(const std::string& message, std::size_t& at, std::string& name) {
    // The bytes 3 'l' 'a' 'b' 0 give "lab" and move at forward by 5, just past the zero. A
    // compression pointer has its two top bits set, so it reads as 192 or more and fails the limit
    // of 63.
    name.clear();
    while (at < message.size()) {
        const auto length = static_cast<unsigned char>(message[at++]);
        if (length == 0) return true;
        if (length > 63 || at + length > message.size()) return false;
        if (!name.empty()) name += '.';
        for (std::size_t i = 0; i < length; ++i) {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(message[at + i])));
        }
        at += length;
    }
    return false;
}

} // namespace

// An empty result means that no reply is to be sent.
std::string LabResolver::answer(const std::string& query, const std::map<std::string, std::string>& names) {
    if (query.size() < headerSize) return {};
    const auto flags = static_cast<unsigned char>(query[2]);
    // A query (QR 0) with the standard opcode and one question.
    if ((flags & 0x80) != 0 || (flags & 0x78) != 0 || query[4] != 0 || query[5] != 1) return {};
    std::size_t at = headerSize;
    std::string name;
    if (!readName(query, at, name) || at + 4 > query.size()) return {};
    const auto type = (static_cast<unsigned char>(query[at]) << 8) | static_cast<unsigned char>(query[at + 1]);
    const auto klass = (static_cast<unsigned char>(query[at + 2]) << 8) | static_cast<unsigned char>(query[at + 3]);
    at += 4;
    // Copied byte for byte, so the asker gets its own spelling back although the lookup is in
    // lower case. Anything after the question is left out, in line with the zero counts below.
    const std::string question = query.substr(headerSize, at - headerSize);

    const auto known = names.find(name);
    in_addr address{};
    // A known name asked for another type, such as AAAA (28), gets a success reply with no
    // answers. NXDOMAIN would tell the resolver that the name has no records at all.
    const bool answers = known != names.end() && type == 1 && klass == 1 &&
                         ::inet_pton(AF_INET, known->second.c_str(), &address) == 1;
    std::string reply = query.substr(0, 2);
    // QR, the query's RD kept, AA; RA; NXDOMAIN for a name it does not know.
    reply += static_cast<char>(0x84 | (flags & 0x01));
    reply += static_cast<char>(known == names.end() ? 0x83 : 0x80);
    // These literals contain zero bytes, so the length must be given; without it the string would
    // end at the first one.
    reply += std::string("\x00\x01", 2);                    // one question
    reply += std::string(answers ? "\x00\x01" : "\x00\x00", 2);  // one answer or none
    reply += std::string(4, '\0');                         // no authority, no additional
    reply += question;
    if (answers) {
        // A compression pointer to offset 12, where the question starts right after the header.
        reply += std::string("\xc0\x0c", 2);                     // the question's name
        reply += std::string("\x00\x01\x00\x01", 4);             // A, IN
        reply += std::string("\x00\x00\x00\x3c", 4);             // 60 s
        reply += std::string("\x00\x04", 2);
        // inet_pton already stored the address in network byte order, so its bytes go out as they
        // are.
        reply.append(reinterpret_cast<const char*>(&address.s_addr), 4);
    }
    return reply;
}

LabResolver::LabResolver(std::string networkNamespace, std::vector<std::string> addresses,
                         std::map<std::string, std::string> names)
    : namespace_(std::move(networkNamespace)), addresses_(std::move(addresses)) {
    for (auto& [name, address] : names) {
        // readName lowers the names it reads, so a key with capitals would never be found.
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names_[lower] = address;
    }
    for (const auto& address : addresses_) {
        // The addresses must exist before the binds below, which would otherwise fail.
        Command::check({"ip", "-n", namespace_, "addr", "replace", address + "/32", "dev", "lo"});
    }
    // One socket per address, so that each answer leaves from the address it was asked at
    // (a resolver drops answers from any other). A socket belongs to the namespace of the
    // thread that made it: only this short-lived thread enters the namespace.
    std::string error;
    // Joined at once, so error and sockets_ can be filled here without a lock.
    std::thread([&] {
        int ns = ::open(("/var/run/netns/" + namespace_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            error = "cannot enter the network namespace " + namespace_;
        } else {
            for (const auto& address : addresses_) {
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_port = htons(53);
                int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
                    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
                    if (fd >= 0) ::close(fd);
                    error = "cannot listen on " + address + ":53";
                    break;
                }
                sockets_.push_back(fd);
            }
        }
        if (ns >= 0) ::close(ns);
    }).join();
    if (error.empty() && ::pipe2(wake_, O_CLOEXEC) != 0) error = "no pipe";
    if (!error.empty()) {
        // The destructor does not run when the constructor throws, so sockets and addresses are
        // released here.
        for (int fd : sockets_) ::close(fd);
        for (const auto& address : addresses_) Command::run({"ip", "-n", namespace_, "addr", "del", address + "/32", "dev", "lo"});
        throw std::runtime_error("lab resolver: " + error);
    }
    // Started last: from here on the thread reads sockets_, names_ and wake_ without a lock, so
    // they must not change.
    thread_ = std::thread([this] { serve(); });
}

LabResolver::~LabResolver() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // Joining comes before closing, or the thread could poll a descriptor number already reused
    // for something else.
    if (thread_.joinable()) thread_.join();
    for (int fd : sockets_) ::close(fd);
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
    for (const auto& address : addresses_) Command::run({"ip", "-n", namespace_, "addr", "del", address + "/32", "dev", "lo"});
}

void LabResolver::serve() {
    std::vector<pollfd> fds;
    for (int fd : sockets_) fds.push_back({fd, POLLIN, 0});
    // The wake pipe is the last entry; the loop below stops one short of it.
    fds.push_back({wake_[0], POLLIN, 0});
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds.back().revents != 0) return;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // The sockets are non-blocking, so a readiness that turns out empty is skipped and
            // cannot stall the other addresses. One datagram is read per round; poll reports any
            // that remain.
            if (n <= 0) continue;
            const auto reply = answer(std::string(buffer, static_cast<std::size_t>(n)), names_);
            if (reply.empty()) continue;
            if (::sendto(fds[i].fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length) > 0) ++answered_;
        }
    }
}

} // namespace testsupport
