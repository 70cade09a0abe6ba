#include "AlwaysOnVPNHelper/FirewallManager.h"

#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "StagedFile.h"

#include <unistd.h>

#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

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

FirewallManager::FirewallManager(std::shared_ptr<HelperSettingsRepository> settings, std::shared_ptr<NftRunner> nft, Paths paths,
                                 FlowEnder endFlows)
    : settings_(std::move(settings)), nft_(std::move(nft)), paths_(std::move(paths)), endFlows_(std::move(endFlows)),
      worker_(platform::DispatchQueue::makeSerial("FirewallManager.Files")),
      syncer_(platform::DispatchQueue::makeSerial("FirewallManager.Sync")) {}

void FirewallManager::setInterfaceName(const std::string& name) {
    std::lock_guard lock(mutex_);
    interfaceName_ = name;
}

void FirewallManager::setTunnelLinks(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    tunnelLinks_ = names;
}

std::string FirewallManager::interfaceName() const {
    std::lock_guard lock(mutex_);
    return interfaceName_;
}

void FirewallManager::logCommand(const std::string& command, const std::string& response) {
    HelperLog::write("[FirewallManager] Command \"" + command + "\" response:\n" + responseLines(response));
}

std::optional<std::string> FirewallManager::unitPathsProblem(const Paths& paths) {
    const std::pair<const char*, const std::filesystem::path*> named[] = {
        {"rules file", &paths.rulesFile},       {"saved ruleset", &paths.savedRuleset},
        {"data folder", &paths.dataFolder},     {"boot unit", &paths.monitorUnit},
        {"boot unit link", &paths.monitorUnitLink}, {"nft program", &paths.nftProgram},
        {"application program", &paths.appProgram}};
    for (const auto& [name, path] : named) {
        const auto text = path->string();
        if (!path->is_absolute() || text == "/" || path->lexically_normal() != *path || text.back() == '/')
            return std::string("the ") + name + " is not an absolute path in normal form: " + text;
        for (unsigned char c : text) {
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                         c == '.' || c == '_' || c == '+' || c == '-';
            if (!plain) return std::string("the ") + name + " holds a character the boot unit cannot carry: " + text;
        }
    }
    // It is removed whole: never "/" or a folder right under it such as /var.
    if (std::distance(paths.dataFolder.begin(), paths.dataFolder.end()) < 3)
        return "the data folder is not at least two levels deep: " + paths.dataFolder.string();
    return std::nullopt;
}

std::string FirewallManager::monitorUnitText() const {
    const auto quoted = [](const std::filesystem::path& path) { return "\"" + path.string() + "\""; };
    // One shell line, because the unit must act on the application's absence as well as
    // its presence. While the program is installed its saved rules go in force before the
    // network comes up; once it is gone nothing could ever lift them again, so the rules
    // file, the data folder with the saved rules, and this unit with its link go instead.
    // The paths are plain (unitPathsProblem): no quote, "$" or "%" reaches the shell or
    // systemd's own expansion.
    const std::string script =
        "if [ -e " + quoted(paths_.appProgram) + " ]; then "
        "if [ -e " + quoted(paths_.savedRuleset) + " ]; then exec " + quoted(paths_.nftProgram) + " -f " +
        quoted(paths_.savedRuleset) + "; fi; exit 0; fi; "
        "rm -f -- " + quoted(paths_.rulesFile) + " " + quoted(paths_.monitorUnitLink) + " " + quoted(paths_.monitorUnit) +
        "; rm -rf -- " + quoted(paths_.dataFolder);
    return "[Unit]\n"
           "Description=Velmora kill switch at boot\n"
           "DefaultDependencies=no\n"
           "Before=network-pre.target\n"
           "Wants=network-pre.target\n"
           // An application folder not mounted yet must not read as a removed application.
           "RequiresMountsFor=" + paths_.appProgram.parent_path().string() + " " + paths_.dataFolder.string() + " " +
           paths_.rulesFile.parent_path().string() + "\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=/bin/sh -c '" + script + "'\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

bool FirewallManager::applyTransaction(const std::string& transaction) {
    auto result = nft_->run(transaction);
    logCommand(nft_->commandText(), result.output);
    return result.success;
}

void FirewallManager::remember(const std::string& transaction) {
    applied_ = transaction;
    generation_ = nft_->generation();
}

std::optional<FirewallPlan> FirewallManager::currentPlan() {
    auto settings = settings_->settings();
    std::vector<std::string> links;
    {
        std::lock_guard lock(mutex_);
        links = tunnelLinks_;
    }
    return FirewallPlan::make(settings.allowedIps.value_or(std::vector<std::string>{}), interfaceName(), false, links);
}

bool FirewallManager::isInForce(bool enabled) {
    if (!applied_ || !generation_) return false;
    std::string expected;
    if (enabled) {
        auto plan = currentPlan();
        if (!plan) return false;
        expected = plan->nftTransaction();
    } else {
        expected = FirewallPlan::removalTransaction();
    }
    return *applied_ == expected && nft_->generation() == generation_;
}

void FirewallManager::removeLeftovers() {
    for (const auto& f : {paths_.rulesFile, paths_.savedRuleset, paths_.monitorUnit}) {
        for (const auto& leftover : {StagedFile::stagingName(f), StagedFile::previousName(f)})
            if (::unlink(leftover.c_str()) == 0) HelperLog::write("[FirewallManager] Removed the leftover " + leftover.string());
    }
}

bool FirewallManager::enable() {
    if (auto problem = unitPathsProblem(paths_)) {
        HelperLog::write("[FirewallManager] Command execution error: " + *problem);
        return false;
    }
    auto plan = currentPlan();
    if (!plan) {
        // Requests are checked before anything is stored; a stored bad address means the
        // file was changed behind the helper's back.
        HelperLog::write("[FirewallManager] Command execution error: the stored allowed addresses are not valid");
        return false;
    }
    auto rules = plan->rulesFile();
    auto transaction = plan->nftTransaction();

    struct Wanted {
        const std::filesystem::path& path;
        std::string contents;
        unsigned mode;
        bool durable;  // read at boot: synced to the disk
    };
    const Wanted wanted[] = {{paths_.rulesFile, rules, 0644, false}, {paths_.savedRuleset, transaction, 0600, true},
                             {paths_.monitorUnit, monitorUnitText(), 0644, true}};
    // Only what changes is written: an update of the addresses leaves the unit alone. The
    // files go into place on the worker while nftables takes the transaction here; the
    // files they replace keep a second name until it is known whether nftables took it,
    // and come back when it did not.
    auto staged = std::make_shared<std::vector<std::unique_ptr<StagedFile>>>();
    std::vector<std::filesystem::path> durable;
    std::promise<std::string> stagingDone;  // the error, "" when all are in place
    auto staging = stagingDone.get_future();
    worker_->async([&] {
        std::error_code ec;
        std::string error;
        for (const auto& w : wanted) {
            if (StagedFile::matches(w.path, w.contents, w.mode)) continue;
            std::filesystem::create_directories(w.path.parent_path(), ec);
            // Synced after the renames, off the reply's path.
            staged->push_back(std::make_unique<StagedFile>(w.path, w.contents, w.mode, false));
            if (!staged->back()->ok() || !staged->back()->commit()) {
                error = staged->back()->error();
                break;
            }
            if (w.durable) durable.push_back(w.path);
        }
        if (!error.empty())
            for (auto& f : *staged) f->restore();
        stagingDone.set_value(error);
    });
    // Flows are ended only when the rules may refuse one that is tracked: not when they
    // only widen rules whose refused flows were ended and which nothing changed since
    // (every flow tracked since was let through by them, so by the new ones too).
    const bool onlyWidens = swept_ && applied_ && inForce_ && *applied_ == *inForce_ && generation_ &&
                            nft_->generation() == generation_ && plan->admitsAllOf(*swept_);
    swept_.reset();
    logCommand("write " + paths_.rulesFile.string() + " (0644)", rules);
    bool applied = applyTransaction(transaction);
    auto stagingError = staging.get();
    // The replaced files lose their second name on the worker, after what it does next:
    // freeing their blocks waits on the file system, and a later enable queues behind it.
    auto release = [this, staged] { worker_->async([staged] { staged->clear(); }); };
    auto putBack = [&] {
        for (auto& f : *staged) f->restore();
        release();
    };
    if (!applied) {
        putBack();
        HelperLog::write("[FirewallManager] Command execution error: nft refused the transaction; the previous rules stay");
        return false;
    }
    // All or nothing: when a file cannot be put in place, the rules that were in force
    // before come back.
    auto restorePrevious = [this] {
        auto previous = inForce_.value_or(FirewallPlan::removalTransaction());
        if (applyTransaction(previous)) remember(previous);
        else applied_.reset();
    };
    if (!stagingError.empty()) {
        release();
        HelperLog::write("[FirewallManager] Command execution error: " + stagingError);
        restorePrevious();
        return false;
    }

    // Flows opened before these rules (while off, paused, or to an address no longer
    // allowed) end now, on the worker while the unit's link is checked; their next packet
    // is judged as a new one.
    std::promise<ConntrackFlows::Result> sweepDone;
    auto sweep = sweepDone.get_future();
    if (endFlows_ && !onlyWidens) {
        worker_->async([&] {
            sweepDone.set_value(endFlows_([&plan](const FirewallPlan::Flow& flow) { return plan->admitsFlow(flow); }));
        });
    } else {
        ConntrackFlows::Result none;
        none.success = true;
        sweepDone.set_value(none);
    }

    std::error_code ec;
    bool placed = true;
    std::filesystem::create_directories(paths_.monitorUnitLink.parent_path(), ec);
    if (!std::filesystem::is_symlink(paths_.monitorUnitLink, ec)) {
        std::filesystem::remove(paths_.monitorUnitLink, ec);
        std::filesystem::create_symlink(paths_.monitorUnit, paths_.monitorUnitLink, ec);
        if (ec) placed = false;
        durable.push_back(paths_.monitorUnitLink);
    }
    if (placed && !durable.empty()) {
        // The boot-time files reach the disk on a queue of their own, each folder synced
        // once after the renames. Until then a replaced file is either the old or the new
        // one (ext4 writes a file renamed over another before the rename), and the rules
        // in force are already the new ones.
        syncer_->async([durable] {
            std::set<std::filesystem::path> folders;
            for (const auto& f : durable) {
                StagedFile::syncFile(f);
                folders.insert(f.parent_path());
            }
            for (const auto& folder : folders) StagedFile::syncFolder(folder);
        });
    }
    auto ended = sweep.get();
    if (!placed) {
        putBack();
        HelperLog::write("[FirewallManager] Command execution error: the rules files could not be put in place");
        restorePrevious();
        return false;
    }
    release();
    inForce_ = transaction;
    remember(transaction);
    if (!ended.success) {
        HelperLog::write("[FirewallManager] Command execution error: " + ended.error);
        return false;
    }
    swept_ = std::move(plan);
    if (ended.ended > 0)
        HelperLog::write("[FirewallManager] Ended " + std::to_string(ended.ended) + " of " + std::to_string(ended.seen) +
                         " tracked flows the rules refuse");
    return true;
}

bool FirewallManager::disable() {
    swept_.reset();
    if (!applyTransaction(FirewallPlan::removalTransaction())) {
        HelperLog::write("[FirewallManager] Command execution error: nft could not remove the table");
        applied_.reset();
        return false;
    }
    inForce_.reset();
    swept_.reset();
    remember(FirewallPlan::removalTransaction());
    std::error_code ec;
    std::set<std::filesystem::path> folders;
    for (const auto& f : {paths_.rulesFile, paths_.savedRuleset, paths_.monitorUnitLink, paths_.monitorUnit})
        if (std::filesystem::remove(f, ec)) folders.insert(f.parent_path());  // an absent file is no failure
    for (const auto& folder : folders) StagedFile::syncFolder(folder);
    return true;
}

} // namespace alwayson
