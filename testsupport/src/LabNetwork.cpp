/*
 * Builds a network namespace joined to the host by a veth pair, and clears away what dead runs
 * left. The names carry the creating process's pid, and this is the only record of ownership: the
 * cleanup reads the pid back from the name and spares whatever belongs to a live process.
 * Construction and destruction share one removal routine, so a half-built network is taken down
 * like a finished one.
 */
#include "testsupport/LabNetwork.h"

#include "testsupport/Command.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {

// The pid a name "<start><digits>[end]" carries, or 0 when it is not of that form.
pid_t ownerOf(const std::string& name, const std::string& start, const std::string& end) {
    // With start "vml" and end "h", "vml1234h" gives 1234. The length test leaves room for at
    // least one digit and keeps start and end from overlapping; the limit of 9 digits keeps the
    // number within pid_t.
    if (name.size() <= start.size() + end.size() || name.compare(0, start.size(), start) != 0) return 0;
    if (!end.empty() && name.compare(name.size() - end.size(), end.size(), end) != 0) return 0;
    std::string digits = name.substr(start.size(), name.size() - start.size() - end.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<pid_t>(std::atol(digits.c_str()));
}

// Signal 0 only probes. An error other than ESRCH, such as EPERM, means the process exists but
// belongs to someone else.
bool isAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

std::vector<std::string> namespacesNamed(const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    // If /run/netns cannot be opened, as when no namespace was ever made, the loop has nothing to
    // visit.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        std::string name = entry.path().filename();
        if (ownerOf(name, prefix + "-", "") > 0) names.push_back(name);
    }
    return names;
}

std::vector<std::string> hostLinksTagged(const std::string& tag) {
    std::vector<std::string> names;
    std::istringstream lines(Command::run({"ip", "-o", "link", "show"}).output);
    for (std::string line; std::getline(lines, line);) {
        // "7: vml1234h@if6: <BROADCAST,..."
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // A veth end is shown with "@peer", other links with just ":". In the example above the
        // name starts at index 3 and stops at '@'.
        auto nameEnd = line.find_first_of("@:", colon + 2);
        std::string name = line.substr(colon + 2, nameEnd - colon - 2);
        if (ownerOf(name, tag, "h") > 0) names.push_back(name);
    }
    return names;
}

} // namespace

LabNetwork::LabNetwork(Options options) : options_(std::move(options)) {
    // Linux interface names hold at most 15 characters: a tag of 4, a pid of 7 digits and the
    // final letter make 12.
    if (options_.linkTag.empty() || options_.linkTag.size() > 4) throw std::invalid_argument("link tag of 1-4 characters");
    const std::string id = std::to_string(::getpid());
    namespace_ = options_.prefix + "-" + id;
    hostLink_ = options_.linkTag + id + "h";
    gatewayLink_ = options_.linkTag + id + "g";
    try {
        // Set before the first command, so that removeAll acts even if a later one fails. A
        // constructor that throws gets no destructor call, hence the catch below.
        made_ = true;
        Command::check({"ip", "netns", "add", namespace_});
        Command::check({"ip", "link", "add", hostLink_, "type", "veth", "peer", "name", gatewayLink_, "netns", namespace_});
        Command::check({"ip", "-n", namespace_, "addr", "add", gatewayAddress() + "/24", "dev", gatewayLink_});
        Command::check({"ip", "-n", namespace_, "link", "set", "lo", "up"});
        Command::check({"ip", "-n", namespace_, "link", "set", gatewayLink_, "up"});
        // The subnet's own route comes with the address; nothing else is routed here.
        Command::check({"ip", "addr", "add", hostAddress() + "/24", "dev", hostLink_});
        Command::check({"ip", "link", "set", hostLink_, "up"});
    } catch (...) {
        removeAll();
        throw;
    }
}

LabNetwork::~LabNetwork() { removeAll(); }

// Clearing made_ makes a second call harmless. Processes are killed first because a namespace
// outlives its name while a process is still in it. Deleting the host end of the veth pair removes
// the gateway end too.
void LabNetwork::removeAll() {
    if (!made_) return;
    made_ = false;
    for (pid_t pid : processesIn(namespace_)) ::kill(pid, SIGKILL);
    Command::waitFor([&] { return processesIn(namespace_).empty(); }, std::chrono::seconds(5));
    Command::run({"ip", "link", "del", hostLink_});
    Command::run({"ip", "netns", "del", namespace_});
}

int LabNetwork::runIn(const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"ip", "netns", "exec", namespace_};
    full.insert(full.end(), argv.begin(), argv.end());
    return Command::run(full).exitCode;
}

std::vector<pid_t> LabNetwork::processes() const { return processesIn(namespace_); }

// A namespace that cannot be queried counts as having no processes, which also ends the waits for
// it to empty.
std::vector<pid_t> LabNetwork::processesIn(const std::string& ns) {
    std::vector<pid_t> pids;
    auto result = Command::run({"ip", "netns", "pids", ns});
    if (result.exitCode != 0) return pids;
    std::istringstream words(result.output);
    for (std::string word; words >> word;) {
        if (word.find_first_not_of("0123456789") == std::string::npos) pids.push_back(static_cast<pid_t>(std::atol(word.c_str())));
    }
    return pids;
}

// Returns the names of the namespaces and host links it removed. A leftover whose pid has been
// reused by a live process is kept, since the name alone cannot tell them apart.
std::vector<std::string> LabNetwork::removeLeftovers(const Options& options) {
    std::vector<std::string> removed;
    for (const auto& name : namespacesNamed(options.prefix)) {
        pid_t owner = ownerOf(name, options.prefix + "-", "");
        if (owner == ::getpid() || isAlive(owner)) continue;
        for (pid_t pid : processesIn(name)) ::kill(pid, SIGKILL);
        Command::waitFor([&] { return processesIn(name).empty(); }, std::chrono::seconds(5));
        Command::run({"ip", "link", "del", options.linkTag + std::to_string(owner) + "h"});
        if (Command::run({"ip", "netns", "del", name}).exitCode == 0) removed.push_back(name);
    }
    // A host link whose namespace is already gone.
    for (const auto& name : hostLinksTagged(options.linkTag)) {
        pid_t owner = ownerOf(name, options.linkTag, "h");
        if (owner == ::getpid() || isAlive(owner)) continue;
        if (Command::run({"ip", "link", "del", name}).exitCode == 0) removed.push_back(name);
    }
    return removed;
}

// Looks at namespaces alone; a host link without its namespace does not count as a run.
bool LabNetwork::anotherRunIsAlive(const Options& options) {
    for (const auto& name : namespacesNamed(options.prefix)) {
        pid_t owner = ownerOf(name, options.prefix + "-", "");
        if (owner != ::getpid() && isAlive(owner)) return true;
    }
    return false;
}

} // namespace testsupport
