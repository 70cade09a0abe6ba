// Talks to the helper as another user would:
//   helper_probe SOCKET UID GID [GROUP...] [--connect CONFIG [--text FILE]].
// Without --connect it asks for the helper's version and prints "version V". With it, it
// asks for a session with the configuration file CONFIG (and, with --text, the content of
// FILE, read as that user, sent as the configuration's text) and prints "error TEXT" when
// the helper refuses, or "no error" when no refusal came in time (then it disconnects).
// Exit status: 0 answered, 3 refused (invalidated), 4 interrupted, 5 no answer in time,
// 2 usage or privilege errors.
#include "OpenVPNHelperSDK/HelperServiceProxy.h"

#include <platform/ipc/IpcConnection.h>

#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int probe(int argc, char** argv) {
    if (argc < 4) return 2;
    std::vector<gid_t> groups;
    std::string connectConfig;
    std::string textFile;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--connect") == 0 && i + 1 < argc) {
            connectConfig = argv[++i];
        } else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
            textFile = argv[++i];
        } else {
            groups.push_back(static_cast<gid_t>(std::atoi(argv[i])));
        }
    }
    // The probe stands for the application program, which runs set-group-id to a group of
    // its own: GID stays the real group, the lab's program group becomes the effective one.
    const auto gid = static_cast<gid_t>(std::atoi(argv[3]));
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, VELMORA_LAB_PROGRAM_GROUP, VELMORA_LAB_PROGRAM_GROUP) != 0 ||
        ::setuid(static_cast<uid_t>(std::atoi(argv[2]))) != 0) {
        return 2;
    }
    std::atomic<int> outcome{0};
    auto connection = platform::IpcConnection::connectTo(argv[1]);
    connection->setInvalidationHandler([&] { outcome = 3; });
    connection->setInterruptionHandler([&] { outcome = 4; });
    connection->resume();
    openvpnhelper::HelperServiceProxy proxy(connection);
    auto wait = [&](int rounds) {
        for (int i = 0; i < rounds && outcome == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    if (connectConfig.empty()) {
        proxy.helperVersion([&](std::string v) {
            std::printf("version %s\n", v.c_str());
            std::fflush(stdout);
            outcome = 1;
        });
        wait(500);
    } else {
        std::mutex mutex;
        std::string error;
        std::optional<std::string> text;
        if (!textFile.empty()) {
            std::ifstream in(textFile, std::ios::binary);
            if (!in) return 2;
            text = std::string(std::istreambuf_iterator<char>(in), {});
        }
        proxy.connect("10.213.0.1", "/tmp/not-used", connectConfig, {}, "u", std::string("pw"),
                      [&](openvpnhelper::HelperErrorInfo e) {
                          std::lock_guard lock(mutex);
                          error = e.description;
                          outcome = 1;
                      },
                      text);
        wait(250);
        if (outcome == 0) {
            std::printf("no error\n");
            proxy.disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            outcome = 1;
        } else if (outcome == 1) {
            std::lock_guard lock(mutex);
            std::printf("error %s\n", error.c_str());
        }
        std::fflush(stdout);
    }
    int result = outcome == 1 ? 0 : outcome == 0 ? 5 : outcome.load();
    connection->setInvalidationHandler(nullptr);
    connection->invalidate();
    return result;
}

} // namespace

// The probe takes an effective group its user does not hold. The sanitizers' leak check at
// exit stops the threads by tracing them, which the kernel refuses in such a process, and
// fails the run; an ASAN_OPTIONS from the test's environment would override any default the
// probe gave. So the probe ends without the exit handlers, once its output is out.
int main(int argc, char** argv) {
    const int code = probe(argc, argv);
    std::fflush(nullptr);
    std::_Exit(code);
}
