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

std::atomic<int> labCounter{0};

std::filesystem::path ipProgram() { return CommandRunner::findExecutable("ip").value_or("/usr/sbin/ip"); }

} // namespace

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

    WireGuardGoProcess::Options options;
    options.executable = *CommandRunner::findExecutable("wireguard-go");
    options.interfaceName = "wg0";
    options.runtimeFolder = folder_ / "gateway-run";
    options.networkNamespace = "/run/netns/" + gatewayNamespace();
    gateway_ = std::make_unique<WireGuardGoProcess>(options);
    gateway_->start();
    std::string lines = "private_key=" + gatewayKey_.hex() + "\nlisten_port=51820\nreplace_peers=true\npublic_key=" +
                        clientKey_.publicKey().hex() + "\nreplace_allowed_ips=true\nallowed_ip=10.6.12.2/32";
    UapiClient(gateway_->socketPath()).set(lines);
    ip({"-n", gatewayNamespace(), "addr", "add", "10.6.12.1/24", "dev", "wg0"});
    ip({"-n", gatewayNamespace(), "link", "set", "wg0", "up"});
}

TunnelLab::~TunnelLab() {
    if (gateway_) {
        gateway_->stop();
    }
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

nlohmann::json TunnelLab::document(const std::string& tunnelCidrs, const std::optional<WireGuardKey>& gatewayPublic) const {
    return {{"interface",
             {{"private_key", clientKey_.base64()},
              {"address", "10.6.12.2/32"},
              {"dns", "10.6.12.1"},
              {"tunnel_cidrs", tunnelCidrs}}},
            {"peer",
             {{"public_key", (gatewayPublic ? *gatewayPublic : gatewayKey_.publicKey()).base64()},
              {"endpoint", "198.18.12.1:51820"},
              {"allowed_ips", "0.0.0.0/0"},
              {"persistent_keepalive", 25}}}};
}

CommandRunner::Result TunnelLab::ip(const std::vector<std::string>& words, bool mustSucceed) const {
    auto result = CommandRunner::run(ipProgram(), words);
    if (mustSucceed && !result.succeeded()) {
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

std::vector<pid_t> TunnelLab::clientProcesses(const std::string& name) const {
    std::vector<pid_t> pids;
    std::istringstream list(ip({"netns", "pids", clientNamespace()}, false).output);
    std::string word;
    while (list >> word) {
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
    look({"-n", clientNamespace(), "-4", "rule", "show"}, {"51820", "suppress_prefixlength"});
    look({"-n", clientNamespace(), "-6", "rule", "show"}, {"51820"});
    look({"-n", clientNamespace(), "route", "show", "table", "all"}, {"ferrowave", "table 51820", "10.6.12."});
    if (!clientProcesses("wireguard-go").empty()) {
        found.push_back("wireguard-go still runs in the client namespace");
    }
    return found;
}

EngineRun::EngineRun(const TunnelLab& lab, const nlohmann::json& providerValues, std::vector<std::string> options) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> words = {"ip", "netns", "exec", lab.clientNamespace(), FERROWAVE_ENGINE_RUN, "--print-dns"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const auto ip = ipProgram();
    const int spawned = ::posix_spawn(&pid_, ip.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start ferrowave-engine-run");
    }
    // The provider values, key included, travel on standard input only.
    send(providerValues.dump());
}

EngineRun::~EngineRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (wait(std::chrono::seconds(10)) == -1 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (input_ >= 0) {
        ::close(input_);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

std::optional<std::string> EngineRun::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            auto line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            lines_.push_back(line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0) {
            return std::nullopt;
        }
        pollfd fd{output_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[1024];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(output_);
            output_ = -1;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> EngineRun::waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = nextLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) {
            return std::nullopt;
        }
        if (line->rfind(prefix, 0) == 0) {
            return line;
        }
    }
}

void EngineRun::send(const std::string& line) {
    const auto text = line + "\n";
    for (size_t offset = 0; offset < text.size();) {
        const ssize_t n = ::write(input_, text.data() + offset, text.size() - offset);
        if (n <= 0) {
            return;
        }
        offset += static_cast<size_t>(n);
    }
}

int EngineRun::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Keep reading so that a chatty child never blocks on a full pipe.
        nextLine(std::chrono::milliseconds(5));
    }
    return -1;
}

} // namespace ferrowave::engine::testing
