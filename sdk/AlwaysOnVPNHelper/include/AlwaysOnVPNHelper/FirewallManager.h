#pragma once

#include "AlwaysOnVPNHelper/ConntrackFlows.h"
#include "AlwaysOnVPNHelper/Firewall.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperSettingsStorage.h"
#include "AlwaysOnVPNHelper/NftRunner.h"

#include "platform/concurrency/DispatchQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace alwayson {

// Turns the kill switch into nftables rules. enable writes the rules file (the
// historical packet-filter text, for people to read), applies the same rules as one
// nftables transaction that replaces the table inet velmora_killswitch whole, keeps a
// copy of that transaction for the boot-time unit and installs the unit, which loads it
// at boot while the application's program is installed (and, once it is gone, removes the
// rules file, the data folder and itself), then ends the tracked flows the
// new rules refuse (unless they only widen rules whose refused flows were ended). disable
// deletes the table and those files. Only files whose bytes change are written (temporary
// file, mode, rename, all while nftables takes the transaction, the replaced file kept
// until it has; one sync of each folder afterwards), never through a shell.
class FirewallManager final : public Firewall {
public:
    struct Paths {
        std::filesystem::path rulesFile = "/etc/velmora.pf.conf";
        std::filesystem::path savedRuleset;     // the transaction loaded at boot
        std::filesystem::path dataFolder;       // removed at boot once the application is gone
        std::filesystem::path monitorUnit;      // .../velmora.pf.monitor.service
        std::filesystem::path monitorUnitLink;  // .../multi-user.target.wants/velmora.pf.monitor.service
        std::filesystem::path nftProgram;       // written into the unit
        std::filesystem::path appProgram;       // the unit runs only while this exists
    };

    // Ends the tracked flows the rules just put in force refuse (ConntrackFlows in the
    // daemon; none in tests that do not touch the kernel).
    using FlowEnder = std::function<ConntrackFlows::Result(const ConntrackFlows::Admits&)>;

    FirewallManager(std::shared_ptr<HelperSettingsRepository> settings, std::shared_ptr<NftRunner> nft, Paths paths,
                    FlowEnder endFlows = nullptr);

    bool enable() override;
    bool disable() override;
    void setInterfaceName(const std::string& name) override;
    void setTunnelLinks(const std::vector<std::string>& names) override;
    bool isInForce(bool enabled) override;
    // Removes the staging files a daemon that stopped in the middle of enable left.
    void removeLeftovers();
    std::string interfaceName() const;

    // The boot-time unit's text.
    std::string monitorUnitText() const;
    // Why the paths cannot go into the boot-time unit, which hands them to the shell and
    // removes the data folder whole: each must be absolute, in normal form, of letters,
    // digits and "/._+-" only, and the data folder at least two levels deep. None when fine.
    static std::optional<std::string> unitPathsProblem(const Paths& paths);

private:
    bool applyTransaction(const std::string& transaction);
    // The transaction enable would run for the stored settings; none when they are not valid.
    std::optional<FirewallPlan> currentPlan();
    void remember(const std::string& transaction);
    void logCommand(const std::string& command, const std::string& response);

    std::shared_ptr<HelperSettingsRepository> settings_;
    std::shared_ptr<NftRunner> nft_;
    Paths paths_;
    mutable std::mutex mutex_;
    std::string interfaceName_;
    std::vector<std::string> tunnelLinks_;
    FlowEnder endFlows_;
    // Puts the files in place while nftables takes the transaction, then ends flows;
    // enable waits for both.
    platform::QueuePtr worker_;
    // Syncs the boot-time files after the renames, off the reply's path.
    platform::QueuePtr syncer_;
    // The transaction in force, to go back to when a later step of enable fails.
    std::optional<std::string> inForce_;
    // What this process last put in force (a transaction or the removal) and the kernel's
    // ruleset generation right after: both unchanged mean nothing to do.
    std::optional<std::string> applied_;
    // The rules in force whose refused flows were ended, while nothing failed since.
    std::optional<FirewallPlan> swept_;
    std::optional<std::uint32_t> generation_;
};

} // namespace alwayson
