#include "AlwaysOnVPNHelper/FirewallManager.h"

#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "StagedFile.h"

#include <unistd.h>

#include <sstream>

namespace alwayson {

namespace {
std::string responseLines(const std::string& output) {
    // Trimmed, empty lines dropped, each line marked ">> ".
    std::istringstream in(output);
    std::string line, joined;
    while (std::getline(in, line)) {
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        auto last = line.find_last_not_of(" \t\r");
        if (!joined.empty()) joined += "\n";
        joined += ">> " + line.substr(first, last - first + 1);
    }
    return joined;
}
} // namespace

FirewallManager::FirewallManager(std::shared_ptr<HelperSettingsRepository> settings, std::shared_ptr<NftRunner> nft, Paths paths)
    : settings_(std::move(settings)), nft_(std::move(nft)), paths_(std::move(paths)) {}

void FirewallManager::setInterfaceName(const std::string& name) {
    std::lock_guard lock(mutex_);
    interfaceName_ = name;
}

std::string FirewallManager::interfaceName() const {
    std::lock_guard lock(mutex_);
    return interfaceName_;
}

void FirewallManager::logCommand(const std::string& command, const std::string& response) {
    HelperLog::write("[FirewallManager] Command \"" + command + "\" response:\n" + responseLines(response));
}

std::string FirewallManager::monitorUnitText() const {
    return "[Unit]\n"
           "Description=Velmora kill switch at boot\n"
           "DefaultDependencies=no\n"
           "Before=network-pre.target\n"
           "Wants=network-pre.target\n"
           "ConditionPathExists=" + paths_.appProgram.string() + "\n"
           "ConditionPathExists=" + paths_.savedRuleset.string() + "\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=" + paths_.nftProgram.string() + " -f " + paths_.savedRuleset.string() + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

bool FirewallManager::applyTransaction(const std::string& transaction) {
    auto result = nft_->run(transaction);
    logCommand(nft_->commandText(), result.output);
    return result.success;
}

bool FirewallManager::enable() {
    auto settings = settings_->settings();
    auto plan = FirewallPlan::make(settings.allowedIps.value_or(std::vector<std::string>{}), interfaceName());
    if (!plan) {
        // Requests are checked before anything is stored; a stored bad address means the
        // file was changed behind the helper's back.
        HelperLog::write("[FirewallManager] Command execution error: the stored allowed addresses are not valid");
        return false;
    }
    auto rules = plan->rulesFile();
    auto transaction = plan->nftTransaction();

    std::error_code ec;
    for (const auto& f : {paths_.rulesFile, paths_.savedRuleset, paths_.monitorUnit})
        std::filesystem::create_directories(f.parent_path(), ec);
    StagedFile rulesFile(paths_.rulesFile, rules, 0644);
    StagedFile saved(paths_.savedRuleset, transaction, 0600);
    StagedFile unit(paths_.monitorUnit, monitorUnitText(), 0644);
    for (const auto* f : {&rulesFile, &saved, &unit}) {
        if (!f->ok()) {
            HelperLog::write("[FirewallManager] Command execution error: " + f->error());
            return false;
        }
    }
    logCommand("write " + paths_.rulesFile.string() + " (0644)", rules);

    if (!applyTransaction(transaction)) {
        HelperLog::write("[FirewallManager] Command execution error: nft refused the transaction; the previous rules stay");
        return false;
    }
    bool placed = rulesFile.commit() && saved.commit() && unit.commit();
    if (placed) {
        std::filesystem::create_directories(paths_.monitorUnitLink.parent_path(), ec);
        if (!std::filesystem::is_symlink(paths_.monitorUnitLink, ec)) {
            std::filesystem::remove(paths_.monitorUnitLink, ec);
            std::filesystem::create_symlink(paths_.monitorUnit, paths_.monitorUnitLink, ec);
            if (ec) placed = false;
        }
    }
    if (!placed) {
        HelperLog::write("[FirewallManager] Command execution error: the rules files could not be put in place");
        // All or nothing: the rules that were in force before come back.
        applyTransaction(inForce_.value_or(FirewallPlan::removalTransaction()));
        return false;
    }
    inForce_ = transaction;
    return true;
}

bool FirewallManager::disable() {
    if (!applyTransaction(FirewallPlan::removalTransaction())) {
        HelperLog::write("[FirewallManager] Command execution error: nft could not remove the table");
        return false;
    }
    inForce_.reset();
    std::error_code ec;
    for (const auto& f : {paths_.rulesFile, paths_.savedRuleset, paths_.monitorUnitLink, paths_.monitorUnit})
        std::filesystem::remove(f, ec);  // an absent file is no failure
    return true;
}

} // namespace alwayson
