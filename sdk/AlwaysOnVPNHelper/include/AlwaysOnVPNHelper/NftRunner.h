#pragma once

#include <filesystem>
#include <string>

namespace alwayson {

// Hands one transaction to nftables ("nft -f -", the text on standard input).
class NftRunner {
public:
    struct Result {
        bool success = false;
        std::string output;  // standard output and standard error together
    };
    virtual ~NftRunner() = default;
    virtual Result run(const std::string& transaction) = 0;
    // The command as the log shows it.
    virtual std::string commandText() const = 0;
};

// The real nft program, run by argument vector from a fixed path that must be a
// root-owned executable nobody else can change. No shell; the exit status counts; a
// program that does not finish within the time limit is killed and counts as failed.
class NftCommand final : public NftRunner {
public:
    explicit NftCommand(std::filesystem::path program, int timeoutSeconds = 10)
        : program_(std::move(program)), timeoutSeconds_(timeoutSeconds) {}
    Result run(const std::string& transaction) override;
    std::string commandText() const override { return program_.string() + " -f -"; }

private:
    std::filesystem::path program_;
    int timeoutSeconds_;
};

} // namespace alwayson
