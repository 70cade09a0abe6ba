#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sd_bus_message;

namespace platform {

// One PackageKit transaction at a time over the system bus (sd-bus), run to its end on the
// calling thread: the transaction is created, its signals are matched before the method is
// called, and the call waits for "Finished" no longer than its limit. Installing goes
// through PackageKit's own authorization (polkit decides, and asks the user when the hint
// says the caller is interactive); nothing here runs a program or writes a file.
class PackageKitClient {
public:
    // Values of PackageKit's own enumerations that this client uses.
    static constexpr std::uint64_t filterNone = 1u << 1;
    static constexpr std::uint64_t filterInstalled = 1u << 2;
    static constexpr std::uint64_t transactionOnlyTrusted = 1u << 1;
    enum Info : std::uint32_t { installed = 1, downloading = 10, updating = 11, installing = 12 };
    enum Exit : std::uint32_t { success = 1, failed = 2, cancelled = 3 };

    struct Package {
        std::uint32_t info = 0;
        std::string id;  // "name;version;arch;data"
        std::string summary;

        std::string name() const;
        std::string version() const;
    };

    struct Result {
        std::uint32_t exit = 0;  // 0 when the transaction never finished
        std::vector<Package> packages;
        // PackageKit's error details, or what went wrong on the bus; empty on success.
        std::string error;
        bool succeeded() const { return exit == success && error.empty(); }
    };

    // The system bus, or the bus at `address` (tests run a private one).
    explicit PackageKitClient(std::optional<std::string> busAddress = std::nullopt);

    // Which installed package owns a file.
    Result searchFiles(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(60));
    Result refreshCache(bool interactive, std::chrono::seconds limit = std::chrono::minutes(10));
    Result getUpdates(std::chrono::seconds limit = std::chrono::minutes(2));
    // Each package signal reaches onPackage as it comes (download, then install).
    Result updatePackages(const std::vector<std::string>& packageIds, bool interactive,
                          const std::function<void(const Package&)>& onPackage,
                          std::chrono::seconds limit = std::chrono::minutes(30));

private:
    using Append = std::function<int(sd_bus_message*)>;
    Result run(const char* method, const Append& append, bool interactive,
               const std::function<void(const Package&)>& onPackage, std::chrono::seconds limit);

    std::optional<std::string> busAddress_;
};

} // namespace platform
