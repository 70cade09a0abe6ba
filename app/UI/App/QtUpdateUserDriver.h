#pragma once

#include "platform/desktop/UpdateUserDriver.h"

namespace velmora {

// The windows of a check for updates that the member started: the update on offer (install,
// skip this version, later), "up to date", the installed update, or what went wrong.
// Each is a small message box that does not block the tray.
class QtUpdateUserDriver final : public platform::UpdateUserDriver {
public:
    void showUpdateFound(const platform::UpdateItem& item, std::function<void(Choice)> reply) override;
    void showUpToDate(const std::string& installedVersion) override;
    void showUpdateInstalled(const platform::UpdateItem& item) override;
    void showFailure(const std::string& description) override;
};

} // namespace velmora
