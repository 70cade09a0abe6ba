#pragma once

#include <string>

namespace velmora {

// Shows one desktop notification, replacing the one shown before.
class LocalNotificator {
public:
    virtual ~LocalNotificator() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

} // namespace velmora
