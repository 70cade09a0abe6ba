/*
 * Sets up a private client and gateway network for one test and afterwards inspects what is left
 * in the client namespace. canRunTunnels() belongs before any construction, because the
 * constructor already needs the privileges it checks. The namespaces and the client key are member
 * initialisers, so they exist when the constructor body adds the scratch folder and the gateway.
 * Inspection runs through ip(), which can record a test failure, while inClient() leaves judging
 * the result to its caller.
 */
#include "TunnelLab.h"

#include "FerrowaveEngine/UapiClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ferrowave::engine::testing {

namespace {

// Together with the process id this keeps folder names apart: two labs in process 4021 get
// fwlab-4021-0 and fwlab-4021-1.
std::atomic<int> labCounter{0};


} // namespace

std::filesystem::path TunnelLab::ipProgram() { return CommandRunner::findExecutable("ip").value_or("/usr/sbin/ip"); }

// Stops at the first unmet need and puts only that one in `why`; on success `why` is left
// untouched.
bool canRunTunnels(std::string& why) {
    if (::geteuid() != 0) {
        why = "needs root (network namespaces and TUN devices)";
        return false;
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
        why = "needs /dev/net/tun";
        return false;
    }
    if (!CommandRunner::findExecutable("wireguard-go") || !CommandRunner::findExecutable("ip")) {
        why = "needs wireguard-go and ip";
        return false;
    }
    return true;
}

TunnelLab::TunnelLab() {
    folder_ = std::filesystem::temp_directory_path() / ("fwlab-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(labCounter++));
    std::filesystem::create_directories(folder_);
    // The client's end of the veth pair is how it reaches the gateway.
    const auto route = ip({"-n", clientNamespace(), "-o", "route", "get", "198.18.12.1"}).output;
    const auto at = route.find(" dev ");
    if (at != std::string::npos) {
        clientVeth_ = route.substr(at + 5, route.find(' ', at + 5) - at - 5);
    }

    gateway_ = std::make_unique<testsupport::WireGuardGateway>(
        testsupport::WireGuardGateway::Options{folder_, gatewayNamespace(), "10.6.12.1/24"});
    // This /32 must equal the client address in document(), since WireGuard drops decrypted
    // packets whose source is outside the peer's allowed addresses.
    gateway_->setPeer(clientKey_.publicKey(), "10.6.12.2/32");
}

TunnelLab::~TunnelLab() {
    // The gateway was given folder_, so it goes before the folder does. namespaces_ is destroyed
    // after this body and so outlives both.
    gateway_.reset();
    // With an error_code a failed removal does not throw, which in a destructor would end the test
    // program.
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

// Passing gatewayPublic puts another key in place of the gateway's real one, which makes a tunnel
// whose handshake cannot complete.
nlohmann::json TunnelLab::document(const std::string& tunnelCidrs, const std::optional<WireGuardKey>& gatewayPublic) const {
    return {{"interface",
             {{"private_key", clientKey_.base64()},
              {"address", "10.6.12.2/32"},
              {"dns", "10.6.12.1"},
              {"tunnel_cidrs", tunnelCidrs}}},
            {"peer",
             {{"public_key", (gatewayPublic ? *gatewayPublic : gateway_->publicKey()).base64()},
              {"endpoint", "198.18.12.1:51820"},
              {"allowed_ips", "0.0.0.0/0"},
              {"persistent_keepalive", 25}}}};
}

CommandRunner::Result TunnelLab::ip(const std::vector<std::string>& words, bool mustSucceed) const {
    auto result = CommandRunner::run(ipProgram(), words);
    if (mustSucceed && !result.succeeded()) {
        // ADD_FAILURE marks the test failed but does not stop it, so the caller still receives the
        // result.
        ADD_FAILURE() << CommandRunner::describe("ip", words) << ": " << result.errors;
    }
    return result;
}

CommandRunner::Result TunnelLab::inClient(const std::vector<std::string>& words) const {
    std::vector<std::string> all = {"netns", "exec", clientNamespace()};
    all.insert(all.end(), words.begin(), words.end());
    return CommandRunner::run(ipProgram(), all);
}

bool TunnelLab::pingFromClient(const std::string& address) const {
    return inClient({"ping", "-c1", "-W2", address}).succeeded();
}

// Network namespaces do not separate process ids, so the listed pids can be looked up in this
// process's /proc. The kernel cuts comm to 15 characters, so a longer `name` never matches.
std::vector<pid_t> TunnelLab::clientProcesses(const std::string& name) const {
    std::vector<pid_t> pids;
    std::istringstream list(ip({"netns", "pids", clientNamespace()}, false).output);
    std::string word;
    while (list >> word) {
        // A process that exits after the listing leaves nothing to open; its name stays empty and
        // it is skipped.
        std::ifstream comm("/proc/" + word + "/comm");
        std::string processName;
        std::getline(comm, processName);
        if (processName == name) {
            pids.push_back(static_cast<pid_t>(std::stoi(word)));
        }
    }
    return pids;
}

std::vector<std::string> TunnelLab::clientLeftovers() const {
    std::vector<std::string> found;
    auto look = [&](const std::vector<std::string>& words, const std::vector<std::string>& needles) {
        const auto text = ip(words, false).output;
        for (const auto& needle : needles) {
            if (text.find(needle) != std::string::npos) {
                found.push_back(CommandRunner::describe("ip", words) + " shows " + needle + ":\n" + text);
            }
        }
    };
    look({"-n", clientNamespace(), "link", "show"}, {"ferrowave"});
    look({"-n", clientNamespace(), "address", "show"}, {"10.6.12.2"});
    // IPv4 and IPv6 rules are separate lists, so each family needs its own look.
    look({"-n", clientNamespace(), "-4", "rule", "show"}, {"51820", "suppress_prefixlength"});
    look({"-n", clientNamespace(), "-6", "rule", "show"}, {"51820", "suppress_prefixlength"});
    // "10.6.12." matches tunnel addresses only; the veth pair's 198.18.12.x routes are not
    // reported.
    look({"-n", clientNamespace(), "route", "show", "table", "all"}, {"ferrowave", "table 51820", "10.6.12."});
    // IPv6's unreachable default belongs to no interface: it does not go with the tunnel's.
    look({"-n", clientNamespace(), "-6", "route", "show", "table", "all"}, {"ferrowave", "table 51820"});
    if (!clientProcesses("wireguard-go").empty()) {
        found.push_back("wireguard-go still runs in the client namespace");
    }
    return found;
}

} // namespace ferrowave::engine::testing
