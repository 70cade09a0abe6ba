// com.quillon.macos.crewvane.assistant: the always-on (kill-switch) helper daemon (root).
//   --socket PATH          the listening socket (default: the installed location)
//   --group NAME           the group whose members may use the helper (default "velmora" when it exists)
//   --data PATH            the data folder holding assistant.realm and the saved ruleset
//   --config PATH          the administrator's predefined configuration (config.plist)
//   --rules-file PATH      the rules file
//   --unit-folder PATH     where the boot-time unit is written
//   --app-program PATH     the application's program: the one the boot-time unit needs
//                          installed (absolute, root's own)
//   --program-group NAME   the group the application program is installed set-group-id to:
//                          only a process carrying it as its effective group is served
//                          (default: the packages' group, velmora-program)
//   --wired-links A,B      links counted as wired whatever they are (else VELMORA_WIRED_LINKS)
//   --log-stderr           also write the log lines to standard error
#include "AlwaysOnVPNHelper/AlwaysOnVPNHelper.h"
#include "AlwaysOnVPNHelper/AssistantPaths.h"
#include "AlwaysOnVPNHelper/HelperLog.h"

#include "platform/base/BundleInfo.h"
#include "platform/system/CallerPolicy.h"
#include "platform/system/CodeSignValidator.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

using namespace alwayson;

namespace {
constexpr const char* serviceName = "com.quillon.macos.crewvane.assistant";
constexpr const char* appBundleIdentifier = "com.quillon.macos.crewvane";

// The application program names the only program served and is written into the boot
// unit: an absolute path with no control characters (a line break would add a line to
// the unit), and when it exists a file root owns that nobody else may change. A missing
// program (not installed yet) serves nobody and keeps the unit from loading the rules.
std::optional<std::string> appProgramProblem(const std::filesystem::path& program) {
    const auto text = program.string();
    if (!program.is_absolute()) return "is not an absolute path";
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return "holds a control character";
    struct stat st {};
    if (::stat(text.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return "is not a file owned by root that only root can change";
    return std::nullopt;
}
} // namespace

int main(int argc, char** argv) {
    ::umask(077);
    AlwaysOnVPNHelper::Options options;
    options.socketPath = AssistantPaths::socket;
    options.dataFolder = AssistantPaths::dataFolder;
    options.predefinedConfiguration = AssistantPaths::predefinedConfiguration;
    options.firewall.rulesFile = AssistantPaths::rulesFile;
    options.firewall.nftProgram = AssistantPaths::nftProgram;
    options.firewall.appProgram = AssistantPaths::appProgram;
    std::filesystem::path unitFolder = AssistantPaths::unitFolder;
    std::optional<std::string> groupName;
    std::string programGroup = platform::CodeSignValidator::programGroupName;
    bool logToStderr = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--socket") options.socketPath = value();
        else if (a == "--group") groupName = value();
        else if (a == "--data") options.dataFolder = value();
        else if (a == "--config") options.predefinedConfiguration = value();
        else if (a == "--rules-file") options.firewall.rulesFile = value();
        else if (a == "--unit-folder") unitFolder = value();
        else if (a == "--app-program") options.firewall.appProgram = value();
        else if (a == "--program-group") programGroup = value();
        else if (a == "--log-stderr") logToStderr = true;
        else if (a == "--wired-links") {
            std::stringstream list(value());
            for (std::string name; std::getline(list, name, ',');)
                if (!name.empty()) options.wiredLinks.push_back(name);
        }
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    HelperLog::open(serviceName, logToStderr);
    if (::geteuid() != 0) {
        HelperLog::write("[AOV Helper] The helper must run as root");
        return 1;
    }
    if (auto problem = appProgramProblem(options.firewall.appProgram)) {
        HelperLog::write("[AOV Helper] The application program " + options.firewall.appProgram.string() + " " + *problem);
        return 2;
    }
    if (!std::filesystem::exists(options.firewall.appProgram))
        HelperLog::write("[AOV Helper] The application program " + options.firewall.appProgram.string() +
                         " is not installed: no application is served");
    options.firewall.savedRuleset = options.dataFolder / AssistantPaths::savedRulesetName;
    options.firewall.dataFolder = options.dataFolder;
    options.firewall.monitorUnit = unitFolder / AssistantPaths::monitorUnitName;
    options.firewall.monitorUnitLink = unitFolder / "multi-user.target.wants" / AssistantPaths::monitorUnitName;
    // The boot unit hands these paths to the shell and removes the data folder whole.
    if (auto problem = FirewallManager::unitPathsProblem(options.firewall)) {
        HelperLog::write("[AOV Helper] " + *problem);
        return 2;
    }
    options.version = platform::BundleInfo::shortVersion;
    options.feedNetworkState = true;
    if (options.wiredLinks.empty()) options.wiredLinks = platform::LinkClassifier::wiredNamesFromEnvironment();

    // Who may connect: root, and members of the configured group (from the kernel's
    // credentials of the peer).
    std::optional<gid_t> allowedGroup;
    if (auto* g = ::getgrnam(groupName.value_or("velmora").c_str())) allowedGroup = g->gr_gid;
    else if (groupName) {
        HelperLog::write("[AOV Helper] No such group: " + *groupName);
        return 1;
    }
    options.socketGroup = allowedGroup;
    platform::CallerPolicy policy({}, allowedGroup ? std::vector<gid_t>{*allowedGroup} : std::vector<gid_t>{});
    options.callerCheck = [policy](const platform::PeerCredentials& peer) { return policy.allows(peer); };
    // Only the application itself may drive the kill switch: a peer whose credentials, taken
    // at connect, carry the program's group.
    const auto validator = platform::CodeSignValidator::forGroupNamed(programGroup);
    if (!validator.programGroup()) HelperLog::write("[AOV Helper] No group " + programGroup + ": nobody is served");
    options.programCheck = [validator](const platform::PeerCredentials& peer) { return validator.refusal(peer); };

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        std::filesystem::create_directories(options.socketPath.parent_path());
        AlwaysOnVPNHelper helper(serviceName, appBundleIdentifier, std::move(options));
        helper.start();
        int received = 0;
        do {
            ::sigwait(&signals, &received);
        } while (received == SIGHUP);
        HelperLog::write("[AOV Helper] Stopping on signal " + std::to_string(received));
        // The rules stay in force: the kill switch outlives the helper by design.
        helper.stop();
    } catch (const std::exception& e) {
        HelperLog::write(std::string("[AOV Helper] Cannot start: ") + e.what());
        return 1;
    }
    return 0;
}
