// ferrowave-bare-anchor: the least a program can do to bring up one WireGuard tunnel with
// wireguard-go, as the yardstick of the engine's connect (ferrowave-engine-bench). It is what a
// careful hand would write, and nothing more: no configuration document, no route plan, no DNS.
//
//   1. fork wireguard-go, its control socket made and listening beforehand and handed over
//      (WG_UAPI_FD), its /run a private folder (as the engine does, so no socket of the host's
//      /run is touched);
//   2. the key and the peer over that socket (the answer comes once wireguard-go is ready);
//   3. address, link up and one route in a single rtnetlink batch;
//   4. asks for the handshake every millisecond on the control connection it keeps open;
//      prints "status connected" at the first one.
//
// With --engine-ahead, step 1 happens before the key is read: wireguard-go is forked at once
// and "ready" is printed once it answers on its control socket, as a provider kept primed has
// wireguard-go running before its start arrives. Without it, wireguard-go is forked only once
// the key has come (the whole start counted).
//
// Arguments: --address A/N --route NET/N --endpoint IP:PORT --peer-public HEX [--engine-ahead]
// Standard input: the private key in hex on the first line (never in the arguments); then
// "stop" (or end of input) takes the tunnel down. Standard output: "status connected",
// "stopped", or "failed <what>". Runs in the caller's network namespace; needs CAP_NET_ADMIN.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr const char* interfaceName = "fwanchor0";

[[noreturn]] void failed(const char* what) {
    std::printf("failed %s: %s\n", what, std::strerror(errno));
    std::fflush(stdout);
    std::exit(1);
}

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string readLine() {
    std::string line;
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) failed("control socket");
    return fd;
}

// One request on an open connection; the reply up to its blank line. wireguard-go answers
// request after request on one connection, so the handshake is asked for on the same one.
std::string exchange(int fd, const std::string& request) {
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) failed("control write");
    std::string reply;
    char buffer[4096];
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\n\n") != 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) failed("control read");
        reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
}

struct Request {
    nlmsghdr header;
    union {
        ifaddrmsg address;
        ifinfomsg link;
        rtmsg route;
    };
    char attributes[64];
};

void attribute(Request& request, unsigned short type, const void* data, unsigned short size) {
    auto* at = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    at->rta_type = type;
    at->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(at), data, size);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(at->rta_len);
}

in_addr_t parsePrefix(const char* text, unsigned char& length) {
    std::string value = text;
    const auto slash = value.find('/');
    length = static_cast<unsigned char>(slash == std::string::npos ? 32 : std::atoi(value.c_str() + slash + 1));
    in_addr address{};
    if (::inet_pton(AF_INET, value.substr(0, slash).c_str(), &address) != 1) {
        errno = EINVAL;
        failed("address");
    }
    return address.s_addr;
}

// Address, link up and route in one batch, then the three acknowledgements.
void setLink(int index, const char* addressText, const char* routeText) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) failed("netlink");
    Request requests[3]{};
    unsigned char length = 0;
    in_addr_t local = parsePrefix(addressText, length);
    auto& address = requests[0];
    address.header = {NLMSG_LENGTH(sizeof(ifaddrmsg)), RTM_NEWADDR,
                      NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, 1, 0};
    address.address = {AF_INET, length, 0, RT_SCOPE_UNIVERSE, static_cast<unsigned>(index)};
    attribute(address, IFA_LOCAL, &local, 4);
    attribute(address, IFA_ADDRESS, &local, 4);

    auto& link = requests[1];
    link.header = {NLMSG_LENGTH(sizeof(ifinfomsg)), RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, 2, 0};
    link.link.ifi_family = AF_UNSPEC;
    link.link.ifi_index = index;
    link.link.ifi_flags = IFF_UP;
    link.link.ifi_change = IFF_UP;

    in_addr_t destination = parsePrefix(routeText, length);
    auto& route = requests[2];
    route.header = {NLMSG_LENGTH(sizeof(rtmsg)), RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, 3,
                    0};
    route.route = {AF_INET, length, 0, 0, RT_TABLE_MAIN, RTPROT_BOOT, RT_SCOPE_LINK, RTN_UNICAST, 0};
    attribute(route, RTA_DST, &destination, 4);
    attribute(route, RTA_OIF, &index, 4);

    char batch[3 * sizeof(Request)];
    size_t size = 0;
    for (auto& request : requests) {
        std::memcpy(batch + size, &request, request.header.nlmsg_len);
        size += NLMSG_ALIGN(request.header.nlmsg_len);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, batch, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != static_cast<ssize_t>(size)) {
        failed("netlink send");
    }
    for (int acknowledged = 0; acknowledged < 3;) {
        alignas(nlmsghdr) char reply[8192];
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        if (got <= 0) failed("netlink receive");
        auto left = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type != NLMSG_ERROR) continue;
            const auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(header));
            if (error->error != 0) {
                errno = -error->error;
                failed("netlink request");
            }
            ++acknowledged;
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    const char* addressText = nullptr;
    const char* routeText = nullptr;
    const char* endpoint = nullptr;
    const char* peerPublic = nullptr;
    bool engineAhead = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--engine-ahead") {
            engineAhead = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (name == "--address") addressText = argv[++i];
        else if (name == "--route") routeText = argv[++i];
        else if (name == "--endpoint") endpoint = argv[++i];
        else if (name == "--peer-public") peerPublic = argv[++i];
    }
    if (!addressText || !routeText || !endpoint || !peerPublic) {
        std::fprintf(stderr, "usage: ferrowave-bare-anchor --address A/N --route NET/N --endpoint IP:PORT "
                             "--peer-public HEX [--engine-ahead] < private-key-hex\n");
        return 2;
    }
    // Everything that needs no key is ready before it comes: the folder and the arguments.
    char folder[] = "/tmp/fwanchor-XXXXXX";
    if (!::mkdtemp(folder)) failed("folder");
    const std::string socketFolder = std::string(folder) + "/wireguard";
    const std::string socketPath = socketFolder + "/" + interfaceName + ".sock";
    ::mkdir(socketFolder.c_str(), 0700);

    // wireguard-go, forked with its control socket listening beforehand and handed over.
    const auto startWireGuardGo = [&]() -> pid_t {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un bound{};
        bound.sun_family = AF_UNIX;
        std::snprintf(bound.sun_path, sizeof bound.sun_path, "%s", socketPath.c_str());
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
            ::listen(listener, 16) != 0) {
            failed("listen");
        }
        const std::string fdVariable = "WG_UAPI_FD=" + std::to_string(listener);
        char foreground[] = "WG_PROCESS_FOREGROUND=1";
        char logLevel[] = "LOG_LEVEL=error";
        char* envp[] = {foreground, logLevel, const_cast<char*>(fdVariable.c_str()), nullptr};
        char program[] = "wireguard-go";
        char flag[] = "-f";
        char name[IFNAMSIZ];
        std::snprintf(name, sizeof name, "%s", interfaceName);
        char* childArgv[] = {program, flag, name, nullptr};

        const pid_t pid = ::fork();
        if (pid < 0) failed("fork");
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::fcntl(listener, F_SETFD, 0);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder, "/run", nullptr, MS_BIND, nullptr) != 0) {
                ::_exit(126);
            }
            ::execvpe(program, childArgv, envp);
            ::_exit(127);
        }
        ::close(listener);
        return pid;
    };

    pid_t child = -1;
    int control = -1;
    if (engineAhead) {
        child = startWireGuardGo();
        control = connectTo(socketPath);
        // Its first answer comes once its device is made: from here on it only waits.
        (void)exchange(control, "get=1\n\n");
        say("ready");
    }
    const std::string privateKey = readLine();
    if (privateKey.size() != 64) {
        say("failed no private key on standard input");
        return 1;
    }
    if (!engineAhead) {
        child = startWireGuardGo();
        control = connectTo(socketPath);
    }

    std::string set = "set=1\nprivate_key=" + privateKey + "\nreplace_peers=true\npublic_key=" + peerPublic +
                      "\nendpoint=" + endpoint + "\npersistent_keepalive_interval=25\nreplace_allowed_ips=true\n" +
                      "allowed_ip=0.0.0.0/0\n\n";
    if (exchange(control, set).find("errno=0\n") == std::string::npos) {
        errno = EPROTO;
        failed("wireguard-go refused its settings");
    }
    const int index = static_cast<int>(::if_nametoindex(interfaceName));
    if (index == 0) failed("interface");
    setLink(index, addressText, routeText);

    bool connected = false;
    for (int tries = 0; tries < 15000 && !connected; ++tries) {
        const auto reply = exchange(control, "get=1\n\n");
        const auto at = reply.find("last_handshake_time_sec=");
        connected = at != std::string::npos && reply[at + 24] != '0';
        if (!connected) {
            const timespec millisecond{0, 1000000};
            ::nanosleep(&millisecond, nullptr);
        }
    }
    ::close(control);
    say(connected ? "status connected" : "failed no handshake");

    while (true) {
        const auto line = readLine();
        if (line.empty() || line == "stop") break;
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(socketPath.c_str());
    ::rmdir(socketFolder.c_str());
    ::rmdir(folder);
    say("stopped");
    return connected ? 0 : 1;
}
