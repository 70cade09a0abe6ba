#include "testsupport/ThrowawayUser.h"

#include "testsupport/Command.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

namespace labsupport {

namespace {
std::atomic<int> userCounter{0};

// The user database is locked while another tool changes it: try again a few times.
bool runWithRetries(const std::vector<std::string>& argv) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (testsupport::Command::run(argv).exitCode == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}
} // namespace

ThrowawayUser::ThrowawayUser() {
    name_ = "vlmt" + std::to_string(::getpid()) + "x" + std::to_string(++userCounter);
    if (!runWithRetries({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                         "/usr/sbin/nologin", name_})) {
        throw std::runtime_error("cannot add the user " + name_);
    }
    const passwd* pw = ::getpwnam(name_.c_str());
    if (!pw) {
        runWithRetries({"userdel", name_});
        throw std::runtime_error("the user " + name_ + " is not there");
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
}

ThrowawayUser::~ThrowawayUser() {
    runWithRetries({"userdel", name_});
    // Its own group goes with it; in case the system keeps it, remove it too.
    testsupport::Command::run({"groupdel", name_});
}

} // namespace labsupport
