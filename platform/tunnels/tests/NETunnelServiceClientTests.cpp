// The program's client of the tunnel service where no service listens (the service is not
// installed, or not running): every request is answered with nothing, and at once.

#include "platform/tunnels/NETunnelServiceClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Each request tries a new connection, which fails; its end runs on the connection's own
// queue and takes the client's lock while the request lets the connection go. Done under
// the lock, the two waited for each other now and then, and the caller stood still (the
// program's launch asks for its profiles this way). The requests run in a child process,
// so one that stands still fails the test within its bound instead of holding it.
TEST(NETunnelServiceClient, RequestsWithoutAServiceAnswerNothingAndNeverStandStill) {
    char folder[] = "/tmp/velmora-tunnel-client-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path socket = std::filesystem::path(folder) / "tunnels.sock";
    constexpr int requests = 200;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto client = platform::NETunnelServiceClient::make(socket);
        for (int i = 0; i < requests; ++i) {
            if (client->request("loadAll", nlohmann::json::object())) ::_exit(2);
        }
        ::_exit(0);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    std::filesystem::remove_all(folder);
    ASSERT_NE(ended, 0) << requests << " requests without a service did not end within 60 s";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a request without a service had an answer";
}

} // namespace
