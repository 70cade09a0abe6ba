/*
 * Names the reasons for which a Ferrowave tunnel can fail, an exception that carries one of them,
 * and the status type that puts these reasons into the core's status template.
 */
#pragma once

#include "TunnelKit/TunnelStatus.h"
#include "platform/base/CodedError.h"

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
using FerrowaveManagerStatus = tunnelkit::TunnelStatus<FerrowaveManagerError>;

} // namespace ferrowave
