/*
 * Builds two network namespaces joined by a veth cable, one for a server and one for a client, and
 * deletes them on destruction. Names carry the process id, so parallel test processes do not
 * collide.
 */
#include "testsupport/NetnsPair.h"

#include "testsupport/Command.h"

#include <unistd.h>

namespace testsupport {

NetnsPair::NetnsPair(const std::string& prefix, const std::string& subnet) : subnet_(subnet) {
    const std::string id = std::to_string(::getpid());
    server_ = prefix + "s" + id;
    client_ = prefix + "c" + id;
    // Interface names are limited to 15 characters: keep them short.
    const std::string serverIf = "v" + prefix.substr(0, 3) + "s" + id.substr(id.size() > 7 ? id.size() - 7 : 0);
    const std::string clientIf = "v" + prefix.substr(0, 3) + "c" + id.substr(id.size() > 7 ? id.size() - 7 : 0);
    try {
        Command::check({"ip", "netns", "add", server_});
        Command::check({"ip", "netns", "add", client_});
        Command::check({"ip", "link", "add", serverIf, "netns", server_, "type", "veth", "peer", "name", clientIf,
                        "netns", client_});
        Command::check({"ip", "-n", server_, "addr", "add", serverAddress() + "/24", "dev", serverIf});
        Command::check({"ip", "-n", client_, "addr", "add", clientAddress() + "/24", "dev", clientIf});
        // A new namespace starts with its loopback interface down, so both it and the veth end are
        // raised.
        for (const auto& [ns, dev] : {std::pair{server_, serverIf}, std::pair{client_, clientIf}}) {
            Command::check({"ip", "-n", ns, "link", "set", "lo", "up"});
            Command::check({"ip", "-n", ns, "link", "set", dev, "up"});
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so cleanup happens here. Deleting a
        // namespace takes its veth end along.
        Command::run({"ip", "netns", "del", server_});
        Command::run({"ip", "netns", "del", client_});
        throw;
    }
}

NetnsPair::~NetnsPair() {
    Command::run({"ip", "netns", "del", server_});
    Command::run({"ip", "netns", "del", client_});
}

int NetnsPair::runIn(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return Command::run(full).exitCode;
}

bool NetnsPair::isRoot() { return ::geteuid() == 0; }

} // namespace testsupport
