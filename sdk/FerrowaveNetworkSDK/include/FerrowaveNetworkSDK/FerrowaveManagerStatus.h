#pragma once

#include "platform/Clock.h"
#include "platform/CodedError.h"

#include <optional>
#include <string>

namespace ferrowave {

enum class FerrowaveManagerError { invalidConfiguration, connectionFailed, readWriteFailed, unknown };

class FerrowaveManagerException : public platform::CodedError {
public:
    explicit FerrowaveManagerException(FerrowaveManagerError error);
    FerrowaveManagerError error() const { return error_; }

private:
    FerrowaveManagerError error_;
};

// The Ferrowave tunnel's status as the application sees it.
struct FerrowaveManagerStatus {
    enum class Case { disconnected, connecting, connected, reasserting, disconnecting, error, invalid };

    Case kind = Case::invalid;
    std::optional<std::string> serverIp;
    std::optional<std::string> tag;
    std::optional<platform::WallTime> connectedDate;  // connected only
    FerrowaveManagerError error = FerrowaveManagerError::unknown;  // error only

    static FerrowaveManagerStatus invalid() { return {}; }
    static FerrowaveManagerStatus make(Case kind, std::optional<std::string> serverIp, std::optional<std::string> tag);
    static FerrowaveManagerStatus connected(std::optional<std::string> serverIp, std::optional<std::string> tag,
                                            std::optional<platform::WallTime> connectedDate);
    static FerrowaveManagerStatus failed(std::optional<std::string> serverIp, std::optional<std::string> tag,
                                         FerrowaveManagerError error);

    // Same case and equal payloads (only the payload of the case counts).
    bool operator==(const FerrowaveManagerStatus& other) const;
};

} // namespace ferrowave
