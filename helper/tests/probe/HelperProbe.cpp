// Asks the helper for its version as another user would: helper_probe SOCKET UID GID [GROUP...].
// Exit status: 0 answered (the version is printed), 3 refused (invalidated), 4 interrupted,
// 5 no answer in time, 2 usage or privilege errors.
#include "OpenVPNHelperSDK/HelperServiceProxy.h"

#include <platform/IpcConnection.h>

#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::vector<gid_t> groups;
    for (int i = 4; i < argc; ++i) groups.push_back(static_cast<gid_t>(std::atoi(argv[i])));
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(static_cast<gid_t>(std::atoi(argv[3]))) != 0 ||
        ::setuid(static_cast<uid_t>(std::atoi(argv[2]))) != 0) {
        return 2;
    }
    std::atomic<int> outcome{0};
    auto connection = platform::IpcConnection::connectTo(argv[1]);
    connection->setInvalidationHandler([&] { outcome = 3; });
    connection->setInterruptionHandler([&] { outcome = 4; });
    connection->resume();
    openvpnhelper::HelperServiceProxy proxy(connection);
    proxy.helperVersion([&](std::string v) {
        std::printf("version %s\n", v.c_str());
        std::fflush(stdout);
        outcome = 1;
    });
    for (int i = 0; i < 500 && outcome == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int result = outcome == 1 ? 0 : outcome == 0 ? 5 : outcome.load();
    connection->setInvalidationHandler(nullptr);
    connection->invalidate();
    return result;
}
