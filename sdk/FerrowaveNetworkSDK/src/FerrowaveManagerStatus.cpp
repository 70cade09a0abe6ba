#include "FerrowaveNetworkSDK/FerrowaveManagerStatus.h"

namespace ferrowave {

namespace {
const char* caseName(FerrowaveManagerError error) {
    switch (error) {
    case FerrowaveManagerError::invalidConfiguration: return "invalidConfiguration";
    case FerrowaveManagerError::connectionFailed: return "connectionFailed";
    case FerrowaveManagerError::readWriteFailed: return "readWriteFailed";
    case FerrowaveManagerError::unknown: return "unknown";
    }
    return "unknown";
}
} // namespace

FerrowaveManagerException::FerrowaveManagerException(FerrowaveManagerError error)
    : platform::CodedError("FerrowaveNetworkSDK.FerrowaveManagerError", static_cast<long>(error), caseName(error)),
      error_(error) {}

FerrowaveManagerStatus FerrowaveManagerStatus::make(Case kind, std::optional<std::string> serverIp,
                                                    std::optional<std::string> tag) {
    FerrowaveManagerStatus status;
    status.kind = kind;
    if (kind != Case::invalid) {
        status.serverIp = std::move(serverIp);
        status.tag = std::move(tag);
    }
    return status;
}

FerrowaveManagerStatus FerrowaveManagerStatus::connected(std::optional<std::string> serverIp,
                                                         std::optional<std::string> tag,
                                                         std::optional<platform::WallTime> connectedDate) {
    auto status = make(Case::connected, std::move(serverIp), std::move(tag));
    status.connectedDate = connectedDate;
    return status;
}

FerrowaveManagerStatus FerrowaveManagerStatus::failed(std::optional<std::string> serverIp,
                                                      std::optional<std::string> tag, FerrowaveManagerError error) {
    auto status = make(Case::error, std::move(serverIp), std::move(tag));
    status.error = error;
    return status;
}

bool FerrowaveManagerStatus::operator==(const FerrowaveManagerStatus& other) const {
    if (kind != other.kind) return false;
    if (kind == Case::invalid) return true;
    if (serverIp != other.serverIp || tag != other.tag) return false;
    if (kind == Case::connected) return connectedDate == other.connectedDate;
    if (kind == Case::error) return error == other.error;
    return true;
}

} // namespace ferrowave
