#pragma once

namespace velmora {

// Whether the member wants local notifications about connection changes.
class StatusNotificationsStatusProvider {
public:
    virtual ~StatusNotificationsStatusProvider() = default;

    virtual bool isStatusNotificationsEnabled() const = 0;
};

} // namespace velmora
