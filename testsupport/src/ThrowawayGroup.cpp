/*
 * Adds a system group through groupadd and keeps its id until the destructor deletes the group
 * again.
 */
#include "testsupport/ThrowawayGroup.h"

#include "testsupport/Command.h"

#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace labsupport {

namespace {
std::atomic<int> groupCounter{0};

// The group database is locked while another tool changes it: try again a few times.
bool runWithRetries(const std::vector<std::string>& argv) {
    // Ten attempts with 200 ms pauses give up after about two seconds plus the time the commands
    // take.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (testsupport::Command::run(argv).exitCode == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}
} // namespace

ThrowawayGroup::ThrowawayGroup() {
    name_ = "vlmg" + std::to_string(::getpid()) + "x" + std::to_string(++groupCounter);
    if (!runWithRetries({"groupadd", "--system", name_})) throw std::runtime_error("cannot add the group " + name_);
    const group* gr = ::getgrnam(name_.c_str());
    // A throwing constructor gets no destructor call, so the group has to be deleted here before
    // the error leaves.
    if (!gr) {
        runWithRetries({"groupdel", name_});
        throw std::runtime_error("the group " + name_ + " is not there");
    }
    gid_ = gr->gr_gid;
}

ThrowawayGroup::~ThrowawayGroup() { runWithRetries({"groupdel", name_}); }

} // namespace labsupport
