#pragma once

#include <string>

namespace velmora {

// Where the application's analytics events go: category, action and label.
class AnalyticsTracker {
public:
    virtual ~AnalyticsTracker() = default;
    virtual void track(const std::string& category, const std::string& action, const std::string& label) = 0;
};

} // namespace velmora
