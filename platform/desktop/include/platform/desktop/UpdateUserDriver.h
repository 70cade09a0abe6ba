#pragma once

#include "platform/desktop/UpdaterEvents.h"

#include <functional>
#include <string>

namespace platform {

// The windows of a user-initiated check, shown by the UI layer. Called on the main queue;
// each answer may come later, on the main queue.
class UpdateUserDriver {
public:
    enum class Choice { install, skipThisVersion, later };

    virtual ~UpdateUserDriver() = default;
    virtual void showUpdateFound(const UpdateItem& item, std::function<void(Choice)> reply) = 0;
    virtual void showUpToDate(const std::string& installedVersion) = 0;
    virtual void showUpdateInstalled(const UpdateItem& item) = 0;
    virtual void showFailure(const std::string& description) = 0;
};

} // namespace platform
