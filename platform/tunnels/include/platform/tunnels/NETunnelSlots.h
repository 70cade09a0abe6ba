#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Where each packet tunnel of this machine lives in the kernel: its own interface name,
// routing table and rule priorities, so that one member's tunnel never finds, replaces or
// clears another's. The process that starts the provider programs (the tunnel service,
// as root) hands out the slots; a provider takes the one it was started with and never
// chooses, and no caller value names one. A slot stays taken until the provider that held
// it has ended (its last lease goes after the process is reaped), so the next tunnel
// never meets state of one still stopping.
//
//   slot i: interface "ferrowave<i>", routing table 51820 + i (also the mark of the tunnel
//   program's own packets), rule priorities 5200 + 3i .. 5200 + 3i + 2.
class NETunnelSlots {
public:
    static constexpr unsigned defaultCapacity = 128;
    static constexpr unsigned firstRoutingTable = 51820;
    static constexpr unsigned firstRulePriority = 5200;
    static constexpr unsigned rulePrioritiesPerSlot = 3;

    struct Slot {
        unsigned index = 0;
        std::string interfaceName() const { return "ferrowave" + std::to_string(index); }
        unsigned routingTable() const { return firstRoutingTable + index; }
        unsigned rulePriority() const { return firstRulePriority + rulePrioritiesPerSlot * index; } // the first of three
        bool operator==(const Slot& other) const { return index == other.index; }
    };
    // Held while the slot is in use; the slot is free again once the last copy goes.
    using Lease = std::shared_ptr<const Slot>;

    // The slots of this process's provider programs.
    static NETunnelSlots& shared();

    explicit NETunnelSlots(unsigned capacity = defaultCapacity);
    NETunnelSlots(const NETunnelSlots&) = delete;
    NETunnelSlots& operator=(const NETunnelSlots&) = delete;

    // The lowest free slot; null when every one is taken.
    Lease acquire();
    std::size_t inUse() const;
    unsigned capacity() const;

    // The slot a provider program was started with ("--tunnel-slot <i>"), when the text is a
    // slot number within the default capacity.
    static std::optional<Slot> parse(const std::string& text);

private:
    struct Pool {
        std::mutex mutex;
        std::vector<bool> taken;
    };
    std::shared_ptr<Pool> pool_;  // shared with the leases, which may outlive this object
};

} // namespace platform
