// ferrowave-engine-run: runs one Ferrowave tunnel with the engine, for tests, benchmarks and
// trying a configuration by hand (inside "ip netns exec" for example).
//
// Standard input: first line, one JSON object with the provider values
//   {"configFileData": "<tunnel document>", "includeAllNetworks": false, "excludeLocalNetworks": false}
// then "stop" (or end of input, SIGTERM, SIGINT) stops the tunnel. The private key travels on
// standard input only, never in the arguments.
// Standard output: one line per event: "status <name>", "status disconnected <error>: <text>",
// "interface <name>", "stopped".
// Options: --handshake-timeout-ms N  --interface NAME  --engine-log-level LEVEL
//          --print-dns: print "dns apply <if> <servers>" / "dns restore" instead of setting DNS
//          --prepare: start wireguard-go before the provider values arrive (TunnelEngine::prepare)
// Exit status: 0 stopped on request; 1 refused or failed to start; 2 the tunnel failed later.
#include "FerrowaveEngine/EngineConfiguration.h"
#include "FerrowaveEngine/TunnelEngine.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

using namespace ferrowave::engine;

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Stands for the system resolver: says what it was asked, so a caller sees the DNS steps.
class PrintingDnsConfigurator final : public DnsConfigurator {
public:
    void apply(const Settings& settings) override {
        std::string line = "dns apply " + settings.interfaceName;
        for (const auto& server : settings.servers) {
            line += " " + server.toString();
        }
        say(line + (settings.routesAllTraffic ? " all-traffic" : ""));
    }
    void restore() override { say("dns restore"); }
};

} // namespace

int main(int argc, char** argv) {
    EngineOptions options;
    bool printDns = false;
    bool prepare = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--handshake-timeout-ms" && hasValue) {
            options.handshakeTimeout = std::chrono::milliseconds(std::stol(argv[++i]));
        } else if (argument == "--interface" && hasValue) {
            options.interfaceName = argv[++i];
        } else if (argument == "--engine-log-level" && hasValue) {
            options.engineLogLevel = argv[++i];
        } else if (argument == "--print-dns") {
            printDns = true;
        } else if (argument == "--prepare") {
            prepare = true;
        } else {
            std::cerr << "usage: ferrowave-engine-run [--handshake-timeout-ms N] [--interface NAME] "
                         "[--engine-log-level error|verbose|silent] [--print-dns] [--prepare] < provider-values\n";
            return 1;
        }
    }

    // Signals are taken through a descriptor; blocked before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    int failedPipe[2];
    if (signalFd < 0 || ::pipe2(failedPipe, O_CLOEXEC) != 0) {
        std::perror("signalfd/pipe");
        return 1;
    }

    std::shared_ptr<DnsConfigurator> dns;
    if (printDns) {
        dns = std::make_shared<PrintingDnsConfigurator>();
    }
    TunnelEngine engine(options, dns);  // its end takes down what prepare() started
    if (prepare) {
        engine.prepare();
    }

    std::string first;
    if (!std::getline(std::cin, first)) {
        say("status disconnected invalidConfiguration: no provider values on standard input");
        return 1;
    }
    ProviderConfiguration provider;
    {
        auto values = nlohmann::json::parse(first, nullptr, false);
        std::fill(first.begin(), first.end(), '\0');
        if (values.is_discarded() || !values.is_object() || !values.contains("configFileData") ||
            !values["configFileData"].is_string()) {
            say("status disconnected invalidConfiguration: standard input does not start with the provider values");
            return 1;
        }
        provider.configFileData = values["configFileData"].get<std::string>();
        provider.includeAllNetworks = values.value("includeAllNetworks", false);
        provider.excludeLocalNetworks = values.value("excludeLocalNetworks", false);
    }

    std::optional<EngineConfiguration> configuration;
    try {
        configuration = EngineConfiguration::fromProvider(provider);
    } catch (const EngineError& error) {
        say(std::string("status disconnected ") + toString(error.code()) + ": " + error.what());
        return 1;
    }
    std::fill(provider.configFileData.begin(), provider.configFileData.end(), '\0');

    const int failedWriter = failedPipe[1];
    try {
        engine.start(*configuration, [failedWriter](TunnelStatus status, const std::optional<EngineError>& error) {
            if (error) {
                say(std::string("status ") + toString(status) + " " + toString(error->code()) + ": " + error->what());
                const char byte = 1;
                [[maybe_unused]] auto written = ::write(failedWriter, &byte, 1);
            } else {
                say(std::string("status ") + toString(status));
            }
        });
    } catch (const EngineError&) {
        return 1; // reported through the callback already
    }
    say("interface " + engine.interfaceName());

    int exitStatus = 0;
    bool stdinOpen = true;
    for (;;) {
        pollfd fds[3] = {{signalFd, POLLIN, 0}, {failedPipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents) {
            break;
        }
        if (fds[1].revents) {
            exitStatus = 2;
            break;
        }
        if (fds[2].revents) {
            std::string line;
            if (!std::getline(std::cin, line)) {
                break;
            }
            if (line == "stop") {
                break;
            }
        }
    }
    engine.stop();
    say("stopped");
    return exitStatus;
}
