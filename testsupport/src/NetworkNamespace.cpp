/*
 * Owns one named network namespace, runs ip commands inside it and hands out netlink sockets that
 * belong to it.
 */
#include "testsupport/NetworkNamespace.h"

#include "testsupport/Command.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace testsupport {

NetworkNamespace::NetworkNamespace(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
    Command::check({"ip", "netns", "add", name_});
    try {
        ip({"link", "set", "lo", "up"});
    } catch (...) {
        // The destructor will not run after a throw here, so the namespace is removed first.
        Command::run({"ip", "netns", "del", name_});
        throw;
    }
}

NetworkNamespace::~NetworkNamespace() { Command::run({"ip", "netns", "del", name_}); }

std::string NetworkNamespace::linkName(const std::string& prefix) const {
    // Keeps the last five digits: prefix "tap" and process id 1234567 give "tap34567". The cut to
    // 15 characters fits the kernel's limit on interface names.
    auto id = std::to_string(::getpid() % 100000);
    return (prefix + id).substr(0, 15);
}

void NetworkNamespace::ip(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"ip", "-n", name_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Command::check(argv);
}

platform::NetlinkSocketFactory NetworkNamespace::socketFactory() const {
    const std::string path = "/run/netns/" + name_;
    // Captures the path by value, so the factory does not depend on this object, though the
    // namespace must still exist when it is called.
    return [path]() -> int {
        // A thread of its own enters the namespace, so the test's threads stay where they are.
        int result = -1;
        int error = 0;
        std::thread maker([&] {
            int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
                error = errno;
                if (ns >= 0) ::close(ns);
                return;
            }
            ::close(ns);
            // The socket stays in this namespace after the thread ends.
            result = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            if (result < 0) error = errno;
        });
        maker.join();
        // errno belongs to each thread, so the maker's value is carried over to the caller.
        if (result < 0) errno = error;
        return result;
    };
}

} // namespace testsupport
