#include "testsupport/DaemonWiringLab.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {
std::string sanitizerOptionsWith(const char* name, const std::string& option) {
    const char* current = std::getenv(name);
    return current && *current ? std::string(current) + ":" + option : option;
}
} // namespace

DaemonWiringLab::DaemonWiringLab(fs::path probeProgram) {
    std::string pattern = "/tmp/velmora-wiring-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the lab's folder");
    folder_ = pattern;
    // Root's, and open to the member's search: the sockets are reached through it.
    ::chmod(folder_.c_str(), 0755);
    member_ = std::make_unique<labsupport::ThrowawayUser>();
    programGroup_ = std::make_unique<labsupport::ThrowawayGroup>();
    // The program as the packages install it: root's, set-group-id to the program's group.
    fs::create_directories(folder_ / "bin");
    ::chmod((folder_ / "bin").c_str(), 0755);
    program_ = folder_ / "bin" / "Velmora";
    fs::copy_file(probeProgram, program_);
    if (::chown(program_.c_str(), 0, programGroup_->gid()) != 0 || ::chmod(program_.c_str(), 02755) != 0)
        throw std::runtime_error("cannot install the program's stand-in");
    fs::create_directories(folder_ / "other");
    ::chmod((folder_ / "other").c_str(), 0755);
    otherProgram_ = folder_ / "other" / "Velmora";
    fs::copy_file(probeProgram, otherProgram_);
    ::chmod(otherProgram_.c_str(), 0755);
    // A program the member built and named like the application: the member's file, which
    // is all the member can make; set-group-id, but to the member's own group.
    fs::create_directories(folder_ / "member");
    memberBuild_ = folder_ / "member" / "Velmora";
    fs::copy_file(probeProgram, memberBuild_);
    if (::chown((folder_ / "member").c_str(), member_->uid(), member_->gid()) != 0 ||
        ::chown(memberBuild_.c_str(), member_->uid(), member_->gid()) != 0 || ::chmod(memberBuild_.c_str(), 02755) != 0)
        throw std::runtime_error("cannot make the member's program");
    // Where a preloaded library notes that it ran: the member's to write.
    fs::create_directories(folder_ / "mark");
    if (::chown((folder_ / "mark").c_str(), member_->uid(), member_->gid()) != 0)
        throw std::runtime_error("cannot make the mark's folder");
}

DaemonWiringLab::~DaemonWiringLab() {
    if (daemon_) daemon_->stop(std::chrono::seconds(20));
    daemon_.reset();
    member_.reset();
    programGroup_.reset();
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
    return callAsMember(MemberCall{caller, environment, false, {}}, socket, method);
}

Command::Result DaemonWiringLab::callAsMember(const MemberCall& call, const fs::path& socket, const std::string& method) const {
    std::vector<std::string> argv{"setpriv",
                                  "--reuid=" + std::to_string(member_->uid()),
                                  "--regid=" + std::to_string(member_->gid()),
                                  "--groups=" + std::to_string(member_->gid()),
                                  "--inh-caps=-all"};
    if (call.noNewPrivileges) argv.push_back("--no-new-privs");
    argv.insert(argv.end(), {"env", "-i"});
    // The sanitizers' settings of the test run; nothing else of root's environment.
    std::map<std::string, std::string> environment = call.environment;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (environment.count(name)) continue;
        if (const char* value = std::getenv(name)) environment[name] = value;
    }
    for (const auto& [name, value] : environment) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {call.program.string(), socket.string(), method});
    argv.insert(argv.end(), call.arguments.begin(), call.arguments.end());
    return Command::run(argv);
}

Command::Result DaemonWiringLab::callAsRoot(const fs::path& caller, const fs::path& socket, const std::string& method) const {
    return Command::run({caller.string(), socket.string(), method});
}

std::vector<DaemonWiringLab::Attempt> DaemonWiringLab::memberAttempts(const fs::path& markingPreload,
                                                                      const fs::path& scrubbingPreload) const {
    // A preload ahead of the sanitizers' runtime: they would stop the program otherwise.
    const std::string preloadAsan = sanitizerOptionsWith("ASAN_OPTIONS", "verify_asan_link_order=0");
    const std::string mark = preloadMark().string();
    return {
        {"the program", {program_, {}, false, {}}, true, false},
        // The loader ignores these in a set-group-id program: the member's code never runs
        // in it, and a session that sets them does not lock the program out.
        {"the program with a library folder in the session", {program_, {{"LD_LIBRARY_PATH", folder_.string()}}, false, {}},
         true, false},
        {"the program with a preloaded library",
         {program_,
          {{"LD_PRELOAD", markingPreload.string()}, {"VELMORA_PRELOAD_MARK", mark}, {"ASAN_OPTIONS", preloadAsan}},
          false,
          {}},
         true, false},
        // With no_new_privs the kernel runs the program without its group, and the loader
        // then loads the member's library, which hides the LD_ variables from /proc and
        // makes the process non-dumpable. The program's file, untraced, no LD_ variable
        // left to see: only the missing group gives it away.
        {"the program without its group, with a preload that hides itself",
         {program_,
          {{"LD_PRELOAD", scrubbingPreload.string()}, {"VELMORA_PRELOAD_MARK", mark}, {"ASAN_OPTIONS", preloadAsan}},
          true,
          {}},
         false, true},
        {"another program of root's", {otherProgram_, {}, false, {}}, false, false},
        {"a program the member built and named Velmora", {memberBuild_, {}, false, {}}, false, false},
    };
}

int DaemonWiringLab::connectThenExecServed(const fs::path& connectThenExec, const fs::path& socket, const std::string& method,
                                           int tries) const {
    auto result = callAsMember(MemberCall{connectThenExec, {}, false, {program_.string(), std::to_string(tries)}}, socket, method);
    const std::string prefix = "served ";
    auto at = result.output.find(prefix);
    if (result.exitCode != 0 || at == std::string::npos) throw std::runtime_error("connect-then-exec failed: " + result.output);
    return std::stoi(result.output.substr(at + prefix.size()));
}

} // namespace testsupport
