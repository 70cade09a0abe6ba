#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace alwayson {

// Hands one transaction (the text "nft -f" reads) to nftables.
class NftRunner {
public:
    struct Result {
        bool success = false;
        std::string output;  // what nftables said, errors included
    };
    virtual ~NftRunner() = default;
    virtual Result run(const std::string& transaction) = 0;
    // The command as the log shows it.
    virtual std::string commandText() const = 0;
    // The kernel's ruleset generation: it changes with every change of any table, so an
    // unchanged number means the rules put in force are still exactly there. None when
    // it cannot be read (the rules are then put in force again whenever asked).
    virtual std::optional<std::uint32_t> generation() { return std::nullopt; }
};

} // namespace alwayson
