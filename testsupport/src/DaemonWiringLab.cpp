#include "testsupport/DaemonWiringLab.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

DaemonWiringLab::DaemonWiringLab(fs::path probeProgram) : program_(std::move(probeProgram)) {
    std::string pattern = "/tmp/velmora-wiring-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the lab's folder");
    folder_ = pattern;
    // Root's, and open to the member's search: the sockets are reached through it.
    ::chmod(folder_.c_str(), 0755);
    member_ = std::make_unique<labsupport::ThrowawayUser>();
    fs::create_directories(folder_ / "other");
    ::chmod((folder_ / "other").c_str(), 0755);
    otherProgram_ = folder_ / "other" / program_.filename();
    fs::copy_file(program_, otherProgram_);
    ::chmod(otherProgram_.c_str(), 0755);
}

DaemonWiringLab::~DaemonWiringLab() {
    if (daemon_) daemon_->stop(std::chrono::seconds(20));
    daemon_.reset();
    member_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void DaemonWiringLab::start(const UnitCommand& unit, const std::vector<std::string>& command, const fs::path& socket) {
    // The namespace first (unshare needs more than the unit keeps), then the unit's bound.
    std::vector<std::string> argv{"/usr/bin/unshare", "--net", "--"};
    for (const auto& a : unit.setprivBound()) argv.push_back(a);
    argv.insert(argv.end(), command.begin(), command.end());
    daemon_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{}, folder_ / "daemon.log");
    if (!daemon_->started()) throw std::runtime_error("cannot start " + command.front());
    if (!Command::waitFor([&] { return fs::exists(socket) || !daemon_->isRunning(); }, std::chrono::seconds(20)) ||
        !fs::exists(socket)) {
        throw std::runtime_error(command.front() + " did not open its socket:\n" + log());
    }
}

std::string DaemonWiringLab::log() const { return Command::readFile(folder_ / "daemon.log"); }

bool DaemonWiringLab::daemonRuns() { return daemon_ && daemon_->isRunning(); }

Command::Result DaemonWiringLab::callAsMember(const fs::path& caller, const fs::path& socket, const std::string& method,
                                              const std::map<std::string, std::string>& environment) const {
    std::vector<std::string> argv{"setpriv",
                                  "--reuid=" + std::to_string(member_->uid()),
                                  "--regid=" + std::to_string(member_->gid()),
                                  "--groups=" + std::to_string(member_->gid()),
                                  "--inh-caps=-all",
                                  "env",
                                  "-i"};
    // The sanitizers' settings of the test run; nothing else of root's environment.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (environment.count(name)) continue;
        if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : environment) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {caller.string(), socket.string(), method});
    return Command::run(argv);
}

Command::Result DaemonWiringLab::callAsRoot(const fs::path& caller, const fs::path& socket, const std::string& method) const {
    return Command::run({caller.string(), socket.string(), method});
}

} // namespace testsupport
