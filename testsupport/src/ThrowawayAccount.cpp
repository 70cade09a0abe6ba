/*
 * Adds a system user or group for the life of one object by running the system's account tools,
 * then reads its ids back from the account database. The destructor removes what the constructor
 * added.
 */
#include "testsupport/ThrowawayAccount.h"

#include "testsupport/Command.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace labsupport {

namespace {
std::atomic<int> accountCounter{0};

// The account databases are locked while another tool changes them: try again a few times.
bool runWithRetries(const std::vector<std::string>& argv) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (testsupport::Command::run(argv).exitCode == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}
} // namespace

ThrowawayAccount::ThrowawayAccount(Kind kind) : kind_(kind) {
    const bool user = kind_ == Kind::user;
    // The process id keeps test programs running side by side apart, and the counter, shared by
    // both kinds, separates accounts within one program: in process 4321 a user and then a group
    // become vlmt4321x1 and vlmg4321x2.
    name_ = std::string(user ? "vlmt" : "vlmg") + std::to_string(::getpid()) + "x" + std::to_string(++accountCounter);
    const std::vector<std::string> add =
        user ? std::vector<std::string>{"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                                        "--shell", "/usr/sbin/nologin", name_}
             : std::vector<std::string>{"groupadd", "--system", name_};
    if (!runWithRetries(add)) throw std::runtime_error("cannot add the " + std::string(user ? "user " : "group ") + name_);
    if (user) {
        if (const passwd* pw = ::getpwnam(name_.c_str())) {
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            return;
        }
    } else if (const group* gr = ::getgrnam(name_.c_str())) {
        gid_ = gr->gr_gid;
        return;
    }
    // The destructor does not run when a constructor throws, so the account just added is removed
    // here.
    runWithRetries({user ? "userdel" : "groupdel", name_});
    throw std::runtime_error("the " + std::string(user ? "user " : "group ") + name_ + " is not there");
}

ThrowawayAccount::~ThrowawayAccount() {
    if (kind_ == Kind::group) {
        runWithRetries({"groupdel", name_});
        return;
    }
    // The user goes first, as groupdel refuses a group that is still a user's primary group.
    runWithRetries({"userdel", name_});
    // Its own group goes with it; in case the system keeps it, remove it too.
    testsupport::Command::run({"groupdel", name_});
}

} // namespace labsupport
