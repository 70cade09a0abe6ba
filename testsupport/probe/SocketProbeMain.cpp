// A caller of a root daemon's socket, for tests that run it as a member (and as stand-in for
// the application program, or as a program that is not it):
//   velmora_socket_probe SOCKET METHOD [PARAMS_JSON]
// sends one request and prints "reply JSON" (exit 0), "refused" when the daemon hangs up
// (exit 3), or "no reply" after 10 seconds (exit 5); 2 on usage errors. Non-dumpable, as
// the application program is.
#include "platform/ipc/IpcConnection.h"

#include <nlohmann/json.hpp>

#include <sys/auxv.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

// Installed set-group-id, as the application program is, the probe cannot read its own
// /proc files (they are root's once it is non-dumpable), so the sanitizers see no options;
// and their leak check, which stops the threads by tracing them, is refused in a process
// that carries a group its user does not. Without it, then, in that case alone.
extern "C" const char* __asan_default_options() { return ::getauxval(AT_SECURE) ? "detect_leaks=0" : ""; }

int main(int argc, char** argv) {
    // As the application program does first thing: the daemons read the environment of
    // another user's process only once it is non-dumpable (its /proc files are root's).
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (argc < 3 || argc > 4) return 2;
    nlohmann::json params = nlohmann::json::object();
    if (argc == 4) {
        params = nlohmann::json::parse(argv[3], nullptr, false);
        if (params.is_discarded()) return 2;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> reply;
    bool refused = false;
    auto connection = platform::IpcConnection::connectTo(argv[1]);
    connection->setInvalidationHandler([&] {
        std::lock_guard lock(mutex);
        refused = true;
        changed.notify_all();
    });
    connection->setInterruptionHandler([&] {
        std::lock_guard lock(mutex);
        refused = true;
        changed.notify_all();
    });
    connection->resume();
    connection->sendWithReply(argv[2], params, [&](const nlohmann::json& answer) {
        std::lock_guard lock(mutex);
        reply = answer.dump();
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return reply || refused; });
    int status = reply ? 0 : refused ? 3 : 5;
    if (reply) std::printf("reply %s\n", reply->c_str());
    else std::printf(refused ? "refused\n" : "no reply\n");
    std::fflush(stdout);
    lock.unlock();
    // The handlers hold this frame's variables: gone before the link ends.
    connection->setInvalidationHandler({});
    connection->setInterruptionHandler({});
    connection->invalidate();
    return status;
}
