#pragma once

#include "AlwaysOnVPNHelper/Firewall.h"
#include "AlwaysOnVPNHelper/HelperSettingsStorage.h"
#include "AlwaysOnVPNHelper/NftRunner.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace alwayson {

// Turns the kill switch into nftables rules. enable writes the rules file (the
// historical packet-filter text, for people to read), applies the same rules as one
// nftables transaction that replaces the table inet velmora_killswitch whole, keeps a
// copy of that transaction for the boot-time unit and installs the unit, which loads it
// at boot while the application's program is installed. disable deletes the table and
// those files. Files are written directly (temporary file, mode, rename), never
// through a shell.
class FirewallManager final : public Firewall {
public:
    struct Paths {
        std::filesystem::path rulesFile = "/etc/velmora.pf.conf";
        std::filesystem::path savedRuleset;     // the transaction loaded at boot
        std::filesystem::path monitorUnit;      // .../velmora.pf.monitor.service
        std::filesystem::path monitorUnitLink;  // .../multi-user.target.wants/velmora.pf.monitor.service
        std::filesystem::path nftProgram;       // written into the unit
        std::filesystem::path appProgram;       // the unit runs only while this exists
    };

    FirewallManager(std::shared_ptr<HelperSettingsRepository> settings, std::shared_ptr<NftRunner> nft, Paths paths);

    bool enable() override;
    bool disable() override;
    void setInterfaceName(const std::string& name) override;
    std::string interfaceName() const;

    // The boot-time unit's text.
    std::string monitorUnitText() const;

private:
    bool applyTransaction(const std::string& transaction);
    void logCommand(const std::string& command, const std::string& response);

    std::shared_ptr<HelperSettingsRepository> settings_;
    std::shared_ptr<NftRunner> nft_;
    Paths paths_;
    mutable std::mutex mutex_;
    std::string interfaceName_;
    // The transaction in force, to go back to when a later step of enable fails.
    std::optional<std::string> inForce_;
};

} // namespace alwayson
