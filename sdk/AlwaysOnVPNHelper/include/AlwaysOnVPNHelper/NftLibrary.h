#pragma once

#include "AlwaysOnVPNHelper/NftRunner.h"

#include <mutex>

struct nft_ctx;

namespace alwayson {

// nftables in the daemon's own process: one libnftables context for the life of the
// object (its parser and cache are made once) and one netfilter netlink socket for the
// generation number. No program is started.
class NftLibrary final : public NftRunner {
public:
    // Throws std::runtime_error when libnftables cannot make a context.
    NftLibrary();
    ~NftLibrary() override;
    NftLibrary(const NftLibrary&) = delete;
    NftLibrary& operator=(const NftLibrary&) = delete;

    Result run(const std::string& transaction) override;
    std::string commandText() const override { return "nft -f - (libnftables)"; }
    std::optional<std::uint32_t> generation() override;

private:
    std::mutex mutex_;
    nft_ctx* context_ = nullptr;
    int netlink_ = -1;
    std::uint32_t sequence_ = 0;
};

} // namespace alwayson
